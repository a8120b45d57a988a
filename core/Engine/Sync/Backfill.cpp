// Older mail for a folder whose first sync is complete: a backfill fetches one batch just below the
// folder's lowest synced UID (searching down in UID windows past gaps), and a widening fetches
// what a grown sync window adds. Both only ever lower the cursor's lowestSyncedUID.

#include "Engine/Sync/DefaultSyncUnit.h"

#include "Engine/EngineSupport.h"
#include "Engine/Sync/SyncUIDs.h"

#include <algorithm>
#include <set>

namespace zarodido {

namespace {

/// Lowers the stored cursor's lowest synced UID to `lowest`, leaving the rest as stored: a pass
/// of the folder, or a guess of its rows' flags, may have written it since the backfill read it.
template <class Store> void lowerSyncedUID(Store& store, IMAPUID lowest, const FolderID& folderID) {
  // Reads the record again and changes one field, so the rest of the cursor is written back as it
  // now stands. A folder whose record is gone is left alone.
  engine::converted([&] {
    const std::optional<FolderRecord> now = store.folder(folderID);
    if (!now) return;
    FolderSyncCursor cursor = now->cursor;
    // The value only goes down: with 300 stored, a call with 450 keeps 300 and a call with 200
    // stores 200.
    cursor.lowestSyncedUID = cursor.lowestSyncedUID ? std::min(*cursor.lowestSyncedUID, lowest) : lowest;
    store.updateCursor(cursor, folderID);
  });
}

} // namespace

void DefaultSyncUnit::backfillFolder(const AccountID& accountID, const FolderRecord& folder,
                                     const std::shared_ptr<SyncRun>& run) {
  // The cursor is read anew, as the caller's record may be older than the last stored pass.
  const std::optional<FolderRecord> fresh = engine::converted([&] { return store().folder(folder.id); });
  if (!fresh) return;
  FolderSyncCursor cursor = fresh->cursor;
  // Backfill needs a finished first sync and a known lower edge. A lowest UID of 1 means nothing
  // older is left, and stopping here also keeps the subtraction below from reaching 0.
  if (!cursor.initialWindowComplete || !cursor.uidValidity || !cursor.lowestSyncedUID ||
      cursor.lowestSyncedUID->rawValue() <= 1)
    return;
  const uint32_t lowestSynced = cursor.lowestSyncedUID->rawValue();
  const int64_t batch = std::max<int64_t>(tuning().backfillBatchSize, 0);

  const std::vector<MessageUpsertResult> results = withIMAP(
      accountID, IMAPLane::sync, [&](IMAPSession& session, const IMAPCapabilities&) {
        const FolderStatus current = session.select(fresh->path, false);
        // UIDs compare only under one UIDVALIDITY. If it changed, the stored lower edge means
        // nothing on this mailbox, so the step ends before it searches or fetches.
        if (current.uidValidity != *cursor.uidValidity) throw engine::uidValidityChangedDuringSync();
        // Down from just below the synced range, one window at a time, until one holds mail.
        std::vector<IMAPUID> found;
        uint32_t top = lowestSynced - 1; // lowestSynced > 1
        for (;;) {
          const engine::UIDWindow window = engine::windowBelow(top, tuning().searchWindowSize);
          found = session.uidSearch(
              IMAPSearchCriteria::uids(UIDRange(IMAPUID(window.lower), IMAPUID(window.upper))));
          // Drops answers outside the window; a UID above it could belong to the range already
          // synced.
          std::erase_if(found, [&](const IMAPUID& uid) {
            return uid.rawValue() < window.lower || uid.rawValue() > window.upper;
          });
          // An empty window moves the search on: if 300 to 499 holds nothing, the next top is 299.
          // Reaching UID 1 ends the loop with found empty.
          if (!found.empty() || window.lower <= 1) break;
          top = window.lower - 1;
        }
        found = engine::descendingOutside(std::move(found), std::nullopt);
        // Cuts from the end of the newest-first list, so what is left out lies below the new lower
        // edge and a later backfill finds it.
        if (static_cast<int64_t>(found.size()) > batch)
          found.resize(static_cast<std::size_t>(batch));
        return fetchAndStore(accountID, *fresh, session, found, std::nullopt);
      });

  const std::optional<IMAPUID> lowest = engine::lowestStoredUID(store(), results);
  // With the edge at 500 and 450 the lowest UID stored, the edge becomes 450. When the search got
  // down to UID 1 without finding mail, it becomes 1, and later backfills return at the check
  // above.
  cursor.lowestSyncedUID = lowest ? std::min(*lowest, *cursor.lowestSyncedUID) : IMAPUID(1);
  lowerSyncedUID(store(), *cursor.lowestSyncedUID, fresh->id);
  deliver(run, SyncProgress{accountID, SyncPhase::fetchingHeaders, fresh->id, fresh->path,
                            static_cast<int64_t>(results.size()), std::nullopt});
}

void DefaultSyncUnit::widenFolder(const AccountID& accountID, const FolderRecord& folder,
                                  const std::shared_ptr<SyncRun>& run) {
  const std::shared_ptr<AccountRuntime> runtime = this->runtime(accountID);
  const std::optional<FolderRecord> fresh = engine::converted([&] { return store().folder(folder.id); });
  if (!fresh) return;
  FolderSyncCursor cursor = fresh->cursor;
  if (!cursor.initialWindowComplete || !cursor.uidValidity) return;
  // The setting is copied out first, so the server requests below run outside isolated.
  const SyncWindow window =
      isolated([&](const Held& held) { return runtime->config(held).syncWindow; });
  const std::optional<Date> searchDate = windowSearchDate(window);

  // Each request goes through withIMAP on its own and selects the folder again, so the UIDVALIDITY
  // check is repeated before every chunk; UIDs from the search are never used under another one.
  auto onFolder = [&](auto&& work) {
    return withIMAP(accountID, IMAPLane::sync, [&](IMAPSession& session, const IMAPCapabilities&) {
      const FolderStatus current = session.select(fresh->path, false);
      if (current.uidValidity != *cursor.uidValidity) throw engine::uidValidityChangedDuringSync();
      return work(session);
    });
  };
  const std::vector<IMAPUID> found = onFolder([&](IMAPSession& session) {
    return session.uidSearch(searchDate ? IMAPSearchCriteria::since(*searchDate)
                                        : IMAPSearchCriteria::all());
  });
  // What the store already holds is subtracted from the server's answer, so a widening that was
  // interrupted asks only for the rest when run again.
  std::set<IMAPUID> stored;
  for (const LocalUIDEntry& entry :
       engine::converted([&] { return store().localEntries(fresh->id, std::nullopt); }))
    stored.insert(entry.uid);
  std::vector<IMAPUID> missing;
  for (const IMAPUID& uid : found) {
    if (!stored.contains(uid)) missing.push_back(uid);
  }
  missing = engine::descendingOutside(std::move(missing), std::nullopt);
  if (missing.empty()) return;

  const auto total = static_cast<int64_t>(missing.size());
  const auto limit = static_cast<std::size_t>(summaryChunkLimit());
  int64_t storedCount = 0;
  std::size_t position = 0;
  while (position < missing.size()) {
    // Cancellation is noticed between chunks; those already stored stay, with the cursor lowered
    // for them.
    engine::throwIfCancelled();
    // With 250 missing and a limit of 100, the chunks cover positions 0 to 99, 100 to 199 and 200
    // to 249.
    const std::size_t end = std::min(missing.size(), position + limit);
    const std::vector<IMAPUID> chunk(missing.begin() + static_cast<std::ptrdiff_t>(position),
                                     missing.begin() + static_cast<std::ptrdiff_t>(end));
    position = end;
    const std::vector<MessageUpsertResult> results = onFolder([&](IMAPSession& session) {
      return fetchAndStore(accountID, *fresh, session, chunk, std::nullopt);
    });
    storedCount += static_cast<int64_t>(results.size());
    // A chunk that yields no lowest UID leaves the cursor as it was.
    if (const std::optional<IMAPUID> lowest = engine::lowestStoredUID(store(), results)) {
      cursor.lowestSyncedUID =
          cursor.lowestSyncedUID ? std::min(*cursor.lowestSyncedUID, *lowest) : *lowest;
      lowerSyncedUID(store(), *cursor.lowestSyncedUID, fresh->id);
    }
    deliver(run, SyncProgress{accountID, SyncPhase::fetchingHeaders, fresh->id, fresh->path,
                              storedCount, total});
  }
  // Listeners are told once, after the last chunk, and only if something was stored; an error or
  // cancellation midway skips this.
  if (storedCount >= 1) emit(EngineEvent::foldersChanged(accountID));
}

} // namespace zarodido
