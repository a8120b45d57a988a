// Push, polling and reachability: each enabled account's push task idles on the inbox over a
// connection of its own (or polls when the server lacks IDLE), notices become a debounced inbox
// sync, and the reachability watcher takes the accounts offline and back.

#include "Engine/Push/DefaultPushUnit.h"

#include "Engine/Accounts/AccountsUnit.h"
#include "Engine/Outbox/OutboxUnit.h"
#include "Engine/Sync/SyncUnit.h"

#include "Engine/EngineSupport.h"
#include "Support/Concurrency/Cancellation.h"

#include <algorithm>

namespace zarodido {

std::unique_ptr<PushUnit> PushUnit::make(EngineCore& core) {
  return std::make_unique<DefaultPushUnit>(core);
}

bool DefaultPushUnit::pushMayRun(const AccountID& accountID, bool checkReauth) const {
  return isolated([&](const Held& held) {
    auto found = core().runtimes(held).find(accountID);
    if (found == core().runtimes(held).end() || !core().online(held)) return false;
    AccountRuntime& runtime = *found->second;
    if (!runtime.config(held).isEnabled || runtime.closing(held)) return false;
    return !checkReauth || runtime.status(held).kind() != AccountStatus::Case::needsReauth;
  });
}

void DefaultPushUnit::startPush(const AccountID& accountID) {
  TaskHandle replaced;
  isolated([&](const Held& held) {
    if (!core().started(held) || !core().online(held)) return;
    auto found = core().runtimes(held).find(accountID);
    if (found == core().runtimes(held).end()) return;
    AccountRuntime& runtime = *found->second;
    if (!runtime.config(held).isEnabled || runtime.closing(held) ||
        runtime.status(held).kind() == AccountStatus::Case::needsReauth)
      return;
    std::weak_ptr<EngineCore> weak = core().weak_from_this();
    replaced = std::exchange(
        runtime.pushTask(held),
        TaskHandle::spawnDetached([weak, this, accountID] { pushLoop(weak, this, accountID); }));
    // The replaced loop is cancelled below; the shutdown still waits for it.
    runtime.retain(replaced, held);
  });
  replaced.cancel();
}

void DefaultPushUnit::pushLoop(const std::weak_ptr<EngineCore>& weak, DefaultPushUnit* unit,
                               const AccountID& accountID) {
  // IDLE watches the inbox only: the poll runs beside it for as long as the loop does, so that
  // every folder follows the server (and failed work is caught up) within pollInterval.
  struct Poll {
    TaskHandle task;
    ~Poll() {
      task.cancel();
      task.wait();
    }
  } poll{TaskHandle::spawnLinked(currentStopToken(),
                                 [weak, unit, accountID] { pollLoop(weak, unit, accountID); })};
  int64_t failures = 0;
  for (;;) {
    auto self = weak.lock();
    if (!self || isCancelled() || !unit->pushMayRun(accountID, true)) return;
    std::exception_ptr failure;
    bool connected = false;
    try {
      const AccountConfig config = self->isolated([&](const Held& held) {
        return self->runtimeLocked(held, accountID)->config(held);
      });
      EngineCore::OpenedSession opened = self->openIMAP(config, std::nullopt);
      connected = true;
      // The server answers again after failed attempts: what waited for it goes now, not at the
      // end of its own back-off.
      if (failures > 0 || self->isolated([&](const Held& held) {
            return self->runtimeLocked(held, accountID)->transportFailures(held) > 0;
          }))
        self->outbox().resumeConnectionWaits(accountID);
      if (!opened.capabilities.supportsIdle()) {
        // Polling alone keeps the account fresh; the loop ends with it.
        opened.session->logout();
        self.reset();
        poll.task.wait();
        return;
      }
      const Date began = self->deps().now();
      try {
        unit->idleCycle(accountID, *opened.session);
      } catch (...) {
        failure = std::current_exception();
      }
      opened.session->logout();
      // A connection that idled as long as the longest back-off wait was sound: the failure that
      // ended it starts the table over, so that a connection lost after days of failures now and
      // then comes back within seconds. One that fails sooner keeps the waits growing.
      const std::vector<double>& backoff = self->tuning().idleReconnectBackoff;
      const double longest = backoff.empty() ? 0 : *std::max_element(backoff.begin(), backoff.end());
      if (self->deps().now().timeIntervalSince(began) >= longest) failures = 0;
    } catch (...) {
      failure = std::current_exception();
    }
    const MailError error = MailError::wrapping(failure);
    if (error.errorCase() == MailError::Case::cancelled || isCancelled()) return;
    if (error.needsReauth()) {
      auto runtime = self->findRuntime(accountID);
      if (runtime) self->sync().handleSyncFailure(runtime, error);
      return;
    }
    ++failures;
    // A connection that could not be opened is one of the account's network failures: after
    // enough of them in a row the account shows the error, as after failed syncs. An IDLE that
    // ended says nothing yet; the next attempt will.
    if (!connected && error.errorCase() == MailError::Case::network) {
      if (auto runtime = self->findRuntime(accountID)) self->sync().noteConnectionFailure(runtime, error);
    }
    // While changes wait for the server, it is looked for at the table's first wait, so that
    // they reach it within that wait of its return; otherwise the waits grow. A longer wait is
    // slept in steps of the first, and ends early once a change has begun to wait (one made
    // while the server was already gone).
    const std::vector<double>& table = self->tuning().idleReconnectBackoff;
    const double wait =
        self->tuning().delay(table, self->outbox().changesWaitForConnection(accountID) ? 1 : failures);
    const double step = table.empty() || table.front() <= 0 ? wait : table.front();
    const EngineTuning::Sleep sleep = self->tuning().sleep;
    self.reset(); // the engine is not held while waiting
    for (double slept = 0; slept < wait;) {
      const double chunk = std::min(step, wait - slept);
      try {
        sleep(chunk);
      } catch (...) {
        return;
      }
      slept += chunk;
      if (slept >= wait) break;
      auto engine = weak.lock();
      if (!engine || isCancelled()) return;
      if (engine->outbox().changesWaitForConnection(accountID)) break;
    }
  }
}

void DefaultPushUnit::idleCycle(const AccountID& accountID, IMAPSession& session) {
  std::string inbox = "INBOX";
  for (const FolderRecord& folder : engine::converted([&] { return store().folders(accountID); })) {
    if (folder.role == FolderRole::inbox) {
      inbox = folder.path;
      break;
    }
  }
  session.select(inbox, true);
  scheduleInboxSync(accountID, 0); // catch up with what arrived while nobody idled
  std::shared_ptr<Channel<IMAPIdleEvent>> events = session.idle();
  for (;;) {
    std::optional<IMAPIdleEvent> event;
    try {
      event = events->next();
    } catch (const CancellationError&) {
      throw MailError::cancelled();
    }
    if (!event) {
      if (isCancelled()) throw MailError::cancelled();
      throw MailError::network(NetworkFailureKind::connectionLost, "idle ended");
    }
    if (isCancelled()) throw MailError::cancelled();
    scheduleInboxSync(accountID, tuning().idleDebounce);
  }
}

void DefaultPushUnit::scheduleInboxSync(const AccountID& accountID, double delay) {
  TaskHandle replaced;
  isolated([&](const Held& held) {
    auto found = core().runtimes(held).find(accountID);
    if (found == core().runtimes(held).end() || found->second->closing(held)) return;
    std::weak_ptr<EngineCore> weak = core().weak_from_this();
    replaced = std::exchange(
        found->second->debounceTask(held),
        TaskHandle::spawnDetached([weak, this, accountID, delay, sleep = tuning().sleep] {
          try {
            sleep(delay);
          } catch (...) {
            return;
          }
          if (auto self = weak.lock()) fireDebouncedInboxSync(accountID);
        }));
    found->second->retain(replaced, held);
  });
  replaced.cancel();
}

void DefaultPushUnit::fireDebouncedInboxSync(const AccountID& accountID) {
  if (isCancelled()) return;
  const bool exists = isolated([&](const Held& held) {
    auto found = core().runtimes(held).find(accountID);
    if (found == core().runtimes(held).end()) return false;
    AccountRuntime& runtime = *found->second;
    // Cleared so that a notice arriving during the sync schedules another one; the task stays
    // among the account's tasks, so its shutdown still waits for it.
    if (runtime.debounceTask(held).stopToken() == currentStopToken()) {
      runtime.retain(std::exchange(runtime.debounceTask(held), TaskHandle()), held);
    }
    return true;
  });
  if (!exists) return;
  try {
    syncUnit().syncAndWait(accountID, SyncScope::inboxOnly());
  } catch (...) {
    // The sync pass reports its own failures.
  }
}

void DefaultPushUnit::pollLoop(const std::weak_ptr<EngineCore>& weak, DefaultPushUnit* unit,
                               const AccountID& accountID) {
  for (;;) {
    double wait = 0;
    EngineTuning::Sleep sleep;
    {
      auto self = weak.lock();
      if (!self || isCancelled() || !unit->pushMayRun(accountID, false)) return;
      const int64_t failures = self->isolated([&](const Held& held) {
        auto found = self->runtimes(held).find(accountID);
        return found == self->runtimes(held).end() ? int64_t{0}
                                                   : found->second->transportFailures(held);
      });
      const double backoff =
          failures == 0 ? 0 : self->tuning().delay(self->tuning().transportBackoff, failures);
      wait = std::max(self->tuning().pollInterval, backoff);
      sleep = self->tuning().sleep;
    }
    try {
      sleep(wait);
    } catch (...) {
      return;
    }
    auto self = weak.lock();
    if (!self) return;
    try {
      // Every folder: with CONDSTORE an unchanged one costs one STATUS, and other clients' flag
      // changes, moves and expunges outside the inbox (which IDLE does not watch) arrive within
      // the interval.
      auto progress = self->sync().sync(accountID, SyncScope::allFolders());
      while (progress->next()) {
      }
    } catch (const CancellationError&) {
      return;
    } catch (...) {
      // The sync pass reports its own failures; the wait grows with transportFailures.
    }
  }
}

TaskHandle DefaultPushUnit::takeReachabilityWatcherLocked(const Held& held) {
  return std::exchange(reachTask_(held), TaskHandle());
}

void DefaultPushUnit::startReachabilityWatcher() {
  if (!deps().reachability) return;
  std::shared_ptr<Channel<bool>> updates = deps().reachability->updates();
  TaskHandle replaced;
  isolated([&](const Held& held) {
    std::weak_ptr<EngineCore> weak = core().weak_from_this();
    replaced = std::exchange(reachTask_(held), TaskHandle::spawnDetached([weak, this, updates] {
                               for (;;) {
                                 std::optional<bool> value;
                                 try {
                                   value = updates->next();
                                 } catch (...) {
                                   return;
                                 }
                                 if (!value) return;
                                 auto self = weak.lock();
                                 if (!self) return;
                                 reachabilityChanged(*value);
                               }
                             }));
  });
  replaced.cancel();
  replaced.wait();
}

void DefaultPushUnit::reachabilityChanged(bool online) {
  const bool acts = isolated(
      [&](const Held& held) { return core().started(held) && online != core().online(held); });
  if (!acts) return;
  if (!online) {
    goOffline();
    return;
  }
  try {
    tuning().sleep(tuning().reachabilityDebounce);
  } catch (...) {
    return;
  }
  if (!deps().reachability->isOnline()) return;
  std::vector<AccountID> order;
  const bool back = isolated([&](const Held& held) {
    if (!core().started(held) || core().online(held)) return false;
    core().online(held) = true;
    order = core().accountOrder(held);
    return true;
  });
  if (!back) return;
  for (const AccountID& id : order) {
    auto runtime = isolated([&](const Held& held) -> std::shared_ptr<AccountRuntime> {
      auto found = core().runtimes(held).find(id);
      return found == core().runtimes(held).end() || !found->second->config(held).isEnabled
                 ? nullptr
                 : found->second;
    });
    if (!runtime) continue;
    if (isolated([&](const Held& held) {
          return runtime->status(held).kind() == AccountStatus::Case::offline;
        }))
      accountsUnit().setStatus(runtime, AccountStatus::idle());
    startPush(id);
    core().spawnAccountTask(runtime, [id](EngineCore& engine) {
      // Changes that failed for want of the network go now, not at the end of their back-off.
      engine.outbox().resumeConnectionWaits(id);
      engine.outbox().drainOutbox(id, std::nullopt);
      try {
        engine.sync().syncAndWait(id, SyncScope::allFolders());
      } catch (...) {
        // The sync reports its own failures.
      }
    });
  }
}

void DefaultPushUnit::goOffline() {
  std::vector<std::shared_ptr<AccountRuntime>> runtimes;
  std::vector<TaskHandle> cancelled;
  const bool goes = isolated([&](const Held& held) {
    if (!core().online(held)) return false;
    core().online(held) = false;
    for (const AccountID& id : core().accountOrder(held)) {
      auto found = core().runtimes(held).find(id);
      if (found == core().runtimes(held).end()) continue;
      AccountRuntime& runtime = *found->second;
      for (TaskHandle* task : {&runtime.pushTask(held), &runtime.offlineTask(held)}) {
        if (*task) {
          cancelled.push_back(*task);
          // Kept among the account's tasks so that its shutdown still waits for them.
          runtime.retain(std::exchange(*task, TaskHandle()), held);
        }
      }
      runtimes.push_back(found->second);
    }
    return true;
  });
  if (!goes) return;
  for (const TaskHandle& task : cancelled) task.cancel();
  for (const auto& runtime : runtimes) accountsUnit().setStatus(runtime, AccountStatus::offline());
}

} // namespace zarodido
