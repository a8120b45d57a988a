#pragma once

// The sync unit's implementation (private to Sync/).

#include "Engine/EngineCore.h"
#include "Engine/Sync/SummaryFetchNarrowing.h"
#include "Engine/Sync/SyncTracker.h"
#include "Engine/Sync/SyncUnit.h"
#include "Engine/Sync/UnreadableMessages.h"

#include <atomic>
#include <cstddef>
#include <set>
#include <span>
#include <unordered_map>

namespace zarodido {

/// How the summary fetch stores its chunks (DefaultSyncUnit::fetchAheadAndStore).
struct SummaryChunkStoring {
  /// The most chunks fetched and not yet stored, besides the one being stored: enough that the
  /// server always has the next requests while the store works through a slow chunk, and that the
  /// requests of a group can follow each other on the wire; each is at most one request's
  /// summaries. What waits when the store is free goes in one transaction.
  std::size_t ahead = 3;
  /// Whether the search rows of the messages the chunks add wait (storeSummariesSearchLater).
  bool searchRowsLater = false;
};

class DefaultSyncUnit final : public SyncUnit, private EngineUnit {
public:
  explicit DefaultSyncUnit(EngineCore& core) : EngineUnit(core), unreadable_(core.store()) {}

  /// Every item a summary fetch asks for.
  static constexpr SummaryFetchOptions everySummaryItem{63};

  // ---- Requests and runs (SyncRuns.cpp) ----

  std::shared_ptr<Channel<SyncProgress>> sync(const AccountID& accountID,
                                              const SyncScope& scope) override;
  void syncAndWait(const AccountID& accountID, const SyncScope& scope) override;
  void handleSyncFailure(const std::shared_ptr<AccountRuntime>& runtime,
                         const MailError& error) override;
  void noteConnectionFailure(const std::shared_ptr<AccountRuntime>& runtime,
                             const MailError& error) override;
  /// handleSyncFailure, for a run of scope `run` when given: a network failure or a bad answer
  /// then brings a retry of that run (retryRun) on transportRetryDelays (counted by
  /// transportFailures for network failures, by failedRuns for bad answers) instead of the inbox
  /// sync that other failed work brings.
  void recordFailure(const std::shared_ptr<AccountRuntime>& runtime, const MailError& error,
                     const std::optional<SyncScope>& run);
  /// A run of the failed run's scope (a backfill's: the inbox) delay seconds from now, on a task
  /// of its own that push and polling leave alone; it replaces a pending one, whose scope it joins
  /// (two different scopes make allFolders). Never waits.
  void retryRun(const std::shared_ptr<AccountRuntime>& runtime, const SyncScope& failed,
                double delay);
  /// Joins the account's current run or queues a new one (see sync). Never waits.
  void attachSync(const AccountID& accountID, const SyncScope& scope, uint64_t subscriber,
                  ChannelSender<SyncProgress> sender);
  /// The subscriber leaves its run; a run left without subscribers is cancelled. Never waits.
  void detachSync(const AccountID& accountID, uint64_t subscriber);
  /// Performs the run, prefetches the folders asked for, then ends every subscriber's stream
  /// (with the run's error after a failure). Never fails.
  void executeRun(const AccountID& accountID, const std::shared_ptr<SyncRun>& run);
  /// The checks before a pass (enabled, sign-in, network, rate-limit pause), then the pass with
  /// up to syncRetryDelays retries after network errors; failures go through handleSyncFailure.
  void performSync(const AccountID& accountID, const std::shared_ptr<SyncRun>& run);
  /// A run that found the network gone before it began marks the account offline, but only
  /// while the engine still counts itself offline: once the network is back, its return has
  /// already set the account going again.
  void settleOffline(const std::shared_ptr<AccountRuntime>& runtime, const AccountID& accountID);
  /// Hands one progress value to every subscriber of the run. Never blocks.
  void deliver(const std::shared_ptr<SyncRun>& run, const SyncProgress& progress);
  void resyncChangedFolder(const AccountID& accountID, const FolderID& folderID) override;

  // ---- The pass (SyncPass.cpp) ----

  /// One pass of a run: outbox, folder list, the scope's folders in order, new mail, status.
  /// A folder the server refuses to open is reported once per folder (syncError) and skipped;
  /// other folder failures fail the pass after the remaining folders were synced.
  void syncPass(const std::shared_ptr<AccountRuntime>& runtime, const AccountID& accountID,
                const std::shared_ptr<SyncRun>& run);
  std::vector<FolderRecord> refreshFolders(const AccountID& accountID) override;
  /// Records a folder that the server refused to open: emits syncError the first time (or
  /// when the refusal changed). Clears the record when error is none.
  void noteFolderRefusal(const std::shared_ptr<AccountRuntime>& runtime, const FolderRecord& folder,
                         const std::optional<MailError>& error);

  // ---- One folder (FolderSync.cpp) ----

  /// One folder step: skip (STATUS unchanged), first sync, incremental pass, UIDVALIDITY reset;
  /// backfill and window scopes go to backfillFolder / widenFolder. Emits flagsChanged,
  /// messagesRemoved and foldersChanged and adds new inbox mail to tracker, only when the whole
  /// step succeeded. Throws "unknown account", "folder vanished" and the steps' errors.
  void syncFolder(const AccountID& accountID, const FolderRecord& folder, const SyncScope& scope,
                  SyncTracker& tracker, const std::shared_ptr<SyncRun>& run);
  /// New inbox mail that the account already held in another folder (a copy with the same
  /// Message-ID, stored earlier, as the server had it) was moved or copied there by another
  /// client: it leaves the entry (it is not new mail), and the folders of those copies are
  /// answered, to be synced again so that a copy the move left behind goes. A store that cannot
  /// be read leaves the entry as it is. Never fails.
  std::vector<FolderID> settleMovedIn(const AccountID& accountID, SyncTracker::Entry& entry);

  // ---- Summary fetch (SummaryFetch.cpp) ----

  std::vector<MessageUpsertResult> fetchAndStore(const AccountID& accountID,
                                                 const FolderRecord& folder, IMAPSession& session,
                                                 const std::vector<IMAPUID>& uids,
                                                 std::optional<Date> cutoff) override;
  /// Receives the summaries of one chunk.
  using SummaryChunkSink = std::function<void(std::vector<IMAPMessageSummary>)>;
  /// Fetches at most `room` chunks (room is at least 1), handing each chunk's summaries on in
  /// order; false at the end, when there was nothing left to fetch.
  using SummaryChunkFetch = std::function<bool(std::size_t room, const SummaryChunkSink& each)>;

  /// The summary requests of the chunks (each at most maxUIDsPerCommand UIDs) on session, which
  /// has the folder selected, several on the wire at once: each chunk's summaries, those with an
  /// internal date before cutoff dropped, sorted by ascending UID, handed to each in order as
  /// they arrive. A chunk whose request fails in a way one of its messages can cause
  /// (engine::isRangeFailure) is recovered (engine::recoveredSummaries, on the same session made
  /// good again) and the chunks after it fetched as before; a message of which nothing could be
  /// read gets a summary of its UID alone (stored as such, so listed and never asked for again),
  /// and every message not read whole is recorded (noteUnreadable).
  void fetchChunks(const AccountID& accountID, const FolderRecord& folder, IMAPSession& session,
                   const std::vector<std::vector<IMAPUID>>& chunks, std::optional<Date> cutoff,
                   const SummaryChunkSink& each);
  /// Each summary made into its index record with its attachment list, DMARC mark and stored
  /// forms, in order.
  /// Needs no session; runs on any thread.
  std::vector<SummaryToStore> summaryRows(const AccountID& accountID, const FolderID& folderID,
                                          std::vector<IMAPMessageSummary> summaries);
  /// Told of each stored chunk: its rows and their results, valid during the call.
  using StoredChunk = std::function<void(std::span<const SummaryToStore> rows,
                                         std::span<const MessageUpsertResult> results)>;
  /// The summaries of one chunk after another, from fetch (called on a task of its own with the
  /// room left ahead of the store), stored here in order while the chunks after them are fetched,
  /// at most storing.ahead chunks ahead, and made into rows on a task each; the chunks waiting
  /// when the store is free are stored in one transaction. stored(rows, results) runs for each
  /// chunk, in order, after the transaction that wrote it. A failure of fetch ends the call with
  /// that error after the chunks fetched before it are stored; a cancellation reaches every task.
  /// The stored rows are freed on a task of their own: they were made on other threads, and giving
  /// their memory back would cost the storing thread, which sets the sync's pace.
  void fetchAheadAndStore(const AccountID& accountID, const FolderID& folderID,
                          SummaryChunkFetch fetch, const StoredChunk& stored,
                          SummaryChunkStoring storing = SummaryChunkStoring());
  /// Stores the chunks' rows in one transaction, then calls stored for each chunk in order with
  /// its rows and their results. The rows stay in chunks: when there were several, joined in a
  /// list added last (the others left empty).
  void storeChunkGroup(std::vector<std::vector<SummaryToStore>>& chunks, const StoredChunk& stored,
                       bool searchRowsLater = false);
  /// Stores rows in one transaction (nothing for none); one result per row, in order. With
  /// searchRowsLater, the search rows of the messages added wait (storeSummariesSearchLater).
  std::vector<MessageUpsertResult> storeSummaryRows(const std::vector<SummaryToStore>& rows,
                                                    bool searchRowsLater = false);
  /// Writes every search row the store holds awaiting (writeAwaitingSearchRows), a bounded number
  /// to a transaction so that the store's other users get in between; then tells the listeners
  /// which folders' messages the search finds now (searchRowsStored, one event per account), so
  /// that a search shown while they waited runs again.
  void writeAwaitingSearchRows();
  /// The index record of a summary. Never fails; reads the clock only.
  MessageIndexFields indexFields(const IMAPMessageSummary& summary, const AccountID& accountID,
                                 const FolderID& folderID) const;
  /// Consecutive pieces of at most size elements (one piece for size below 1; none for an empty
  /// list).
  template <class T>
  static std::vector<std::vector<T>> chunked(const std::vector<T>& list, int64_t size) {
    std::vector<std::vector<T>> pieces;
    if (list.empty()) return pieces;
    if (size < 1) return {list};
    const auto step = static_cast<std::size_t>(size);
    for (std::size_t start = 0; start < list.size(); start += step)
      pieces.emplace_back(list.begin() + static_cast<std::ptrdiff_t>(start),
                          list.begin() +
                              static_cast<std::ptrdiff_t>(std::min(start + step, list.size())));
    return pieces;
  }
  /// The most UIDs of one summary request of a first sync or widening: max(1, min(
  /// summaryChunkSize, maxUIDsPerCommand)).
  int64_t summaryChunkLimit() const;
  /// The search date of a sync window: now minus 30 days or one calendar year (Gregorian, the
  /// system's time zone), minus one more day; none for everything.
  std::optional<Date> windowSearchDate(SyncWindow window) const;

  /// Whether the server reads another message of the folder than those failing: known (one read
  /// whole before, not asked again) or else one of up to three spread over the folder (its newest,
  /// middle and oldest stored, or with none stored listed, message not recorded as unreadable),
  /// asked in turn until one is read whole; false when there is none or none can be read. Throws
  /// what is not a range failure.
  bool answersAnother(engine::FolderSession& open, const FolderRecord& folder,
                      const std::vector<IMAPUID>& failing, std::optional<IMAPUID> known);
  /// The session of a folder's summary requests (the folder selected on it) and how to make it
  /// good again after a request cost its connection: reconnected in place, the folder opened as
  /// the session had it (selectedMailbox), or else for writing under the folder's stored
  /// UIDVALIDITY; without either, no reopening.
  engine::FolderSession folderSession(const AccountID& accountID, const FolderRecord& folder,
                                      IMAPSession& session);

  // ---- Messages that could not be read whole (Unreadable.cpp) ----

  /// Records uids of the folder as missing `part`; the folder's report is owed when any was not
  /// recorded before (reportUnreadable makes it). Never fails.
  void noteUnreadable(const AccountID& accountID, const FolderID& folderID, UnreadablePart part,
                      const std::vector<IMAPUID>& uids);
  void reportUnreadable(const AccountID& accountID) override;
  /// The ids of those messages recorded as not read whole: their summary, or with bodiesToo also
  /// their body. One record read per folder. Never fails.
  std::set<MessageID> unreadableAmong(const std::vector<StoredMessage>& messages,
                                      bool bodiesToo) const;
  int64_t unreadableCount(const AccountID& accountID,
                          const std::vector<FolderRecord>& folders) override;
  void forgetUnreadable(const AccountID& accountID,
                        const std::optional<FolderID>& folderID) override;
  /// The folder's record loses what the store no longer holds; when its retry is due, its
  /// messages are asked for again (summaries on the sync lane through readableSummaries, bodies
  /// through fetchAndStoreBodies): what is read whole, or gone, leaves the record, the rest waits
  /// for the next slower retry. Its own failures wait for the next folder step (only cancellation
  /// is thrown). Republishes the account's summary when the count changed.
  void retryUnreadable(const AccountID& accountID, const FolderID& folderID);

  // ---- First sync, backfill and widening (FirstSync.cpp, Backfill.cpp) ----

  /// Fills the folder's sync window, newest first, storing the cursor at the start, after each
  /// chunk and at the end; resumes from a usable resume cursor; falls back to UID windows when the
  /// date search answer is too large. Empties pass.inserted when it completes. Throws
  /// "UIDVALIDITY changed during sync" when a request finds another UIDVALIDITY.
  void firstSync(const AccountID& accountID, const FolderRecord& folder, const FolderStatus& status,
                 const std::optional<FolderSyncCursor>& resume, FolderPass& pass,
                 const std::shared_ptr<SyncRun>& run);
  /// One batch of older mail below the folder's lowestSyncedUID (1 when nothing older is left).
  void backfillFolder(const AccountID& accountID, const FolderRecord& folder,
                      const std::shared_ptr<SyncRun>& run);
  /// Fetches what the account's (grown) sync window adds to a complete folder.
  void widenFolder(const AccountID& accountID, const FolderRecord& folder,
                   const std::shared_ptr<SyncRun>& run);

  // ---- Incremental pass, flag resync, expunges, unread (Incremental.cpp, FlagResync.cpp) ----

  /// Brings a complete folder that session has just selected up to date: new mail, flag changes
  /// and removals (by CONDSTORE/QRESYNC or by resync), the count check of everything-window
  /// accounts with repair and reset; writes the cursor last.
  FolderPass incrementalPass(const AccountID& accountID,
                             const std::shared_ptr<AccountRuntime>& runtime, IMAPSession& session,
                             const IMAPCapabilities& capabilities, const FolderRecord& folder,
                             const FolderStatus& status);
  /// Reads the flags of the stored messages with lowest <= UID < below back from the server and
  /// stores the differences; the ids whose flags changed.
  std::vector<MessageID> resyncFlags(const FolderRecord& folder, IMAPSession& session,
                                     IMAPUID lowest, IMAPUID below);
  /// Removes the stored messages with lowest <= UID < below that the server no longer has.
  std::vector<MessageID> detectExpunges(const FolderRecord& folder, IMAPSession& session,
                                        IMAPUID lowest, IMAPUID below);
  /// Counts the folder's unread server mail that the store lacks into unsyncedUnread; stored is
  /// the store's count of the folder's server messages when the caller has just read it.
  void refreshUnsyncedUnread(const AccountID& accountID, const FolderID& folderID,
                             std::optional<int64_t> stored = std::nullopt);

  // ---- New mail, prefetch and offline bodies (NewMail.cpp, OfflineBodies.cpp) ----

  /// Fetches the bodies of those messages that still need one, in order; stops when cancelled.
  /// Never fails.
  void prefetchMessages(const std::vector<MessageID>& ids);
  /// Announces each tracker entry on an account task of its own. Returns at once.
  void emitNewMail(const AccountID& accountID, const SyncTracker& tracker);
  /// Emits newMail for the entry's messages still unread, not drafts and synced (at most
  /// NewMailEvent::maxRows rows, newest first). Never fails.
  void publishNewMail(const AccountID& accountID, const FolderID& folderID,
                      const std::vector<MessageID>& ids);
  /// Prefetches the bodies of the folder's newest prefetchBodyCount messages. Never fails.
  void prefetchBodies(const AccountID& accountID, const FolderID& folderID);
  /// Starts the account's offline body download unless it is switched off; when one runs, asks
  /// it to go over the folders once more after it ends.
  void startOfflineBodies(const AccountID& accountID);
  /// The download, started again after a transient outage (engine::isTransientOutage) when
  /// offlineBodiesRetryDelays allows: after its next wait while the attempts in a row that stored
  /// no body are fewer than its entries. Any other end is final until the next pass. Never fails.
  void downloadOfflineBodiesResuming(const AccountID& accountID);
  /// The download: folder by folder in role order, newest first, until the body total reaches
  /// the fill budget, the engine goes offline or stops, or nothing is missing. A folder found with
  /// another UIDVALIDITY than the stored one is synced again (reset and filled) and then read
  /// anew, once per download. Counts the bodies it stored into `stored`, also when it fails.
  void downloadOfflineBodies(const AccountID& accountID, int64_t& stored);
  /// After a download that was not cancelled: true when a pass ended while it ran (it then goes
  /// over the folders again, keeping offlineTask), else clears offlineTask.
  bool offlineBodiesEnded(const AccountID& accountID);

private:
  /// Numbers the subscribers of sync streams.
  std::atomic<uint64_t> nextSubscriber_{1};
  UnreadableBook unreadable_;
  /// First syncs running, of every account: while one runs, the folder steps leave the search
  /// rows awaiting to it (it writes every one at its end) instead of writing them between its
  /// chunks.
  std::atomic<int> firstSyncsRunning_{0};
  /// The folders, by account, whose messages were stored awaiting their search rows since
  /// writeAwaitingSearchRows last took them.
  LeafMutex awaitingSearchLock_;
  std::unordered_map<AccountID, std::set<FolderID>> awaitingSearch_;
};

} // namespace zarodido
