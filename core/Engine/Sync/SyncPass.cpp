// The sync pass of a run: the outbox first, then the folder list, the folders the run's scope
// covers in a fixed order with the inbox first, and afterwards the new mail's bodies and
// announcement, the account's status and the background body download.
//
// A folder that the server lists but refuses to open (a shared or ACL folder without \Noselect)
// is reported once with the folder named and left out: it does not keep the whole account in
// error on every pass. Other folder failures are kept and fail the pass after the remaining
// folders were synced.
//
// Inbox mail that the account already held in another folder was moved (or copied) into the
// inbox by another client: it is not announced as new, and the folder it came from is synced again
// in the same pass, so that a copy the move left there goes at once.

#include "Engine/Sync/DefaultSyncUnit.h"

#include "Engine/Accounts/AccountsUnit.h"
#include "Engine/Outbox/OutboxUnit.h"
#include "Engine/Read/ReadUnit.h"
#include "Engine/Send/SendUnit.h"

#include "Engine/EngineSupport.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace zarodido {

namespace {

int targetRank(FolderRole role) {
  switch (role) {
  case FolderRole::inbox:
    return 0;
  case FolderRole::drafts:
    return 1;
  case FolderRole::sent:
    return 2;
  case FolderRole::archive:
    return 3;
  case FolderRole::all:
  case FolderRole::flagged:
  case FolderRole::custom:
    return 4;
  case FolderRole::junk:
    return 5;
  case FolderRole::trash:
    return 6;
  }
  return 4;
}

bool isNotSelectable(const FolderRecord& folder) {
  return folder.attributes.contains("noselect") || folder.attributes.contains("\\noselect");
}

SyncProgress passProgress(const AccountID& accountID, SyncPhase phase) {
  return SyncProgress{accountID, phase, std::nullopt, std::nullopt, 0, std::nullopt};
}

// The newest new messages of each tracker entry, last stored first.
std::vector<MessageID> newMailToPrefetch(const SyncTracker& tracker, int64_t perEntry) {
  std::vector<MessageID> list;
  if (perEntry <= 0) return list;
  for (const SyncTracker::Entry& entry : tracker.entries) {
    const std::size_t take = std::min(entry.messageIDs.size(), static_cast<std::size_t>(perEntry));
    for (std::size_t i = 0; i < take; ++i)
      list.push_back(entry.messageIDs[entry.messageIDs.size() - 1 - i]);
  }
  return list;
}

} // namespace

std::vector<FolderRecord> SyncUnit::targets(const std::vector<FolderRecord>& folders,
                                            const SyncScope& scope) {
  std::vector<FolderRecord> chosen;
  switch (scope.kind()) {
  case SyncScope::Case::folder:
  case SyncScope::Case::backfill: {
    const FolderID wanted = scope.kind() == SyncScope::Case::folder
                                ? scope.as<SyncScope::Folder>()->folderID
                                : scope.as<SyncScope::Backfill>()->folderID;
    for (const FolderRecord& folder : folders) {
      if (folder.id == wanted) chosen.push_back(folder);
    }
    return chosen;
  }
  case SyncScope::Case::inboxOnly:
    for (const FolderRecord& folder : folders) {
      if (folder.role == FolderRole::inbox) chosen.push_back(folder);
    }
    return chosen;
  case SyncScope::Case::allFolders:
  case SyncScope::Case::window:
    break;
  }
  for (const FolderRecord& folder : folders) {
    if (folder.role != FolderRole::flagged && !isNotSelectable(folder)) chosen.push_back(folder);
  }
  std::stable_sort(chosen.begin(), chosen.end(), [](const FolderRecord& a, const FolderRecord& b) {
    const int rankA = targetRank(a.role);
    const int rankB = targetRank(b.role);
    if (rankA != rankB) return rankA < rankB;
    return text::compareIgnoringCase(a.path, b.path) < 0;
  });
  return chosen;
}

void DefaultSyncUnit::syncPass(const std::shared_ptr<AccountRuntime>& runtime,
                               const AccountID& accountID, const std::shared_ptr<SyncRun>& run) {
  deliver(run, passProgress(accountID, SyncPhase::applyingOutbox));
  outboxUnit().drainOutbox(accountID, tuning().outboxSyncWait);
  engine::throwIfCancelled();
  sendUnit().retryPendingSentCopies(accountID);

  deliver(run, passProgress(accountID, SyncPhase::listingFolders));
  const std::vector<FolderRecord> folders = engine::converted([&] { return refreshFolders(accountID); });
  const SyncScope scope = run->scope;
  const std::vector<FolderRecord> chosen = targets(folders, scope);
  const bool oneFolder =
      scope.kind() == SyncScope::Case::folder || scope.kind() == SyncScope::Case::backfill;

  SyncTracker tracker;
  std::optional<MailError> firstError;
  // Folders that held a message another client moved into the inbox meanwhile, to be looked at
  // again in this pass (those the loop reaches later are looked at there).
  std::vector<FolderID> recheck;
  auto step = [&](const FolderRecord& folder) {
    try {
      const std::size_t entries = tracker.entries.size();
      syncFolder(accountID, folder, scope, tracker, run);
      noteFolderRefusal(runtime, folder, std::nullopt);
      if (tracker.entries.size() > entries) {
        for (const FolderID& elsewhere : settleMovedIn(accountID, tracker.entries.back())) {
          if (std::find(recheck.begin(), recheck.end(), elsewhere) == recheck.end())
            recheck.push_back(elsewhere);
        }
      }
    } catch (...) {
      const MailError error = MailError::wrapping(std::current_exception());
      switch (error.errorCase()) {
      case MailError::Case::auth:
      case MailError::Case::cancelled:
      case MailError::Case::offline:
        throw error;
      default:
        break;
      }
      if (engine::isFolderRefusal(error)) {
        noteFolderRefusal(runtime, folder, error);
        if (oneFolder) throw engine::FolderRefused(error);
        return;
      }
      if (!firstError) firstError = error;
    }
  };
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const FolderRecord& folder = chosen[i];
    engine::throwIfCancelled();
    if (folder.role == FolderRole::inbox)
      isolated([&](const Held& held) { run->inboxStarted(held) = true; });
    deliver(run, SyncProgress{accountID, SyncPhase::syncingFolder, folder.id, folder.path,
                              static_cast<int64_t>(i), static_cast<int64_t>(chosen.size())});
    step(folder);
    std::erase(recheck, folder.id);
  }
  for (const FolderID& id : recheck) {
    engine::throwIfCancelled();
    auto folder = std::find_if(folders.begin(), folders.end(),
                               [&](const FolderRecord& record) { return record.id == id; });
    if (folder != folders.end() && !isNotSelectable(*folder)) step(*folder);
  }

  // Bodies follow on the fetch lane: the pass is done once the summaries are stored. The
  // announcement waits for the new mail's bodies, so its rows carry their snippets.
  std::optional<FolderID> inboxPage;
  if (scope.kind() == SyncScope::Case::allFolders || scope.kind() == SyncScope::Case::inboxOnly) {
    auto inbox = std::find_if(folders.begin(), folders.end(),
                              [](const FolderRecord& folder) { return folder.role == FolderRole::inbox; });
    if (inbox != folders.end()) inboxPage = inbox->id;
  }
  core().spawnAccountTask(
      runtime, [this, accountID, tracker, inboxPage,
                newMail = newMailToPrefetch(tracker, tuning().prefetchBodyCount)](EngineCore&) {
        prefetchMessages(newMail);
        if (isCancelled()) return;
        emitNewMail(accountID, tracker);
        if (inboxPage) prefetchBodies(accountID, *inboxPage);
      });
  engine::throwIfCancelled();

  const Date now = deps().now();
  isolated([&](const Held& held) { runtime->lastSyncedAt(held) = now; });
  if (firstError) throw *firstError;
  const bool wasFailing = isolated([&](const Held& held) {
    runtime->failedRuns(held) = 0;
    return std::exchange(runtime->transportFailures(held), 0) > 0;
  });
  readUnit().trimCacheIfDue();
  // The status and the engine's view of the network are one stretch (see performSync); the
  // summary published below carries the new status and the sync time together.
  isolated([&](const Held& held) {
    accountsUnit().applyStatusLocked(
        held, runtime, core().online(held) ? AccountStatus::idle() : AccountStatus::offline(),
        false);
  });
  accountsUnit().publish(accountID, true);
  deliver(run, passProgress(accountID, SyncPhase::finished));
  // After failed passes the server is back: what waited for it goes now.
  if (wasFailing) outboxUnit().resumeConnectionWaits(accountID);
  else outboxUnit().kickOutbox(accountID);
  startOfflineBodies(accountID);
}

std::vector<FolderID> DefaultSyncUnit::settleMovedIn(const AccountID& accountID, SyncTracker::Entry& entry) {
  std::vector<FolderID> elsewhere;
  std::vector<StoredMessage> arrived;
  try {
    arrived = store().messages(entry.messageIDs);
  } catch (...) {
    return elsewhere;
  }
  for (const StoredMessage& message : arrived) {
    const auto& key = message.fields.threading.messageID;
    if (!key) continue;
    std::vector<StoredMessage> copies;
    try {
      copies = store().messages(accountID, *key);
    } catch (...) {
      continue;
    }
    bool known = false;
    for (const StoredMessage& copy : copies) {
      // A copy stored before this one, in another folder, as the server had it.
      if (copy.id.rawValue() >= message.id.rawValue() || copy.fields.folderID == entry.folderID ||
          !copy.fields.uid || copy.localState != MessageLocalState::synced)
        continue;
      known = true;
      if (std::find(elsewhere.begin(), elsewhere.end(), copy.fields.folderID) == elsewhere.end())
        elsewhere.push_back(copy.fields.folderID);
    }
    if (known) std::erase(entry.messageIDs, message.id);
  }
  return elsewhere;
}

std::vector<FolderRecord> DefaultSyncUnit::refreshFolders(const AccountID& accountID) {
  std::vector<IMAPFolder> listed = withIMAP(
      accountID, IMAPLane::sync,
      [](IMAPSession& session, const IMAPCapabilities&) { return session.listFolders(); });
  std::vector<FolderRecord> before;
  FolderReconcileResult result;
  engine::converted([&] {
    before = store().folders(accountID);
    result = store().reconcileFolders(accountID, upserts(listed));
  });
  std::set<std::string> oldPaths, newPaths;
  for (const FolderRecord& folder : before) oldPaths.insert(folder.path);
  for (const FolderRecord& folder : result.folders) newPaths.insert(folder.path);
  if (oldPaths != newPaths || !result.removed.empty()) emit(EngineEvent::foldersChanged(accountID));
  for (const FolderID& removed : result.removed) forgetUnreadable(accountID, removed);
  return result.folders;
}

void DefaultSyncUnit::noteFolderRefusal(const std::shared_ptr<AccountRuntime>& runtime,
                                        const FolderRecord& folder,
                                        const std::optional<MailError>& error) {
  std::optional<MailError> report;
  const AccountID accountID = isolated([&](const Held& held) {
    if (!error) {
      runtime->folderRefusals(held).erase(folder.id);
    } else {
      // The folder is named in the report: the account as a whole is fine.
      const auto* violation = error->as<MailError::ProtocolViolation>();
      const MailError named = MailError::protocolViolation(
          violation->kind, "folder \u201C" + folder.path + "\u201D: " + violation->detail);
      auto known = runtime->folderRefusals(held).find(folder.id);
      if (known == runtime->folderRefusals(held).end() || !(known->second == named)) {
        runtime->folderRefusals(held).insert_or_assign(folder.id, named);
        report = named;
      }
    }
    return runtime->config(held).id;
  });
  if (report) emit(EngineEvent::syncError(accountID, *report));
}

} // namespace zarodido
