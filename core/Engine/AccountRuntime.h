#pragma once

// The engine's per-account state and the record of one sync run. Both are touched only by the
// engine's own operations, with the engine's actor mutex held (DefaultMailEngine::isolated); the
// lane gates and sessions follow the lane rules of DefaultMailEngine::withIMAP.

#include "Contracts/AccountConfig.h"
#include "Contracts/AccountStatus.h"
#include "Contracts/IMAPCapabilities.h"
#include "Contracts/IMAPSession.h"
#include "Contracts/Identifiers.h"
#include "Contracts/MailError.h"
#include "Contracts/SyncProgress.h"
#include "Support/Concurrency/AsyncGate.h"
#include "Support/Concurrency/Channel.h"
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

/// One running sync of an account, shared by the requests that joined it.
class SyncRun {
public:
  explicit SyncRun(SyncScope scope) : scope(std::move(scope)) {}

  const uint64_t id = nextID();
  SyncScope scope;
  /// The callers following the run, by subscriber number (DefaultMailEngine numbers them).
  std::map<uint64_t, ChannelSender<SyncProgress>> subscribers;
  /// The task that runs it; empty until started.
  TaskHandle task;
  /// Folders whose messages the run prefetches; each joining request adds its folder once.
  std::vector<FolderID> prefetch;
  /// Set once the run has begun the inbox.
  bool inboxStarted = false;

private:
  static uint64_t nextID();
};

/// The engine's state of one account. Reference-shared between the engine's operations.
class AccountRuntime {
public:
  explicit AccountRuntime(AccountConfig config) : config(std::move(config)) {}
  AccountRuntime(const AccountRuntime&) = delete;
  AccountRuntime& operator=(const AccountRuntime&) = delete;

  /// The stored settings; isEnabled gates push, outbox and summaries.
  AccountConfig config;
  /// Changed through DefaultMailEngine::setStatus (and the offline marking at start).
  AccountStatus status = AccountStatus::idle();
  /// End of the last successful sync pass.
  std::optional<Date> lastSyncedAt;

  /// The lanes: each gate serialises the use of its session. A session slot is read or written
  /// only while its lane's gate is held (and the engine's mutex, for the slot itself), except by
  /// the account's shutdown.
  AsyncGate syncGate;
  AsyncGate fetchGate;
  std::shared_ptr<IMAPSession> syncSession;
  IMAPCapabilities syncCaps;
  std::shared_ptr<IMAPSession> fetchSession;
  IMAPCapabilities fetchCaps;
  /// Fired by the account's shutdown so that work on its lanes (and waits for them) ends at once;
  /// replaced by a fresh source at the same moment.
  std::stop_source laneStop;

  /// The newest sync run, which new requests may join, and every run still executing.
  std::shared_ptr<SyncRun> syncRun;
  std::vector<std::shared_ptr<SyncRun>> syncRuns;

  /// The running outbox loop (which clears it when it ends) and its rerun mark.
  TaskHandle outboxTask;
  bool outboxRerun = false;
  int64_t smtpAuthFailures = 0;
  /// Timer task that kicks the outbox when its next item falls due.
  TaskHandle outboxWake;

  /// The IDLE or polling loop, and the pending debounced inbox sync.
  TaskHandle pushTask;
  TaskHandle debounceTask;

  /// Other background tasks of the account (first syncs, catch-up after the network returns);
  /// its shutdown cancels and awaits them.
  std::vector<TaskHandle> tasks;
  /// Set while the account's shutdown runs and until it is started again: no new sync run or
  /// account task begins meanwhile.
  bool closing = false;

  /// Incremented by each server search; a search applies its results only while still latest.
  int64_t searchGeneration = 0;
  /// The background download of bodies for offline reading, and the messages it failed on.
  TaskHandle offlineTask;
  std::set<MessageID> offlineFailed;
  /// Network failures in a row of the account's syncs and polls.
  int64_t transportFailures = 0;
  /// Server work waits until this time after a rate limit.
  std::optional<Date> pausedUntil;
  /// Sends (only) wait until this time after the submission server asked the client to slow down;
  /// a pause of the submission server never holds up IMAP work.
  std::optional<Date> sendPausedUntil;
  std::map<FolderID, Date> lastResync;
  std::map<FolderID, std::vector<Date>> repairResets;
  std::map<FolderID, int64_t> countMismatches;
  /// Unread messages the server counts in a folder that the store does not hold yet.
  std::map<FolderID, int64_t> unsyncedUnread;
  /// Folders the server refused to open at their last sync, with the refusal reported for each.
  std::map<FolderID, MailError> folderRefusals;

  /// Keeps task among `tasks` (dropping the ones that ended), so that the shutdown awaits it.
  void retain(TaskHandle task) {
    std::erase_if(tasks, [](const TaskHandle& kept) { return kept.isDone(); });
    if (task) tasks.push_back(std::move(task));
  }

  AsyncGate& gate(IMAPLane lane) { return lane == IMAPLane::sync ? syncGate : fetchGate; }
  std::shared_ptr<IMAPSession>& session(IMAPLane lane) {
    return lane == IMAPLane::sync ? syncSession : fetchSession;
  }
  IMAPCapabilities& caps(IMAPLane lane) { return lane == IMAPLane::sync ? syncCaps : fetchCaps; }
};

} // namespace zarodido
