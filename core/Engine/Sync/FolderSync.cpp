// One folder step of a sync pass: compare what the server reports with the folder's stored cursor
// and decide between nothing (unchanged after a STATUS alone), a first sync, an incremental pass
// and a reset after a UIDVALIDITY change; then the unsynced-unread count, the events and the new
// inbox mail of the pass.

#include "Engine/Sync/DefaultSyncUnit.h"

#include "Engine/EngineSupport.h"

#include <variant>

namespace zarodido {

namespace {

// What the decision on the server connection found.
struct FolderSkipped {};
struct FolderDone {
  FolderPass pass;
};
struct FolderNeedFirst {
  FolderStatus status;
  std::optional<FolderSyncCursor> resume;
};
using FolderDecision = std::variant<FolderSkipped, FolderDone, FolderNeedFirst>;

} // namespace

void DefaultSyncUnit::syncFolder(const AccountID& accountID, const FolderRecord& folder,
                                 const SyncScope& scope, SyncTracker& tracker,
                                 const std::shared_ptr<SyncRun>& run) {
  if (scope.kind() == SyncScope::Case::backfill) {
    backfillFolder(accountID, folder, run);
    return;
  }
  if (scope.kind() == SyncScope::Case::window) {
    widenFolder(accountID, folder, run);
    return;
  }
  // A folder asked for by itself never takes the STATUS shortcut.
  const bool forced = scope.kind() == SyncScope::Case::folder;
  const std::shared_ptr<AccountRuntime> runtime = this->runtime(accountID);
  FolderPass accumulated;
  // Messages this step found unreadable are reported when it ends, however it ends.
  struct Report {
    DefaultSyncUnit& unit;
    const AccountID& accountID;
    ~Report() { unit.reportUnreadable(accountID); }
  } report{*this, accountID};

  // The lane is held from the first request to the end of the incremental pass or the reset.
  const FolderDecision decision = withIMAP(
      accountID, IMAPLane::sync,
      [&](IMAPSession& session, const IMAPCapabilities& capabilities) -> FolderDecision {
        const std::optional<FolderRecord> fresh = store().folder(folder.id);
        if (!fresh) throw MailError::storage(StorageFailureKind::notFound, "folder vanished");
        FolderSyncCursor cursor = fresh->cursor;
        if (cursor.initialWindowComplete && cursor.uidValidity && !forced) {
          const FolderStatus status = session.status(fresh->path);
          bool unchanged = status.uidValidity == *cursor.uidValidity &&
                           cursor.uidNext == status.uidNext && cursor.serverExists == status.exists;
          if (unchanged) {
            if (capabilities.supportsCondstore() && status.highestModSeq) {
              unchanged = cursor.highestModSeq == status.highestModSeq;
            } else {
              // Without change reports a folder other than the inbox waits for its next resync.
              const Date now = deps().now();
              const std::optional<Date> resynced =
                  isolated([&](const Held& held) -> std::optional<Date> {
                    auto found = runtime->lastResync(held).find(fresh->id);
                    if (found == runtime->lastResync(held).end())
                      return std::nullopt;
                    return found->second;
                  });
              unchanged = fresh->role != FolderRole::inbox && resynced &&
                          now.timeIntervalSince(*resynced) < tuning().nonInboxResyncInterval &&
                          cursor.highestModSeq != flagsToReadAgain();
            }
          }
          if (unchanged) {
            cursor.lastSyncedAt = deps().now();
            store().updateCursor(cursor, fresh->id);
            return FolderSkipped{};
          }
        }
        const FolderStatus status = session.select(fresh->path, false);
        if (!cursor.uidValidity) return FolderNeedFirst{status, std::nullopt};
        if (*cursor.uidValidity != status.uidValidity) {
          const std::vector<LocalUIDEntry> entries = store().localEntries(fresh->id, std::nullopt);
          store().resetFolder(fresh->id, status.uidValidity);
          forgetUnreadable(accountID, fresh->id); // their UIDs name other messages now
          for (const LocalUIDEntry& entry : entries) accumulated.removed.push_back(entry.id);
          return FolderNeedFirst{status, std::nullopt};
        }
        if (cursor.initialWindowComplete)
          return FolderDone{incrementalPass(accountID, runtime, session, capabilities, *fresh, status)};
        return FolderNeedFirst{status, cursor};
      });

  if (const auto* done = std::get_if<FolderDone>(&decision)) {
    engine::append(accumulated.inserted, done->pass.inserted);
    engine::append(accumulated.flagChanged, done->pass.flagChanged);
    engine::append(accumulated.removed, done->pass.removed);
    if (done->pass.needsFirstSync) {
      if (auto record = engine::converted([&] { return store().folder(folder.id); })) {
        const FolderStatus status =
            withIMAP(accountID, IMAPLane::sync, [&](IMAPSession& session, const IMAPCapabilities&) {
              return session.select(record->path, false);
            });
        firstSync(accountID, *record, status, std::nullopt, accumulated, run);
      }
    }
  } else if (const auto* first = std::get_if<FolderNeedFirst>(&decision)) {
    if (auto record = engine::converted([&] { return store().folder(folder.id); }))
      firstSync(accountID, *record, first->status, first->resume, accumulated, run);
  }

  // Search rows a first sync left awaiting when it was stopped or failed after storing rows
  // (this folder's or another's): the next folder step writes them, so that what is listed is
  // found by a search within a step, not at the store's next open. A first sync still running
  // writes them at its end.
  if (firstSyncsRunning_ == 0) writeAwaitingSearchRows();

  // Messages of the folder that could not be read whole, when their slow retry is due.
  retryUnreadable(accountID, folder.id);

  const bool skipped = std::holds_alternative<FolderSkipped>(decision);
  const bool counted =
      isolated([&](const Held& held) { return runtime->unsyncedUnread(held).contains(folder.id); });
  // The count the incremental pass read last stands unless a first sync followed it.
  std::optional<int64_t> stored;
  if (const auto* done = std::get_if<FolderDone>(&decision); done && !done->pass.needsFirstSync)
    stored = done->pass.storedServerCount;
  if (!(skipped && counted)) refreshUnsyncedUnread(accountID, folder.id, stored);

  const bool done = std::holds_alternative<FolderDone>(decision);
  if (!accumulated.flagChanged.empty())
    emit(EngineEvent::flagsChanged(accountID, accumulated.flagChanged));
  if (!accumulated.removed.empty())
    emit(EngineEvent::messagesRemoved(accountID, accumulated.removed));
  if (done && !accumulated.inserted.empty()) emit(EngineEvent::foldersChanged(accountID));
  // Mail stored by a first sync is never new mail, and only the inbox's counts.
  if (folder.role == FolderRole::inbox && done && !accumulated.inserted.empty())
    tracker.entries.push_back(SyncTracker::Entry{folder.id, accumulated.inserted});
}

} // namespace zarodido
