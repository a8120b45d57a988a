// The first sync of a folder: the UIDs of the account's sync window, fetched highest first in
// small chunks, the cursor stored at the start, after every chunk and at the end, so that an
// interrupted first sync resumes without fetching again what it stored. When the server's date
// search answer is too large the folder is scanned in fixed UID windows from the top down, the
// fetched summaries filtered by date here.
//
// UIDs are unsigned 32-bit values: every step down (uidNext - 1, a window's lower bound, the next
// window's top) is taken only where it cannot wrap (SyncUIDs.h).

#include "Engine/Sync/DefaultSyncUnit.h"

#include "Engine/EngineSupport.h"
#include "Engine/Sync/SyncUIDs.h"

#include <algorithm>

namespace zarodido {

namespace {

// Chunks a first sync fetches ahead of its store: a store slower than the wire then takes up to
// seven of them to a transaction. A transaction's commit and index pages cost less per row the
// more rows it holds, until about four chunks; more mail is held in memory meanwhile.
constexpr std::size_t firstSyncFetchAhead = 6;

} // namespace

void DefaultSyncUnit::firstSync(const AccountID& accountID, const FolderRecord& folder,
                                const FolderStatus& status,
                                const std::optional<FolderSyncCursor>& resume, FolderPass& pass,
                                const std::shared_ptr<SyncRun>& run) {
  struct Running {
    std::atomic<int>& count;
    explicit Running(std::atomic<int>& running) : count(running) { ++count; }
    ~Running() { --count; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
  } running(firstSyncsRunning_);
  const std::shared_ptr<AccountRuntime> runtime = this->runtime(accountID);
  const SyncWindow window =
      isolated([&](const Held& held) { return runtime->config(held).syncWindow; });
  const int64_t chunkLimit = summaryChunkLimit();
  const int64_t firstChunk =
      tuning().firstChunkSize < 1 ? 1 : std::min(tuning().firstChunkSize, chunkLimit);
  const std::optional<Date> searchDate = windowSearchDate(window);

  const bool resumable = resume && resume->uidValidity && *resume->uidValidity == status.uidValidity &&
                         resume->lowestSyncedUID && resume->uidNext;
  std::optional<std::pair<IMAPUID, IMAPUID>> skip;
  if (resumable) skip = std::make_pair(*resume->lowestSyncedUID, *resume->uidNext);

  FolderSyncCursor cursor;
  cursor.uidValidity = status.uidValidity;
  cursor.uidNext = resumable ? resume->uidNext : std::optional<IMAPUID>(status.uidNext);
  cursor.lowestSyncedUID = resumable ? resume->lowestSyncedUID : std::nullopt;
  cursor.initialWindowComplete = false;
  cursor.serverExists = status.exists;
  engine::converted([&] { store().updateCursor(cursor, folder.id); });

  // Every request runs on the folder opened under the UID space the sync started in: the
  // session's own account of what it has open decides whether that needs a new SELECT, so the
  // folder is selected once per pass, not once per chunk, and never on a session's say-so alone.
  // Every UID asked for comes from a search in that view or lies below its UIDNEXT.
  auto onFolder = [&](auto&& work) {
    return withIMAP(accountID, IMAPLane::sync,
                    [&](IMAPSession& session, const IMAPCapabilities&) {
                      if (!engine::hasOpen(session, folder.path, false, status.uidValidity,
                                           std::nullopt)) {
                        const FolderStatus current = session.select(folder.path, false);
                        if (current.uidValidity != status.uidValidity)
                          throw engine::uidValidityChangedDuringSync();
                      }
                      return work(session);
                    });
  };

  bool windowScan = false;
  std::vector<IMAPUID> found;
  try {
    found = onFolder([&](IMAPSession& session) {
      return session.uidSearch(searchDate ? IMAPSearchCriteria::since(*searchDate)
                                          : IMAPSearchCriteria::all());
    });
  } catch (const MailError& error) {
    if (!engine::isProtocolIssue(error, ProtocolIssueKind::responseTooLarge)) throw;
    windowScan = true;
    found.clear();
  }
  const std::optional<int64_t> total =
      found.empty() ? std::nullopt : std::optional<int64_t>(static_cast<int64_t>(found.size()));
  std::vector<IMAPUID> pending = engine::descendingOutside(std::move(found), skip);
  uint32_t windowTop = 0;
  bool scanDone = true;
  if (windowScan) {
    const uint32_t next = status.uidNext.rawValue();
    windowTop = next > 0 ? next - 1 : 0;
    scanDone = next < 2;
  }
  engine::throwIfCancelled();

  // What the fetching task reads and changes; the storing side never touches it.
  int64_t started = 0;      // chunks asked for
  std::size_t position = 0; // pending[position...] are still to fetch

  // The UIDs of the next chunk, highest first, searching the next UID window when the pending
  // list runs out; none once the scan is done.
  auto nextChunk = [&]() -> std::optional<std::vector<IMAPUID>> {
    for (;;) {
      if (position < pending.size()) {
        const auto size = static_cast<std::size_t>(started == 0 ? firstChunk : chunkLimit);
        const std::size_t end = std::min(pending.size(), position + size);
        std::vector<IMAPUID> chunk(pending.begin() + static_cast<std::ptrdiff_t>(position),
                                   pending.begin() + static_cast<std::ptrdiff_t>(end));
        position = end;
        ++started;
        return chunk;
      }
      if (scanDone || windowTop == 0) return std::nullopt;
      const engine::UIDWindow next = engine::windowBelow(windowTop, tuning().searchWindowSize);
      std::vector<IMAPUID> inWindow = onFolder([&](IMAPSession& session) {
        return session.uidSearch(
            IMAPSearchCriteria::uids(UIDRange(IMAPUID(next.lower), IMAPUID(next.upper))));
      });
      windowTop = next.nextTop;
      scanDone = next.last;
      pending = engine::descendingOutside(std::move(inWindow), skip);
      position = 0;
      engine::throwIfCancelled();
    }
  };
  // The chunks' requests go out on a task of their own, running ahead of the store by a few
  // chunks, a group of them on the wire together while the lane is held for the group: the server
  // and the store work at the same time, and the server never waits for the client between two
  // requests of a group.
  const std::optional<Date> chunkCutoff = windowScan ? searchDate : std::nullopt;
  auto fetchGroup = [&](std::size_t room, const SummaryChunkSink& each) {
    // The first chunk goes alone: it is the small one that shows the newest mail at once, and the
    // folder's UID space is checked again before the rest. In a UID window scan each chunk's
    // answer decides whether the scan goes on: one at a time.
    const std::size_t most = (windowScan || started == 0) ? 1 : room;
    std::vector<std::vector<IMAPUID>> group;
    while (group.size() < most) {
      std::optional<std::vector<IMAPUID>> chunk = nextChunk();
      if (!chunk) break;
      group.push_back(std::move(*chunk));
    }
    if (group.empty()) return false;
    engine::throwIfCancelled();
    onFolder([&](IMAPSession& session) {
      fetchChunks(accountID, folder, session, group, chunkCutoff,
                  [&](std::vector<IMAPMessageSummary> summaries) {
                    if (windowScan && searchDate && summaries.empty()) {
                      // The scan has passed below the window: every message of this chunk is
                      // older.
                      position = pending.size();
                      scanDone = true;
                      windowTop = 0;
                    }
                    each(std::move(summaries));
                  });
    });
    return true;
  };

  int64_t chunks = 0; // chunks stored
  int64_t stored = 0;
  std::optional<IMAPUID> lowest = cursor.lowestSyncedUID;
  // The folder's rows first, listed as they go in; their search rows once the folder is
  // complete (see below).
  SummaryChunkStoring storing;
  storing.ahead = firstSyncFetchAhead;
  storing.searchRowsLater = true;
  const auto onStored = [&](std::span<const SummaryToStore> rows,
                            std::span<const MessageUpsertResult> results) {
    ++chunks;
    stored += static_cast<int64_t>(results.size());
    // The rows come sorted by UID and the store answers one result per row.
    if (!rows.empty() && rows.front().fields.uid) {
      const IMAPUID chunkLowest = *rows.front().fields.uid;
      lowest = lowest ? std::min(*lowest, chunkLowest) : chunkLowest;
    }
    // Only what is stored: the chunks fetched ahead are fetched again after an interruption.
    cursor.lowestSyncedUID = lowest;
    engine::converted([&] { store().updateCursor(cursor, folder.id); });
    deliver(run, SyncProgress{accountID, SyncPhase::fetchingHeaders, folder.id, folder.path,
                              stored, total});
    for (const MessageUpsertResult& result : results) {
      if (result.wasInserted) pass.inserted.push_back(result.id);
    }
    if (!results.empty() && (chunks < 4 || chunks % 5 == 0))
      emit(EngineEvent::foldersChanged(accountID));
  };
  try {
    fetchAheadAndStore(accountID, folder.id, fetchGroup, onStored, storing);
  } catch (...) {
    // What was stored stays listed and is searchable at once, not after the folder's next first
    // sync or the store's next open; a stopped sync leaves that to the open.
    if (!currentStopToken().stop_requested()) {
      try {
        writeAwaitingSearchRows();
      } catch (const MailError&) {
        // The store's next open writes them; the failure that ended the sync is the one told.
      }
    }
    throw;
  }

  cursor.uidNext = status.uidNext;
  cursor.highestModSeq = status.highestModSeq;
  cursor.initialWindowComplete = true;
  cursor.serverExists = status.exists;
  cursor.lastSyncedAt = deps().now();
  engine::converted([&] { store().updateCursor(cursor, folder.id); });
  emit(EngineEvent::foldersChanged(accountID));
  // The folder is complete and listed: now the search takes its messages in, many rows to a
  // transaction.
  writeAwaitingSearchRows();
  pass.inserted.clear();
}

} // namespace zarodido
