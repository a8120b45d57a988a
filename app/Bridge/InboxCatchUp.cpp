#include "Bridge/InboxCatchUp.h"

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Shell/AppStore.h"
#include "Shell/MainClock.h"

#include <QCoroFuture>
#include <QPointer>
#include <QPromise>

#include <memory>
#include <vector>

namespace brisvane {

using namespace zarodido;

namespace {

/// Ends the wait once, whichever of the syncs or the limit comes first.
struct CatchUpWait {
  CatchUpWait() { promise.start(); }
  void end() {
    if (ended) return;
    ended = true;
    promise.finish();
  }
  QPromise<void> promise;
  bool ended = false;
};

QCoro::Task<> syncInboxes(QPointer<AppStore> store, std::vector<AccountID> accounts, std::shared_ptr<CatchUpWait> wait) {
  // All at once: each sync is started before the first is awaited.
  std::vector<QCoro::Task<>> syncs;
  for (const auto& account : accounts) syncs.push_back(store->driver().trackedSync(account, SyncScope::inboxOnly()));
  for (auto& sync : syncs) co_await sync;
  // What the syncs brought is in the rows before the wait ends.
  if (store && !wait->ended) co_await store->driver().exclusiveReload(false);
  wait->end();
}

} // namespace

QCoro::Task<> catchUpInboxes(AppStore& store, double limit) {
  if (!store.engineRuns()) co_return;
  std::vector<AccountID> accounts;
  for (const auto& summary : store.driver().cache().summaries) accounts.push_back(summary.config.id);
  if (accounts.empty()) co_return;
  QPointer<AppStore> guard(&store);
  auto wait = std::make_shared<CatchUpWait>();
  const MainClock::TimerID timer = store.clock().schedule(limit, [wait] { wait->end(); });
  syncInboxes(guard, std::move(accounts), wait);
  if (!wait->ended) co_await wait->promise.future();
  if (guard) guard->clock().cancel(timer);
}

} // namespace brisvane
