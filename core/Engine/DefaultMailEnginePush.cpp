// Push, polling and reachability: each enabled account's push task idles on the inbox over a
// connection of its own (or polls when the server lacks IDLE), notices become a debounced inbox
// sync, and the reachability watcher takes the accounts offline and back.

#include "Engine/DefaultMailEngine.h"

#include "Engine/EngineSupport.h"
#include "Support/Concurrency/Cancellation.h"

namespace zarodido {

// Keeps each account's inbox current while the engine is started and online. startPush spawns one
// pushLoop per account, which opens a session and stays in idleCycle, or hands over to pollLoop
// when the server has no IDLE. Notices go through scheduleInboxSync, whose timer ends in an
// ordinary inbox sync. reachabilityChanged stops this work through goOffline and starts it again
// when the network is back. Shared state is read and changed inside isolated stretches, tasks are
// cancelled outside them, and background tasks hold the engine weakly so that they do not keep it
// alive.
bool DefaultMailEngine::pushMayRun(const AccountID& accountID, bool checkReauth) const {
  return isolated([&](const ActorMutex::Held& held) {
    auto found = runtimes_.find(accountID);
    if (found == runtimes_.end() || !online_) return false;
    AccountRuntime& runtime = *found->second;
    if (!runtime.config(held).isEnabled || runtime.closing(held)) return false;
    return !checkReauth || runtime.status(held).kind() != AccountStatus::Case::needsReauth;
  });
}

// Safe to repeat: a second call swaps in a new loop and cancels the old one. The checks and the
// swap are one isolated stretch, so the account cannot start closing between them.
void DefaultMailEngine::startPush(const AccountID& accountID) {
  TaskHandle replaced;
  isolated([&](const ActorMutex::Held& held) {
    if (!started_ || !online_) return;
    auto found = runtimes_.find(accountID);
    if (found == runtimes_.end()) return;
    AccountRuntime& runtime = *found->second;
    if (!runtime.config(held).isEnabled || runtime.closing(held) ||
        runtime.status(held).kind() == AccountStatus::Case::needsReauth)
      return;
    std::weak_ptr<DefaultMailEngine> weak = weak_from_this();
    replaced = std::exchange(runtime.pushTask(held), TaskHandle::spawnDetached([weak, accountID] {
                               pushLoop(weak, accountID);
                             }));
    // The replaced loop is cancelled below; the shutdown still waits for it.
    runtime.retain(replaced, held);
  });
  // Also reached when a check above refused; the handle is then empty and there is no loop to
  // stop.
  replaced.cancel();
}

// Runs until the task is cancelled, the engine is gone, pushMayRun refuses or a new sign-in is
// needed. Each round takes a fresh strong reference and opens a fresh session; other failures lead
// to a wait and another round.
void DefaultMailEngine::pushLoop(const std::weak_ptr<DefaultMailEngine>& weak,
                                 const AccountID& accountID) {
  int64_t failures = 0;
  for (;;) {
    auto self = weak.lock();
    if (!self || isCancelled() || !self->pushMayRun(accountID, true)) return;
    std::exception_ptr failure;
    try {
      const AccountConfig config = self->isolated([&](const ActorMutex::Held& held) {
        return self->runtimeLocked(held, accountID)->config(held);
      });
      OpenedSession opened = self->openIMAP(config, std::nullopt);
      if (!opened.capabilities.supportsIdle()) {
        opened.session->logout();
        // Polling can last as long as the account does, so the strong reference is dropped first;
        // pollLoop takes its own for each round.
        self.reset();
        pollLoop(weak, accountID);
        return;
      }
      // The inner catch keeps the reason the idle ended, so that the session can still be logged
      // out before the failure is judged below.
      try {
        self->idleCycle(accountID, *opened.session);
      } catch (...) {
        failure = std::current_exception();
      }
      opened.session->logout();
    } catch (...) {
      failure = std::current_exception();
    }
    const MailError error = MailError::wrapping(failure);
    if (error.errorCase() == MailError::Case::cancelled || isCancelled()) return;
    // Retrying cannot help until the user signs in. handleSyncFailure moves the account to
    // needsReauth, a status in which startPush refuses, so push resumes only through a later
    // startPush call.
    if (error.needsReauth()) {
      auto runtime = self->isolated([&]() -> std::shared_ptr<AccountRuntime> {
        auto found = self->runtimes_.find(accountID);
        return found == self->runtimes_.end() ? nullptr : found->second;
      });
      if (runtime) self->handleSyncFailure(runtime, error);
      return;
    }
    // Counted before the delay is looked up, so the first failure asks for the delay of failure 1,
    // not 0.
    ++failures;
    const double wait = self->tuning_.delay(self->tuning_.idleReconnectBackoff, failures);
    // Copied out because the engine may be destroyed once the reference below is dropped.
    const EngineTuning::Sleep sleep = self->tuning_.sleep;
    self.reset(); // the engine is not held while waiting
    try {
      sleep(wait);
    } catch (...) {
      return;
    }
  }
}

// Never returns normally: it leaves by an exception, which pushLoop reads as either a cancellation
// or a reason to reconnect. The name INBOX serves until a folder with the inbox role is in the
// store.
void DefaultMailEngine::idleCycle(const AccountID& accountID, IMAPSession& session) {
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
    // A channel that ends without an error means that the server or the connection stopped the
    // idle. Reporting it as a lost connection sends pushLoop into its reconnect wait, unless the
    // task itself was cancelled.
    if (!event) {
      if (isCancelled()) throw MailError::cancelled();
      throw MailError::network(NetworkFailureKind::connectionLost, "idle ended");
    }
    if (isCancelled()) throw MailError::cancelled();
    scheduleInboxSync(accountID, tuning_.idleDebounce);
  }
}

// Every call replaces the pending timer, so a burst of notices ends in one sync. With a delay of 2
// s, notices at 0, 1 and 2 s cancel the first two timers and the sync starts at 4 s.
void DefaultMailEngine::scheduleInboxSync(const AccountID& accountID, double delay) {
  TaskHandle replaced;
  isolated([&](const ActorMutex::Held& held) {
    auto found = runtimes_.find(accountID);
    if (found == runtimes_.end() || found->second->closing(held)) return;
    std::weak_ptr<DefaultMailEngine> weak = weak_from_this();
    replaced = std::exchange(
        found->second->debounceTask(held),
        TaskHandle::spawnDetached([weak, accountID, delay, sleep = tuning_.sleep] {
          try {
            sleep(delay);
          } catch (...) {
            return;
          }
          if (auto self = weak.lock()) self->fireDebouncedInboxSync(accountID);
        }));
    found->second->retain(replaced, held);
  });
  replaced.cancel();
}

void DefaultMailEngine::fireDebouncedInboxSync(const AccountID& accountID) {
  if (isCancelled()) return;
  const bool exists = isolated([&](const ActorMutex::Held& held) {
    auto found = runtimes_.find(accountID);
    if (found == runtimes_.end()) return false;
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
    syncAndWait(accountID, SyncScope::inboxOnly());
  } catch (...) {
    // The sync pass reports its own failures.
  }
}

// Waits first and syncs afterwards, holding no engine reference during the wait. It goes on while
// the account needs a sign-in, as pushMayRun is asked to ignore that status; sync then refuses
// each round until the sign-in.
void DefaultMailEngine::pollLoop(const std::weak_ptr<DefaultMailEngine>& weak,
                                 const AccountID& accountID) {
  for (;;) {
    double wait = 0;
    EngineTuning::Sleep sleep;
    {
      auto self = weak.lock();
      if (!self || isCancelled() || !self->pushMayRun(accountID, false)) return;
      const int64_t failures = self->isolated([&](const ActorMutex::Held& held) {
        auto found = self->runtimes_.find(accountID);
        return found == self->runtimes_.end() ? int64_t{0} : found->second->transportFailures(held);
      });
      const double backoff =
          failures == 0 ? 0 : self->tuning_.delay(self->tuning_.transportBackoff, failures);
      // Backoff can lengthen the interval but never shorten it: with an interval of 300 s, a
      // backoff of 60 s still waits 300 s, and one of 900 s waits 900 s.
      wait = std::max(self->tuning_.pollInterval, backoff);
      sleep = self->tuning_.sleep;
    }
    try {
      sleep(wait);
    } catch (...) {
      return;
    }
    auto self = weak.lock();
    if (!self) return;
    try {
      auto progress = self->sync(accountID, SyncScope::inboxOnly());
      while (progress->next()) {
      }
    } catch (const CancellationError&) {
      return;
    } catch (...) {
      // The sync pass reports its own failures; the wait grows with transportFailures.
    }
  }
}

void DefaultMailEngine::startReachabilityWatcher() {
  if (!deps_.reachability) return;
  std::shared_ptr<Channel<bool>> updates = deps_.reachability->updates();
  TaskHandle replaced;
  isolated([&] {
    std::weak_ptr<DefaultMailEngine> weak = weak_from_this();
    replaced = std::exchange(reachTask_, TaskHandle::spawnDetached([weak, updates] {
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
                                 self->reachabilityChanged(*value);
                               }
                             }));
  });
  replaced.cancel();
  // Waits for the old watcher so that two never act on updates together. This stays outside the
  // isolated stretch, because the old watcher may need that stretch to finish.
  replaced.wait();
}

// Going offline takes effect at once, coming back only after a debounce. Repeated values and
// updates before the start are ignored.
void DefaultMailEngine::reachabilityChanged(bool online) {
  const bool acts = isolated([&] { return started_ && online != online_; });
  if (!acts) return;
  if (!online) {
    goOffline();
    return;
  }
  try {
    tuning_.sleep(tuning_.reachabilityDebounce);
  } catch (...) {
    return;
  }
  // The network may have dropped again during the debounce, so the current state counts, not the
  // value that was delivered.
  if (!deps_.reachability->isOnline()) return;
  std::vector<AccountID> order;
  const bool back = isolated([&] {
    // Checked again, as the engine may have stopped or come online while this task slept.
    if (!started_ || online_) return false;
    online_ = true;
    order = accountOrder_;
    return true;
  });
  if (!back) return;
  for (const AccountID& id : order) {
    auto runtime = isolated([&](const ActorMutex::Held& held) -> std::shared_ptr<AccountRuntime> {
      auto found = runtimes_.find(id);
      return found == runtimes_.end() || !found->second->config(held).isEnabled ? nullptr : found->second;
    });
    if (!runtime) continue;
    // Only the offline status is lifted. An account that needs a sign-in keeps that status, and
    // startPush then refuses it.
    if (isolated([&](const ActorMutex::Held& held) { return runtime->status(held).kind() == AccountStatus::Case::offline; }))
      setStatus(runtime, AccountStatus::idle());
    startPush(id);
    spawnAccountTask(runtime, [id](DefaultMailEngine& engine) {
      engine.drainOutbox(id, std::nullopt);
      try {
        engine.syncAndWait(id, SyncScope::allFolders());
      } catch (...) {
        // The sync reports its own failures.
      }
    });
  }
}

// The flag flips once, so of several callers noticing the same outage only the first does the
// work. Handles are gathered in the isolated stretch, then cancelled and the statuses set after
// it.
void DefaultMailEngine::goOffline() {
  std::vector<std::shared_ptr<AccountRuntime>> runtimes;
  std::vector<TaskHandle> cancelled;
  const bool goes = isolated([&](const ActorMutex::Held& held) {
    if (!online_) return false;
    online_ = false;
    for (const AccountID& id : accountOrder_) {
      auto found = runtimes_.find(id);
      if (found == runtimes_.end()) continue;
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
  for (const auto& runtime : runtimes) setStatus(runtime, AccountStatus::offline());
}

} // namespace zarodido
