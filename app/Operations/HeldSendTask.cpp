#include "Operations/HeldSendTask.h"

#include "Operations/Operations.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"

namespace brisvane {
using namespace zarodido;

QCoro::Task<> heldSendTask(QPointer<AppStore> store, HeldSendInput in) {
  if (in.held->undoPressed) {
    if (store) store->operations().reopenUndone(in.record.id, in.record.accountID);
    in.once->settle(SendSettlement::undone);
    co_return;
  }
  double remaining = 0;
  if (in.undoSeconds > 0) {
    remaining = store ? std::max(0.0, double(in.undoSeconds) - (store->clock().now() - in.start)) : double(in.undoSeconds);
  }
  OutboxItemID item;
  try {
    auto engine = in.engine;
    const DraftID draft = in.record.id;
    auto sending = onEngine([engine, draft, remaining] { return engine->send(draft, remaining); });
    item = co_await sending;
  } catch (...) {
    if (in.failed) in.failed(std::current_exception());
    co_return;
  }
  in.held->queued = HeldSend::Queued{item, in.record.id, in.record.accountID};
  if (!store) {
    // Nobody is left to hear the engine's report: the send is the engine's now.
    in.once->settle(SendSettlement::sent);
    co_return;
  }
  store->scheduleReload();
  if (in.undoSeconds > 0 && in.held->undoPressed) {
    if (!store->bridge()) {
      in.once->settle(SendSettlement::sent);
      co_return;
    }
    auto once = in.once;
    store->operations().undoSend(item, in.record.id, in.record.accountID,
                                 [once](bool undone) { once->settle(undone ? SendSettlement::undone : SendSettlement::sent); });
    co_return;
  }
  // "Sent" is what the engine reports, never the end of a timer: wait for its send result (or,
  // at the end of the window, for the item to have left the outbox).
  store->operations().awaitSendResult(item, in.record.accountID, remaining + 0.5, in.once);
}

std::function<void()> heldSendUndo(QPointer<AppStore> store, std::shared_ptr<HeldSend> held,
                                   std::shared_ptr<SendSettlementOnce> once) {
  return [store, held, once] {
    if (!held->queued) {
      held->undoPressed = true;
      return;
    }
    if (!store) return;
    if (!store->bridge()) {
      once->settle(SendSettlement::sent);
      return;
    }
    store->operations().undoSend(held->queued->outbox, held->queued->draft, held->queued->account,
                                 [once](bool undone) { once->settle(undone ? SendSettlement::undone : SendSettlement::sent); });
  };
}

} // namespace brisvane
