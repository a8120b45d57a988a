// Sync requests and runs: a request joins the account's current run when that run does the same
// work, otherwise it queues a run of its own behind it; a run checks whether the account may sync,
// runs the pass with retries after network errors and bad answers, prefetches the folders asked
// for, and on failure sets the account's status, a later inbox sync and the error event.
//
// Requests join only runs of their own scope (and an inbox request a full run that has not begun
// the inbox yet): a backfill, a widening or a folder request that joined a run of another scope
// would end normally although its work was never done.

#include "Engine/Sync/DefaultSyncUnit.h"

#include "Engine/Accounts/AccountsUnit.h"
#include "Engine/Push/PushUnit.h"

#include "Engine/EngineSupport.h"
#include "Support/Concurrency/Cancellation.h"

#include <algorithm>

namespace zarodido {

std::unique_ptr<SyncUnit> SyncUnit::make(EngineCore& core) {
  return std::make_unique<DefaultSyncUnit>(core);
}

namespace {

SyncProgress plainProgress(const AccountID& accountID, SyncPhase phase) {
  return SyncProgress{accountID, phase, std::nullopt, std::nullopt, 0, std::nullopt};
}

} // namespace

bool SyncUnit::joinsRun(const SyncScope& runScope, bool inboxStarted, const SyncScope& request) {
  if (request.kind() == SyncScope::Case::inboxOnly) {
    const SyncScope::Case current = runScope.kind();
    return (current == SyncScope::Case::allFolders || current == SyncScope::Case::inboxOnly) &&
           !inboxStarted;
  }
  return runScope == request;
}

std::shared_ptr<Channel<SyncProgress>> DefaultSyncUnit::sync(const AccountID& accountID,
                                                             const SyncScope& scope) {
  auto channel = Channel<SyncProgress>::make(ChannelBuffering::unbounded());
  const uint64_t subscriber = nextSubscriber_++;
  attachSync(accountID, scope, subscriber, ChannelSender<SyncProgress>(channel));
  // Runs when the stream ends; a reader that stops reading (or is cancelled) leaves the run, and
  // the last one to leave cancels it. The attach above has returned, so a detach never overtakes
  // it. A stream the run finished has no entry left to remove.
  std::weak_ptr<EngineCore> weak = core().weak_from_this();
  channel->onTermination([weak, this, accountID, subscriber](ChannelTermination reason) {
    if (reason != ChannelTermination::cancelled) return;
    if (auto self = weak.lock()) detachSync(accountID, subscriber);
  });
  return channel;
}

void DefaultSyncUnit::syncAndWait(const AccountID& accountID, const SyncScope& scope) {
  auto progress = sync(accountID, scope);
  try {
    while (progress->next()) {
    }
  } catch (const CancellationError&) {
    throw MailError::cancelled();
  }
}

void DefaultSyncUnit::attachSync(const AccountID& accountID, const SyncScope& scope,
                                 uint64_t subscriber, ChannelSender<SyncProgress> sender) {
  std::optional<MailError> refusal;
  isolated([&](const Held& held) {
    auto found = core().runtimes(held).find(accountID);
    if (found == core().runtimes(held).end()) {
      refusal = MailError::storage(StorageFailureKind::notFound, "unknown account");
      return;
    }
    AccountRuntime& runtime = *found->second;
    if (core().stopped(held) || runtime.closing(held)) {
      refusal = MailError::cancelled();
      return;
    }
    const std::shared_ptr<SyncRun> current = runtime.syncRun(held);
    if (current && joinsRun(current->scope, current->inboxStarted(held), scope)) {
      current->subscribers(held).emplace(subscriber, sender);
      if (const auto* folder = scope.as<SyncScope::Folder>()) {
        if (std::find(current->prefetch(held).begin(), current->prefetch(held).end(),
                      folder->folderID) == current->prefetch(held).end())
          current->prefetch(held).push_back(folder->folderID);
      }
      return;
    }
    auto run = std::make_shared<SyncRun>(scope);
    run->subscribers(held).emplace(subscriber, sender);
    if (const auto* folder = scope.as<SyncScope::Folder>())
      run->prefetch(held).push_back(folder->folderID);
    runtime.syncRun(held) = run;
    runtime.syncRuns(held).push_back(run);
    // Started inside the isolated stretch, so that a shutdown collecting the runs cannot miss it.
    // The task holds the engine weakly and only once its predecessor has ended.
    const TaskHandle predecessor = current ? current->task(held) : TaskHandle();
    std::weak_ptr<EngineCore> weak = core().weak_from_this();
    run->task(held) = TaskHandle::spawnDetached([weak, this, predecessor, accountID, run] {
      predecessor.wait(); // runs of one account execute one after another
      if (auto self = weak.lock()) executeRun(accountID, run);
    });
  });
  if (refusal) sender.finish(std::make_exception_ptr(*refusal));
}

void DefaultSyncUnit::detachSync(const AccountID& accountID, uint64_t subscriber) {
  TaskHandle abandoned;
  isolated([&](const Held& held) {
    auto found = core().runtimes(held).find(accountID);
    if (found == core().runtimes(held).end()) return;
    for (const auto& run : found->second->syncRuns(held)) {
      if (run->subscribers(held).erase(subscriber) == 0) continue;
      if (run->subscribers(held).empty()) abandoned = run->task(held);
      return;
    }
  });
  abandoned.cancel();
}

void DefaultSyncUnit::resyncChangedFolder(const AccountID& accountID, const FolderID& folderID) {
  // Whichever lanes find the change, and however often, the folder is reset and filled once.
  const std::shared_ptr<AccountRuntime> runtime = isolated(
      [&](const Held& held) -> std::shared_ptr<AccountRuntime> {
        auto found = core().runtimes(held).find(accountID);
        if (found == core().runtimes(held).end() || found->second->closing(held) ||
            !found->second->validityResyncs(held).insert(folderID).second)
          return nullptr;
        return found->second;
      });
  if (!runtime) return;
  engine::log().info("UIDVALIDITY of a folder changed on the server; resyncing it");
  core().spawnAccountTask(runtime, [this, accountID, folderID, runtime](EngineCore&) {
    struct Done {
      DefaultSyncUnit& unit;
      const std::shared_ptr<AccountRuntime>& runtime;
      const FolderID& folderID;
      ~Done() {
        unit.isolated([&](const Held& held) { runtime->validityResyncs(held).erase(folderID); });
      }
    } done{*this, runtime, folderID};
    try {
      syncAndWait(accountID, SyncScope::folder(folderID));
    } catch (...) {
      // The run reports its own failure; the next lane to meet the change asks again.
    }
  });
}

void DefaultSyncUnit::deliver(const std::shared_ptr<SyncRun>& run, const SyncProgress& progress) {
  const auto subscribers = isolated([&](const Held& held) { return run->subscribers(held); });
  for (const auto& [id, sender] : subscribers) sender.yield(progress);
}

void DefaultSyncUnit::executeRun(const AccountID& accountID, const std::shared_ptr<SyncRun>& run) {
  std::exception_ptr failure;
  try {
    performSync(accountID, run);
  } catch (...) {
    failure = std::make_exception_ptr(MailError::wrapping(std::current_exception()));
  }
  if (!failure) {
    // Folders that requests joining meanwhile add are served by this loop too.
    while (!isCancelled()) {
      const std::optional<FolderID> next =
          isolated([&](const Held& held) -> std::optional<FolderID> {
            if (run->prefetch(held).empty())
              return std::nullopt;
            const FolderID folder = run->prefetch(held).front();
            run->prefetch(held).erase(run->prefetch(held).begin());
            return folder;
          });
      if (!next) break;
      prefetchBodies(accountID, *next);
    }
  }
  const auto subscribers = isolated([&](const Held& held) {
    if (auto found = core().runtimes(held).find(accountID); found != core().runtimes(held).end()) {
      AccountRuntime& runtime = *found->second;
      if (runtime.syncRun(held) == run) runtime.syncRun(held) = nullptr;
      std::erase(runtime.syncRuns(held), run);
    }
    return std::exchange(run->subscribers(held), {});
  });
  for (const auto& [id, sender] : subscribers) sender.finish(failure);
}

void DefaultSyncUnit::performSync(const AccountID& accountID, const std::shared_ptr<SyncRun>& run) {
  const std::shared_ptr<AccountRuntime> runtime = this->runtime(accountID);
  const auto [enabled, status, pausedUntil] = isolated([&](const Held& held) {
    return std::make_tuple(runtime->config(held).isEnabled, runtime->status(held),
                           runtime->pausedUntil(held));
  });
  if (!enabled) {
    deliver(run, plainProgress(accountID, SyncPhase::finished));
    return;
  }
  if (status.kind() == AccountStatus::Case::needsReauth)
    throw MailError::auth(true, "re-authorization required");
  if (!core().networkReachable()) {
    pushUnit().goOffline();
    settleOffline(runtime, accountID);
    throw MailError::offline();
  }
  if (pausedUntil && *pausedUntil > deps().now())
    throw MailError::rateLimited(pausedUntil->timeIntervalSince(deps().now()));

  // The engine's own view of the network is read in the same stretch as the status write, so a
  // goOffline cannot fall between them and be overwritten with syncing.
  bool online = true;
  if (isolated([&](const Held& held) {
        online = core().online(held);
        return accountsUnit().applyStatusLocked(held, runtime,
                                 online ? AccountStatus::syncing() : AccountStatus::offline(), false);
      }))
    accountsUnit().publish(accountID, true);
  if (!online) throw MailError::offline();
  deliver(run, plainProgress(accountID, SyncPhase::connecting));

  // The failure is recorded even when the run was cancelled; one worth trying again brings a
  // later run of the same work.
  auto fail = [&](const MailError& error) {
    {
      Uninterruptible bookkeeping;
      recordFailure(runtime, error, run->scope);
    }
    throw error;
  };
  std::size_t attempts = 0;
  for (;;) {
    MailError error = MailError::cancelled();
    try {
      syncPass(runtime, accountID, run);
      return;
    } catch (const engine::FolderRefused& refused) {
      // A folder request for a folder the server will not open: the request fails, the account
      // does not (the refusal was reported with the folder).
      if (isolated([&](const Held& held) {
            if (runtime->status(held).kind() != AccountStatus::Case::syncing) return false;
            return accountsUnit().applyStatusLocked(
                held, runtime,
                core().online(held) ? AccountStatus::idle() : AccountStatus::offline(), false);
          }))
        accountsUnit().publish(accountID, true);
      throw refused.error;
    } catch (...) {
      error = MailError::wrapping(std::current_exception());
    }
    // A bad answer (garbled, over a limit) cost only its connection, as a network error does:
    // retried the same bounded number of times, so that one such answer does not leave a new
    // account empty until some later pass, and a server that keeps answering badly ends the run
    // with its error after the last attempt (nothing is scheduled for it).
    const bool retried = error.errorCase() == MailError::Case::network || engine::isBadAnswer(error);
    if (!retried || attempts >= tuning().syncRetryDelays.size() || isCancelled()) fail(error);
    try {
      tuning().sleep(tuning().delay(tuning().syncRetryDelays, static_cast<int64_t>(attempts) + 1));
    } catch (...) {
      fail(MailError::cancelled());
    }
    if (!core().networkReachable()) fail(MailError::offline());
    ++attempts;
  }
}

void DefaultSyncUnit::settleOffline(const std::shared_ptr<AccountRuntime>& runtime,
                                    const AccountID& accountID) {
  // The check and the write are one step under the lock: a run that looked at the network
  // before it came back must not mark the account offline after the return set it idle.
  if (isolated([&](const Held& held) {
        return !core().online(held) &&
               accountsUnit().applyStatusLocked(held, runtime, AccountStatus::offline(), false);
      }))
    accountsUnit().publish(accountID, true);
}

void DefaultSyncUnit::handleSyncFailure(const std::shared_ptr<AccountRuntime>& runtime,
                                        const MailError& error) {
  recordFailure(runtime, error, std::nullopt);
}

void DefaultSyncUnit::recordFailure(const std::shared_ptr<AccountRuntime>& runtime,
                                    const MailError& error, const std::optional<SyncScope>& run) {
  const AccountID accountID = isolated([&](const Held& held) { return runtime->config(held).id; });
  // Ends the syncing state: back to idle, or offline when the network went away meanwhile; any
  // other status stays.
  auto endSyncing = [&] {
    if (isolated([&](const Held& held) {
          if (runtime->status(held).kind() != AccountStatus::Case::syncing) return false;
          return accountsUnit().applyStatusLocked(
              held, runtime, core().online(held) ? AccountStatus::idle() : AccountStatus::offline(),
              false);
        }))
      accountsUnit().publish(accountID, true);
  };
  switch (error.errorCase()) {
  case MailError::Case::cancelled:
    endSyncing();
    return;
  case MailError::Case::network: {
    const int64_t failures =
        isolated([&](const Held& held) { return ++runtime->transportFailures(held); });
    const double delay = tuning().delay(tuning().transportRetryDelays, failures);
    // A failed run is run again, whatever it covered (a first sync of another folder too); other
    // work that failed brings an inbox sync.
    auto later = [&] {
      if (run)
        retryRun(runtime, *run, delay);
      else
        pushUnit().scheduleInboxSync(accountID, delay);
    };
    if (failures < tuning().networkErrorThreshold) {
      endSyncing();
      later();
      return;
    }
    accountsUnit().setStatus(runtime, AccountStatus::error(error));
    later();
    break;
  }
  case MailError::Case::auth:
    accountsUnit().setStatus(runtime, error.needsReauth() ? AccountStatus::needsReauth()
                                                          : AccountStatus::error(error));
    break;
  case MailError::Case::rateLimited: {
    const std::optional<double> named = error.as<MailError::RateLimited>()->retryAfter;
    const double pause = std::min(named.value_or(tuning().rateLimitDefault), tuning().rateLimitCap);
    const Date until = deps().now().addingTimeInterval(pause);
    isolated([&](const Held& held) { runtime->pausedUntil(held) = until; });
    accountsUnit().setStatus(runtime, AccountStatus::error(error));
    break;
  }
  case MailError::Case::offline:
    accountsUnit().setStatus(runtime, AccountStatus::offline());
    if (!core().networkReachable()) pushUnit().goOffline();
    break;
  default:
    accountsUnit().setStatus(runtime, AccountStatus::error(error));
    // A bad answer (garbled, out of step, over a bound, a BYE) costs its connection as a network
    // error does, and the next run usually gets a sound one: the run is tried again on the same
    // delays, so that it does not wait for new mail or the poll.
    if (run && engine::isBadAnswer(error)) {
      const int64_t failures =
          isolated([&](const Held& held) { return ++runtime->failedRuns(held); });
      retryRun(runtime, *run, tuning().delay(tuning().transportRetryDelays, failures));
    }
    break;
  }
  emit(EngineEvent::syncError(accountID, error));
}

void DefaultSyncUnit::retryRun(const std::shared_ptr<AccountRuntime>& runtime,
                               const SyncScope& failed, double delay) {
  // What the retry syncs: the failed run's work; an older fetch of mail goes with the inbox, as
  // any outside failure does. Two different pending retries become one of every folder.
  const SyncScope scope =
      failed.kind() == SyncScope::Case::backfill ? SyncScope::inboxOnly() : failed;
  TaskHandle replaced;
  isolated([&](const Held& held) {
    if (runtime->closing(held)) return;
    std::optional<SyncScope>& pending = runtime->retryScope(held);
    pending = pending && !(*pending == scope) ? SyncScope::allFolders() : scope;
    const AccountID accountID = runtime->config(held).id;
    std::weak_ptr<EngineCore> weak = core().weak_from_this();
    TaskHandle task = TaskHandle::spawnDetached([weak, this, runtime, accountID, delay,
                                                 sleep = tuning().sleep] {
      try {
        sleep(delay);
      } catch (...) {
        return;
      }
      auto self = weak.lock();
      if (!self) return;
      const std::optional<SyncScope> due = isolated([&](const Held& held) -> std::optional<SyncScope> {
        if (runtime->retryTask(held).stopToken() != currentStopToken()) return std::nullopt;
        runtime->retryTask(held) = TaskHandle();
        return std::exchange(runtime->retryScope(held), std::nullopt);
      });
      if (!due) return;
      try {
        syncAndWait(accountID, *due);
      } catch (...) {
        // The run reports its own failure (and may bring the next retry).
      }
    });
    replaced = std::exchange(runtime->retryTask(held), task);
    runtime->retain(task, held); // the shutdown cancels and awaits it
  });
  replaced.cancel();
}

void DefaultSyncUnit::noteConnectionFailure(const std::shared_ptr<AccountRuntime>& runtime,
                                            const MailError& error) {
  const std::optional<AccountID> shows = isolated([&](const Held& held) -> std::optional<AccountID> {
    const AccountStatus& status = runtime->status(held);
    if (status.kind() == AccountStatus::Case::error &&
        status.as<AccountStatus::Error>()->error.errorCase() == MailError::Case::network)
      return std::nullopt;
    if (++runtime->transportFailures(held) < tuning().networkErrorThreshold) return std::nullopt;
    return runtime->config(held).id;
  });
  if (!shows) return;
  accountsUnit().setStatus(runtime, AccountStatus::error(error));
  emit(EngineEvent::syncError(*shows, error));
}

} // namespace zarodido
