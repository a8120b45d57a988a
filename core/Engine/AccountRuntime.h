#pragma once

// The engine's per-account state and the record of one sync run. Both are touched only by the
// engine's own operations, with the engine's actor mutex held: every field is reached through an
// accessor that takes the mutex's proof (`const ActorMutex::Held&`), which only `isolated` makes.
// The lane gates and sessions follow the lane rules of withIMAP.

#include "Contracts/AccountConfig.h"
#include "Contracts/AccountStatus.h"
#include "Contracts/IMAPCapabilities.h"
#include "Contracts/IMAPSession.h"
#include "Contracts/Identifiers.h"
#include "Contracts/MailError.h"
#include "Contracts/SyncProgress.h"
#include "Support/Concurrency/AsyncGate.h"
#include "Support/Concurrency/Channel.h"
#include "Support/Concurrency/LockLevels.h"
#include "Support/Concurrency/TaskHandle.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace zarodido {

/// Which of an account's two pooled IMAP sessions a call uses: sync (synchronisation passes,
/// outbox operation groups, marking receipts as sent) or fetch (bodies, attachments, server
/// search, folder changes, sent copies, draft deletion).
enum class IMAPLane { sync, fetch };

/// One running sync of an account, shared by the requests that joined it. Its id and scope never
/// change; everything else is engine state, reached only with the engine's actor mutex held (the
/// `const ActorMutex::Held&` proof that DefaultMailEngine's `isolated` hands out).
class SyncRun {
public:
  using Held = ActorMutex::Held;

  explicit SyncRun(SyncScope scope) : scope(std::move(scope)) {}

  const uint64_t id = nextID();
  const SyncScope scope;

  /// The callers following the run, by subscriber number (the sync unit numbers them).
  std::map<uint64_t, ChannelSender<SyncProgress>>& subscribers(const Held&) { return subscribers_; }
  /// The task that runs it; empty until started.
  TaskHandle& task(const Held&) { return task_; }
  /// Folders whose messages the run prefetches; each joining request adds its folder once.
  std::vector<FolderID>& prefetch(const Held&) { return prefetch_; }
  /// Set once the run has begun the inbox.
  bool& inboxStarted(const Held&) { return inboxStarted_; }

private:
  static uint64_t nextID();

  std::map<uint64_t, ChannelSender<SyncProgress>> subscribers_;
  TaskHandle task_;
  std::vector<FolderID> prefetch_;
  bool inboxStarted_ = false;
};

/// One lane's pooled session: the session (none until first used or after it was dropped) and
/// the capabilities it reported.
struct LaneSlot {
  std::shared_ptr<IMAPSession> session;
  IMAPCapabilities capabilities;
};

/// The engine's state of one account, reference-shared between the engine's operations. Every
/// field is reached through an accessor that takes the proof that the engine's actor mutex is
/// held; only the lanes' gates, which guard themselves, are reached without it.
class AccountRuntime {
public:
  using Held = ActorMutex::Held;

  explicit AccountRuntime(AccountConfig config) : config_(std::move(config)) {}
  AccountRuntime(const AccountRuntime&) = delete;
  AccountRuntime& operator=(const AccountRuntime&) = delete;

  // ---- Settings and status ----

  /// The stored settings; isEnabled gates push, outbox and summaries.
  AccountConfig& config(const Held&) { return config_; }
  /// Changed through the accounts unit's setStatus (and the offline marking at start).
  AccountStatus& status(const Held&) { return status_; }
  /// End of the last successful sync pass.
  std::optional<Date>& lastSyncedAt(const Held&) { return lastSyncedAt_; }
  /// Set while the account's shutdown runs and until it is started again: no new sync run or
  /// account task begins meanwhile.
  bool& closing(const Held&) { return closing_; }

  // ---- Lanes ----

  /// The lane's gate, which serialises the use of its session. Thread-safe on its own.
  AsyncGate& gate(IMAPLane lane) { return lane == IMAPLane::sync ? syncGate_ : fetchGate_; }
  /// The lane's pooled session. Read or written only while the lane's gate is held (and, for the
  /// slot itself, the mutex), except by the account's shutdown.
  LaneSlot& lane(IMAPLane lane, const Held&) {
    return lane == IMAPLane::sync ? syncLane_ : fetchLane_;
  }
  /// Fired by the account's shutdown so that work on its lanes (and waits for them) ends at once;
  /// replaced by a fresh source at the same moment.
  std::stop_source& laneStop(const Held&) { return laneStop_; }

  // ---- Sync ----

  /// The newest sync run, which new requests may join, and every run still executing.
  std::shared_ptr<SyncRun>& syncRun(const Held&) { return syncRun_; }
  std::vector<std::shared_ptr<SyncRun>>& syncRuns(const Held&) { return syncRuns_; }
  /// Network failures in a row of the account's syncs and polls.
  int64_t& transportFailures(const Held&) { return transportFailures_; }
  /// Runs in a row that ended with a failure worth trying again (a network error or a bad
  /// answer), and the pending retry of such a run with the scope it will sync (the task is also
  /// among `tasks`, so the shutdown awaits it).
  int64_t& failedRuns(const Held&) { return failedRuns_; }
  TaskHandle& retryTask(const Held&) { return retryTask_; }
  std::optional<SyncScope>& retryScope(const Held&) { return retryScope_; }
  /// Server work waits until this time after a rate limit.
  std::optional<Date>& pausedUntil(const Held&) { return pausedUntil_; }
  std::map<FolderID, Date>& lastResync(const Held&) { return lastResync_; }
  std::map<FolderID, std::vector<Date>>& repairResets(const Held&) { return repairResets_; }
  std::map<FolderID, int64_t>& countMismatches(const Held&) { return countMismatches_; }
  /// Unread messages the server counts in a folder that the store does not hold yet.
  std::map<FolderID, int64_t>& unsyncedUnread(const Held&) { return unsyncedUnread_; }
  /// Folders the server refused to open at their last sync, with the refusal reported for each.
  std::map<FolderID, MailError>& folderRefusals(const Held&) { return folderRefusals_; }
  /// Folders whose changed UIDVALIDITY some lane found, while their reset and new sync runs.
  std::set<FolderID>& validityResyncs(const Held&) { return validityResyncs_; }
  /// The background download of bodies for offline reading, and the messages it failed on.
  TaskHandle& offlineTask(const Held&) { return offlineTask_; }
  /// Set by a pass that ended while the download ran: it goes over the folders again.
  bool& offlineRerun(const Held&) { return offlineRerun_; }
  std::set<MessageID>& offlineFailed(const Held&) { return offlineFailed_; }
  /// Folders with messages newly found unreadable whose report is still to be made.
  std::set<FolderID>& unreadableToReport(const Held&) { return unreadableToReport_; }
  /// Incremented by each server search; a search applies its results only while still latest.
  int64_t& searchGeneration(const Held&) { return searchGeneration_; }

  // ---- Outbox and sending ----

  /// The running outbox loop (which clears it when it ends) and its rerun mark.
  TaskHandle& outboxTask(const Held&) { return outboxTask_; }
  bool& outboxRerun(const Held&) { return outboxRerun_; }
  /// Timer task that kicks the outbox when its next item falls due.
  TaskHandle& outboxWake(const Held&) { return outboxWake_; }
  int64_t& smtpAuthFailures(const Held&) { return smtpAuthFailures_; }
  /// Sends (only) wait until this time after the submission server asked the client to slow down;
  /// a pause of the submission server never holds up IMAP work.
  std::optional<Date>& sendPausedUntil(const Held&) { return sendPausedUntil_; }
  /// Counts the times the account connected anew (new servers, login name or sign-in): a send
  /// begun under an earlier count that fails says nothing of the settings now in use.
  uint64_t& connectGeneration(const Held&) { return connectGeneration_; }

  // ---- Push and background tasks ----

  /// The IDLE or polling loop, and the pending debounced inbox sync.
  TaskHandle& pushTask(const Held&) { return pushTask_; }
  TaskHandle& debounceTask(const Held&) { return debounceTask_; }
  /// Other background tasks of the account (first syncs, catch-up after the network returns);
  /// its shutdown cancels and awaits them.
  std::vector<TaskHandle>& tasks(const Held&) { return tasks_; }
  /// Keeps task among `tasks` (dropping the ones that ended), so that the shutdown awaits it.
  void retain(TaskHandle task, const Held&) {
    std::erase_if(tasks_, [](const TaskHandle& kept) { return kept.isDone(); });
    if (task) tasks_.push_back(std::move(task));
  }

private:
  AccountConfig config_;
  AccountStatus status_ = AccountStatus::idle();
  std::optional<Date> lastSyncedAt_;
  bool closing_ = false;

  AsyncGate syncGate_;
  AsyncGate fetchGate_;
  LaneSlot syncLane_;
  LaneSlot fetchLane_;
  std::stop_source laneStop_;

  std::shared_ptr<SyncRun> syncRun_;
  std::vector<std::shared_ptr<SyncRun>> syncRuns_;
  int64_t transportFailures_ = 0;
  int64_t failedRuns_ = 0;
  TaskHandle retryTask_;
  std::optional<SyncScope> retryScope_;
  std::optional<Date> pausedUntil_;
  std::map<FolderID, Date> lastResync_;
  std::map<FolderID, std::vector<Date>> repairResets_;
  std::map<FolderID, int64_t> countMismatches_;
  std::map<FolderID, int64_t> unsyncedUnread_;
  std::map<FolderID, MailError> folderRefusals_;
  TaskHandle offlineTask_;
  std::set<MessageID> offlineFailed_;
  std::set<FolderID> unreadableToReport_;
  std::set<FolderID> validityResyncs_;
  bool offlineRerun_ = false;
  int64_t searchGeneration_ = 0;

  TaskHandle outboxTask_;
  bool outboxRerun_ = false;
  TaskHandle outboxWake_;
  int64_t smtpAuthFailures_ = 0;
  std::optional<Date> sendPausedUntil_;
  uint64_t connectGeneration_ = 0;

  TaskHandle pushTask_;
  TaskHandle debounceTask_;
  std::vector<TaskHandle> tasks_;
};

} // namespace zarodido
