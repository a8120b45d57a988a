// The incremental pass of a complete folder, on the session that has just selected it: new mail
// above the stored UIDNEXT, flag changes and removals from the server's change report (CONDSTORE,
// QRESYNC) or else by a flag resync and expunge detection, the count check of accounts that keep
// all mail with its repair and reset, and the new cursor, written last.

#include "Engine/Sync/DefaultSyncUnit.h"

#include "Engine/EngineSupport.h"

#include <algorithm>
#include <set>

namespace zarodido {

namespace {

constexpr double incrementalResetMemorySeconds = 3600;

} // namespace

FolderPass DefaultSyncUnit::incrementalPass(const AccountID& accountID,
                                            const std::shared_ptr<AccountRuntime>& runtime,
                                            IMAPSession& session,
                                            const IMAPCapabilities& capabilities,
                                            const FolderRecord& folder,
                                            const FolderStatus& status) {
  FolderPass pass;
  const FolderSyncCursor& cursor = folder.cursor;
  const IMAPUID storedNext = cursor.uidNext.value_or(IMAPUID(1));
  const bool modSeqPath = capabilities.supportsCondstore();

  // 1. New messages.
  std::vector<IMAPUID> newUIDs;
  if (storedNext < status.uidNext) {
    for (const IMAPUID& uid : session.uidSearch(IMAPSearchCriteria::uids(UIDRange::from(storedNext)))) {
      // "n:*" always matches the newest message, even one below n.
      if (uid >= storedNext && uid < status.uidNext) newUIDs.push_back(uid);
    }
    for (const MessageUpsertResult& result :
         fetchAndStore(accountID, folder, session, newUIDs, std::nullopt)) {
      if (result.wasInserted) pass.inserted.push_back(result.id);
    }
  }

  // 2. Changes since the last pass.
  bool resyncDue = true;
  // The stored messages the change report says the server expunged: they are no longer among
  // the server's messages, so the count the server gives is expected to have lost them.
  std::size_t reportedGone = 0;
  if (modSeqPath && cursor.highestModSeq && status.highestModSeq) {
    if (*cursor.highestModSeq < *status.highestModSeq) {
      std::optional<IMAPFlagDelta> delta;
      engine::FolderSession open = folderSession(accountID, folder, session);
      try {
        delta = session.fetchChanges(*cursor.highestModSeq, status.uidValidity);
      } catch (const MailError& error) {
        // The report covers every changed message at once, so one message whose answer fails
        // would fail it on every pass: the flag resync and the expunge detection, which narrow
        // by message, stand in for it, on the same session made good again.
        if (!engine::isRangeFailure(error)) throw;
        if (session.state() != IMAPSessionState::selected) {
          if (!open.reopen) throw;
          open.reopen();
        }
      }
      if (delta) {
        // The flags and the removals of the report are one change of the store.
        const MessageStore::ServerChangesApplied applied = engine::converted([&] {
          return store().applyServerChanges(folder.id, delta->updates, delta->vanished);
        });
        engine::append(pass.flagChanged, applied.flagChanged);
        engine::append(pass.removed, applied.removed);
        reportedGone = applied.removed.size();
      }
      resyncDue = !delta || delta->vanishedIncomplete;
    } else {
      resyncDue = *cursor.highestModSeq != *status.highestModSeq;
    }
  } else if (folder.role != FolderRole::inbox && cursor.uidNext == status.uidNext &&
             cursor.serverExists == status.exists && cursor.highestModSeq != flagsToReadAgain()) {
    // Unchanged, a folder other than the inbox waits for its next resync; one whose rows' flags
    // were guessed does not wait.
    const Date now = deps().now();
    const std::optional<Date> resynced = isolated([&](const Held& held) -> std::optional<Date> {
      auto found = runtime->lastResync(held).find(folder.id);
      return found == runtime->lastResync(held).end() ? std::nullopt
                                                      : std::optional<Date>(found->second);
    });
    resyncDue = !resynced || now.timeIntervalSince(*resynced) >= tuning().nonInboxResyncInterval;
  }

  // 3. The range that the resync and the expunge detection look at.
  IMAPUID lowest(1);
  if (cursor.lowestSyncedUID) {
    lowest = *cursor.lowestSyncedUID;
  } else if (!newUIDs.empty()) {
    lowest = *std::min_element(newUIDs.begin(), newUIDs.end());
  }

  // 4. Flag resync.
  if (resyncDue) {
    engine::append(pass.flagChanged, resyncFlags(folder, session, lowest, status.uidNext));
    const Date now = deps().now();
    isolated([&](const Held& held) { runtime->lastResync(held).insert_or_assign(folder.id, now); });
  }

  // 5. Expunge detection, unless the count the server gives is the one the last pass saw with
  // the new mail added and what the change report removed taken away: a complete report (QRESYNC's
  // VANISHED) then accounts for every expunge, and the search of the whole range is spared.
  bool expungesDetected = false;
  const int64_t expected = cursor.serverExists.value_or(status.exists) +
                           static_cast<int64_t>(newUIDs.size()) -
                           static_cast<int64_t>(reportedGone);
  if (resyncDue || expected != status.exists) {
    engine::append(pass.removed, detectExpunges(folder, session, lowest, status.uidNext));
    expungesDetected = true;
  }

  // 6. Count check, for accounts that keep all mail.
  const SyncWindow window =
      isolated([&](const Held& held) { return runtime->config(held).syncWindow; });
  if (window == SyncWindow::everything) {
    // Copies the server lists that the store keeps no row for because a queued move or delete
    // took their message's row elsewhere (see the repair): they count as stored.
    int64_t heldElsewhere = 0;
    auto countMatches = [&] {
      const int64_t stored =
          engine::converted([&] { return store().localServerCount(folder.id); }) + heldElsewhere;
      pass.storedServerCount = stored;
      if (stored != status.exists)
        return false;
      isolated([&](const Held& held) { runtime->countMismatches(held).erase(folder.id); });
      return true;
    };
    bool matches = countMatches();
    if (!matches && !expungesDetected) {
      engine::append(pass.removed, detectExpunges(folder, session, lowest, status.uidNext));
      matches = countMatches();
    }
    if (!matches) {
      // Repair: compare every UID of the folder with the store.
      const std::vector<IMAPUID> onServer = session.uidSearch(IMAPSearchCriteria::all());
      const std::set<IMAPUID> serverSet(onServer.begin(), onServer.end());
      std::set<IMAPUID> localSet;
      for (const LocalUIDEntry& entry :
           engine::converted([&] { return store().localEntries(folder.id, std::nullopt); }))
        localSet.insert(entry.uid);
      std::vector<IMAPUID> missing, gone;
      std::set_difference(serverSet.begin(), serverSet.end(), localSet.begin(), localSet.end(),
                          std::back_inserter(missing));
      std::set_difference(localSet.begin(), localSet.end(), serverSet.begin(), serverSet.end(),
                          std::back_inserter(gone));
      if (!gone.empty())
        engine::append(pass.removed,
                  engine::converted([&] { return store().removeMessages(folder.id, gone); }));
      if (!missing.empty()) {
        const std::vector<MessageUpsertResult> results =
            fetchAndStore(accountID, folder, session, missing, std::nullopt);
        for (const MessageUpsertResult& result : results) {
          if (result.wasInserted) {
            pass.inserted.push_back(result.id);
            continue;
          }
          // Answered with a row that holds no UID of this folder: the message's own row, which a
          // move or delete still settling took elsewhere, stands for the copy. Only the few rows
          // not inserted are read, not the whole folder.
          const std::optional<StoredMessage> row = engine::converted(
              [&] { return store().message(result.id); });
          if (!row || row->fields.folderID != folder.id || !row->fields.uid) ++heldElsewhere;
        }
      }
      matches = countMatches();
    }
    if (!matches) {
      const int64_t mismatches =
          isolated([&](const Held& held) { return ++runtime->countMismatches(held)[folder.id]; });
      if (mismatches < 2) return pass; // the cursor stays: the next pass looks again
      // The second mismatch in a row: start the folder over.
      const Date now = deps().now();
      const std::size_t recentResets = isolated([&](const Held& held) {
        runtime->countMismatches(held).erase(folder.id);
        std::vector<Date>& resets = runtime->repairResets(held)[folder.id];
        std::erase_if(resets, [&](const Date& at) {
          return !(now.timeIntervalSince(at) < incrementalResetMemorySeconds);
        });
        resets.push_back(now);
        return resets.size();
      });
      if (recentResets > 1)
        emit(EngineEvent::syncError(
            accountID, MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                                    "folder count mismatch repeated")));
      const std::vector<LocalUIDEntry> entries =
          engine::converted([&] { return store().localEntries(folder.id, std::nullopt); });
      engine::converted([&] { store().resetFolder(folder.id, status.uidValidity); });
      forgetUnreadable(accountID, folder.id);
      for (const LocalUIDEntry& entry : entries) pass.removed.push_back(entry.id);
      pass.needsFirstSync = true;
      return pass;
    }
  }

  // 7. The cursor, after every change it stands for.
  FolderSyncCursor next = cursor;
  next.uidNext = status.uidNext;
  next.highestModSeq = modSeqPath ? status.highestModSeq : std::nullopt;
  // A folder whose rows' flags were guessed stays marked while a move still brings a row into it:
  // the row holds no copy yet, so this pass read none of its flags, and once bound to its copy
  // it shows the flags it came with, guessed where it came from (whose own pass may have read
  // every flag there since, the row gone from it).
  if (cursor.highestModSeq == flagsToReadAgain() &&
      engine::converted([&] { return store().holdsMovedInRows(folder.id); }))
    next.highestModSeq = flagsToReadAgain();
  if (!next.lowestSyncedUID && !newUIDs.empty())
    next.lowestSyncedUID = *std::min_element(newUIDs.begin(), newUIDs.end());
  next.serverExists = status.exists;
  next.lastSyncedAt = deps().now();
  next.initialWindowComplete = true;
  engine::converted([&] { store().updateCursor(next, folder.id); });
  return pass;
}

} // namespace zarodido
