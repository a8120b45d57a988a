// The engine's lifecycle: start brings the stored accounts up (runtimes, the offline marking when
// the device is offline, credential deletions to retry, held sends, push and outbox), stop and an
// account's shutdown end their background work and sessions.

#include "Engine/Accounts/DefaultAccountsUnit.h"

#include "Engine/Outbox/OutboxUnit.h"
#include "Engine/Push/PushUnit.h"
#include "Engine/Send/SendUnit.h"
#include "Support/Concurrency/Cancellation.h"

namespace zarodido {

std::unique_ptr<AccountsUnit> AccountsUnit::make(EngineCore& core) {
  return std::make_unique<DefaultAccountsUnit>(core);
}

DefaultAccountsUnit::DefaultAccountsUnit(EngineCore& core) : EngineUnit(core) {}

// Brings the engine up in steps, taking the lock anew for each one because the store and network
// calls run outside it. Each start and each effective stop raises the lifecycle epoch; a start
// that finds another number than its own gives up quietly.
void DefaultAccountsUnit::start() {
  int64_t epoch = 0;
  // started is set only further down, so two overlapping starts can both pass here. If the first
  // takes epoch 1 and the second 2, the first sees 2 at its next check and returns, leaving the
  // work to the second.
  const bool runs = isolated([&](const Held& held) {
    if (core().started(held)) return false;
    core().stopped(held) = false;
    epoch = ++core().lifecycleEpoch(held);
    return true;
  });
  if (!runs) return;
  auto epochChanged = [&] {
    return isolated([&](const Held& held) { return core().lifecycleEpoch(held) != epoch; });
  };

  // In-flight work is recovered before the accounts are read. If either call throws, started is
  // still false, so a later start can try again.
  std::vector<AccountConfig> configs;
  try {
    store().recoverInFlight();
    configs = store().accounts();
  } catch (...) {
    throw MailError::wrapping(std::current_exception());
  }
  // Runtimes left from an earlier start are kept, not replaced. The epoch check, started and the
  // closing flags share one locked step, so a stop falls wholly before or after it; closing must
  // be cleared because shutdown had set it.
  const bool current = isolated([&](const Held& held) {
    for (const AccountConfig& config : configs) {
      if (core().runtimes(held).contains(config.id)) continue;
      core().runtimes(held).emplace(config.id, std::make_shared<AccountRuntime>(config));
      core().accountOrder(held).push_back(config.id);
    }
    if (core().lifecycleEpoch(held) != epoch) return false;
    core().started(held) = true;
    for (auto& [id, runtime] : core().runtimes(held)) runtime->closing(held) = false;
    return true;
  });
  if (!current) return;

  const bool online = core().networkReachable();
  const bool stillCurrent = isolated([&](const Held& held) {
    if (core().lifecycleEpoch(held) != epoch) return false;
    core().online(held) = online;
    if (!online) {
      // Written directly: no event and no publication for the marking at start.
      for (auto& [id, runtime] : core().runtimes(held)) {
        // Disabled accounts keep their status, and needsReauth must survive, since being offline
        // doesn't end the need to sign in.
        if (runtime->config(held).isEnabled &&
            runtime->status(held).kind() != AccountStatus::Case::needsReauth)
          runtime->status(held) = AccountStatus::offline();
      }
    }
    return true;
  });
  if (!stillCurrent) return;

  retryPendingCredentialDeletes();
  if (epochChanged()) return;
  publishAccountList();

  if (sendUnit().settleHeldSendsAtLaunch() && epochChanged()) return;

  for (const AccountID& id : core().accountOrder()) {
    // The loop runs without the lock, so each account is looked up again: it may have been removed
    // or disabled since the order was read.
    const bool enabled = isolated([&](const Held& held) {
      auto found = core().runtimes(held).find(id);
      return found != core().runtimes(held).end() && found->second->config(held).isEnabled;
    });
    if (!enabled) continue;
    pushUnit().startPush(id);
    // A stop can arrive during startPush, so it is asked for once more before the outbox is set
    // going.
    if (!core().isStopped()) outboxUnit().kickOutbox(id);
  }
  pushUnit().startReachabilityWatcher();
}

// The first call does the work; a repeated one returns at once without waiting for it. The
// runtimes are gathered under the lock but shut down outside it, as shutdown takes the lock itself
// and waits for tasks.
void DefaultAccountsUnit::stop() noexcept {
  std::vector<std::shared_ptr<AccountRuntime>> runtimes;
  TaskHandle watcher;
  const bool runs = isolated([&](const Held& held) {
    if (core().stopped(held)) return false;
    core().stopped(held) = true;
    core().started(held) = false;
    // Makes a start that is still under way give up at its next epoch check.
    ++core().lifecycleEpoch(held);
    watcher = pushUnit().takeReachabilityWatcherLocked(held);
    for (const AccountID& id : core().accountOrder(held)) {
      if (auto found = core().runtimes(held).find(id); found != core().runtimes(held).end())
        runtimes.push_back(found->second);
    }
    return true;
  });
  if (!runs) return;
  watcher.cancel();
  for (const auto& runtime : runtimes) shutdown(runtime);
  // The watcher holds no lane or session, so waiting for it is quick; no thread outlives stop.
  watcher.wait();
}

// Runs in a fixed order: mark the runtime closing and collect its tasks, cancel them all, wait for
// them all, then log the sessions out. Cancelling everything before the first wait lets the tasks
// wind down side by side.
void DefaultAccountsUnit::shutdown(const std::shared_ptr<AccountRuntime>& runtime) noexcept {
  TaskHandle push, debounce, outbox, offline, wake;
  std::vector<TaskHandle> runs, others;
  std::stop_source laneStop;
  isolated([&](const Held& held) {
    runtime->closing(held) = true;
    push = runtime->pushTask(held);
    debounce = runtime->debounceTask(held);
    outbox = runtime->outboxTask(held);
    offline = std::exchange(runtime->offlineTask(held), TaskHandle());
    if (runtime->syncRun(held) && runtime->syncRun(held)->task(held))
      runs.push_back(runtime->syncRun(held)->task(held));
    for (const auto& run : runtime->syncRuns(held)) {
      if (run->task(held)) runs.push_back(run->task(held));
    }
    runtime->pushTask(held) = TaskHandle();
    runtime->debounceTask(held) = TaskHandle();
    wake = std::exchange(runtime->outboxWake(held), TaskHandle());
    others = std::exchange(runtime->tasks(held), {});
    // A fresh stop source takes the old one's place, so lane work after a later start doesn't
    // begin already cancelled.
    laneStop = std::exchange(runtime->laneStop(held), std::stop_source());
  });
  offline.cancel();
  wake.cancel();
  push.cancel();
  debounce.cancel();
  outbox.cancel();
  for (const TaskHandle& run : runs) run.cancel();
  for (const TaskHandle& task : others) task.cancel();
  // Work on the lanes (an app's body fetch blocked on a slow server, callers queued for a lane)
  // ends now too, so that the logouts below find the sessions free.
  laneStop.request_stop();

  // The waits happen outside the lock, because a task may need it to finish.
  push.wait();
  debounce.wait();
  outbox.wait();
  offline.wait();
  // The outbox task may have set a new wake after the first one was taken, so the field is emptied
  // again once that task has ended.
  TaskHandle lateWake = isolated(
      [&](const Held& held) { return std::exchange(runtime->outboxWake(held), TaskHandle()); });
  lateWake.cancel();
  for (const TaskHandle& run : runs) run.wait();
  for (const TaskHandle& task : others) task.wait();
  wake.wait();
  lateWake.wait();

  // Taking the sessions out under the lock leaves null behind, so no second caller logs the same
  // one out. The logouts themselves run unlocked.
  auto sessions = isolated([&](const Held& held) {
    return std::make_pair(std::exchange(runtime->lane(IMAPLane::sync, held).session, nullptr),
                          std::exchange(runtime->lane(IMAPLane::fetch, held).session, nullptr));
  });
  if (sessions.first) sessions.first->logout();
  if (sessions.second) sessions.second->logout();
}

} // namespace zarodido
