#pragma once

// The mail store: one object per open database, holding its single SQLite connection, and the
// one implementation of every store interface that MailStore joins. Its members are spread over
// files by area: SQLiteMailStore.cpp (opening, settings, accounts), SQLiteMailStoreFolders.cpp,
// SQLiteMailStoreMessages.cpp (index, removal, lists, local changes, atomic mutations),
// SQLiteMailStoreBodies.cpp, SQLiteMailStoreSearch.cpp and SQLiteMailStoreOutbox.cpp (outbox and
// drafts); each operation is a free function of its area run through `read` or `write`.
//
// Its operations run one at a time under one mutex; each is a short synchronous stretch of SQL that
// goes through `read` (no transaction) or `write` (one "BEGIN IMMEDIATE" transaction, joined by a
// write reached from inside another), so a change and everything that must change with it commit
// or roll back together. Nothing under the mutex writes to the log: operations gather their lines
// in a DeferredStoreLog, written once the mutex is released.
//
// Every failure leaves as a MailError: cancelled when the calling task was cancelled before the
// operation started (checked first), storage/ioError "store is closed" after close, else the
// connection's mapped error.

#include "Contracts/MailStore.h"
#include "Storage/DeferredStoreLog.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageErrors.h"
#include "Storage/StoreOpening.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/LockLevels.h"
#include "Support/Time/Date.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zarodido {

class Sleeper;

class SQLiteMailStore : public MailStore {
public:
  using Now = std::function<Date()>;

  /// What a body of read, write or writeDurably returns: it takes the connection, or the
  /// connection and the operation's DeferredStoreLog.
  template <class Body>
  using StoreBodyResult =
      typename std::conditional_t<std::is_invocable_v<Body&, SQLiteDatabase&, DeferredStoreLog&>,
                                  std::invoke_result<Body&, SQLiteDatabase&, DeferredStoreLog&>,
                                  std::invoke_result<Body&, SQLiteDatabase&>>::type;

  /// Opens the store at location, migrated to the current schema, before anything else can reach
  /// it (see StoreOpening::open for the file modes, the read-only copy mode and every failure).
  /// A store opened for writing holds its data folder's lock until close: a second store on the
  /// same file, in this process or another, fails with storage/ioError
  /// DataFolderLock::inUseDetail ("the data folder is already in use by another Brisvane") and
  /// touches nothing. now stamps the migrations the open applies. Blocks the calling thread:
  /// SQLite may wait up to 5 s for another connection's lock, and the switch to write-ahead
  /// logging retries for up to about 5 s more. A failed open leaves no connection, no lock and no
  /// scratch folder behind.
  explicit SQLiteMailStore(const StoreLocation& location, Now now = &Date::now);
  /// As above through the given file system and sleeper (tests stand in for read-only folders and
  /// for the pauses between attempts).
  SQLiteMailStore(const StoreLocation& location, Now now, std::shared_ptr<StoreFileSystem> files,
                  Sleeper& sleeper);
  /// Closes the connection if still open. A read-only copy's scratch folder is removed only by
  /// close.
  ~SQLiteMailStore() override;
  SQLiteMailStore(const SQLiteMailStore&) = delete;
  SQLiteMailStore& operator=(const SQLiteMailStore&) = delete;

  /// True when the store works on a private copy because its data folder could not be written:
  /// reads behave as usual, every write fails with storage/ioError. Fixed at open; needs no lock.
  bool isReadOnly() const noexcept { return isReadOnly_; }

  // AccountStore. Configurations are kept as the store's JSON. An account row whose configuration
  // no longer decodes is skipped by `accounts` (and logged), fails `account`, is listed by
  // `undecodableAccountIDs` and can still be deleted.
  void saveAccount(const AccountConfig& config) override;
  std::optional<AccountConfig> account(const AccountID& id) override;
  std::vector<AccountConfig> accounts() override;
  /// Also removes the account's rows from the full-text index (not reached by the schema's
  /// cascades); folders, threads, messages, outbox items, drafts and its "sentpending:" settings go
  /// by the cascades and triggers.
  void deleteAccount(const AccountID& id) override;
  /// The ids of account rows whose stored configuration does not decode, in `accounts` order, so
  /// that they can be shown and deleted instead of vanishing silently.
  std::vector<AccountID> undecodableAccountIDs();

  // SettingsStore.
  std::optional<std::vector<uint8_t>> settingData(std::string_view key) override;
  /// An empty buffer is stored as an empty value, which differs from deleting the key.
  void setSettingData(const std::optional<std::vector<uint8_t>>& data,
                      std::string_view key) override;
  std::vector<std::string> settingKeys(std::string_view prefix) override;

  // SchemaVersioned.
  int64_t schemaVersion() override;
  std::vector<AppliedMigration> appliedMigrations() override;

  // StoreLifecycle.
  /// Closes the connection, then releases the data folder's lock, and removes a read-only copy's
  /// scratch folder (failures ignored). Never fails; a second call does nothing. Waits for an
  /// operation under way to finish.
  void close() noexcept override;

  // FolderStore.
  /// One transaction. Listed paths are compared exactly (letter case counts); a repeated path
  /// takes its last occurrence's fields and its first occurrence's place. Stored folders keep
  /// their cursors and counters, and a user-chosen role stays (only the server's role follows
  /// the listing). A non-empty listing removes every stored folder it does not name, with its
  /// messages, their search rows, the outbox items not in flight aimed at it or its messages, the
  /// drafts' references to its messages, and threads left empty; items in flight stay. The order
  /// of `removed` is not defined.
  FolderReconcileResult reconcileFolders(const AccountID& accountID,
                                         const std::vector<FolderUpsert>& listed) override;
  std::vector<FolderRecord> folders(const AccountID& accountID) override;
  std::optional<FolderRecord> folder(const FolderID& id) override;
  void updateCursor(const FolderSyncCursor& cursor, const FolderID& folderID) override;
  void markFlagsToReadAgain(const FolderID& folderID) override;
  /// One transaction. Messages with a server UID go (with search rows, drafts' references to them
  /// and threads left empty); rows without a UID (local moves not yet on the server) stay. The
  /// cursor keeps only the new UIDVALIDITY; outbox items aimed at the folder stay, without their
  /// UIDs; the folder is recounted.
  void resetFolder(const FolderID& folderID, UIDValidity newUIDValidity) override;
  void setRole(FolderRole role, const FolderID& folderID) override;
  void clearRoleOverride(const FolderID& folderID) override;
  /// Recounts the counters of every folder of every account.
  void repairCounters();

  // MessageStore: synchronisation writes (each one transaction).
  std::vector<MessageUpsertResult>
  upsertMessages(const std::vector<MessageIndexFields>& summaries) override;
  std::vector<MessageID>
  applyServerFlags(const FolderID& folderID,
                   const std::vector<IMAPFlagDelta::Update>& updates) override;
  /// UIDs without a row are skipped. Each removed message takes its search row, its outbox items
  /// not in flight and its drafts' source links with it; empty threads go, the folder is recounted.
  std::vector<MessageID> removeMessages(const FolderID& folderID,
                                        const std::vector<IMAPUID>& uids) override;
  void removeMessages(const std::vector<MessageID>& ids) override;
  ServerChangesApplied applyServerChanges(const FolderID& folderID,
                                          const std::vector<IMAPFlagDelta::Update>& updates,
                                          const std::vector<IMAPUID>& vanished) override;
  /// Spares rows without UID, rows pending a move or deletion, rows at or after the cutoff (by
  /// arrival date, else date) and rows a queued or in-flight outbox item targets.
  std::vector<MessageID> pruneMessages(const AccountID& accountID, Date before) override;
  std::vector<LocalUIDEntry> localEntries(const FolderID& folderID,
                                          const std::optional<IMAPUID>& uidAtLeast) override;
  /// Limit raised to at least 1, offset to at least 0; newest first.
  std::vector<MessageID> messagesMissingBody(const FolderID& folderID, int64_t limit,
                                             int64_t offset) override;
  int64_t localServerCount(const FolderID& folderID) override;
  bool holdsMovedInRows(const FolderID& folderID) override;

  // MessageStore: reads.
  std::optional<StoredMessage> message(const MessageID& id) override;
  std::vector<StoredMessage> messages(const std::vector<MessageID>& ids) override;
  std::vector<StoredMessage> messages(const AccountID& accountID,
                                      const InternetMessageID& internetMessageID) override;
  MessageListPage list(const MessageQuery& query) override;
  std::vector<StoredMessage> thread(const ThreadID& id) override;

  // MessageStore: local changes (each one transaction).
  std::vector<MessageID> applyLocalFlags(const std::vector<MessageID>& ids, FlagOperation operation,
                                         const MessageFlags& flags) override;
  void relocate(const std::vector<MessageID>& ids, const FolderID& to) override;
  void markPendingDelete(const std::vector<MessageID>& ids) override;
  void bindServerLocation(const MessageID& id, const FolderID& folder,
                          const std::optional<IMAPUID>& uid) override;
  void revertLocalChange(const MessageID& id, const FolderID& folder,
                         const std::optional<IMAPUID>& uid) override;
  bool bindMovedMessage(const MessageID& id, const FolderID& folder,
                        const std::optional<IMAPUID>& uid) override;
  std::optional<MessageID> takeCopyListedAfterReset(const OutboxItemID& item,
                                                    const IMAPUID& uid) override;

  // AtomicMutating.
  /// The local change and every enqueue in one transaction (joined when one is open): on any
  /// failure nothing of the call remains.
  LocalMutationOutcome mutateLocally(const AccountID& accountID, const LocalMutation& mutation,
                                     const std::vector<OutboxOperation>& operations, Date notBefore,
                                     Date now,
                                     const std::vector<OutboxItemID>& withdrawing = {}) override;
  /// The draft row and the enqueue in one transaction (joined when one is open).
  std::optional<OutboxItem> saveDraftQueuingUpload(const DraftRecord& draft, Date notBefore,
                                                   Date now) override;

  // BodyStore.
  void saveBody(const StoredBody& body) override;
  std::optional<StoredBody> body(const MessageID& messageID) override;
  std::vector<CachedHTMLBody> cachedHTMLBodies(int64_t limit) override;
  int64_t evictBodies(const BodyEvictionPolicy& policy) override;
  int64_t bodyBytes() override;
  void saveAttachments(const std::vector<AttachmentInfo>& attachments,
                       const MessageID& messageID) override;
  std::vector<AttachmentInfo> attachments(const MessageID& messageID) override;
  std::map<ThreadID, std::vector<AttachmentInfo>> nonInlineAttachmentsByThread() override;
  void setAttachmentCachedPath(const std::optional<std::string>& path, const PartID& partID,
                               const MessageID& messageID) override;
  void touchBodies(const std::vector<MessageID>& messageIDs, Date at) override;
  void clearAttachmentCachedPath(const std::string& path) override;
  int64_t evictableBodyBytes() override;

  // SearchIndex.
  std::vector<SearchHit> search(const SearchQuery& query) override;

  // BulkWriting (each call one transaction at the connection's "synchronous = NORMAL": a commit
  // survives the program's crash at once and a power loss from the next checkpoint on; what a
  // crash loses is a whole chunk that the next sync fetches again).
  std::vector<MessageUpsertResult>
  storeSummaries(const std::vector<SummaryToStore>& summaries) override;
  std::vector<MessageUpsertResult>
  storeSummariesSearchLater(const std::vector<SummaryToStore>& summaries) override;
  bool writeAwaitingSearchRows(std::size_t limit) override;
  std::vector<MessageID> storeFetchedBodies(const std::vector<FetchedBodyToStore>& bodies) override;

  // OutboxStore.
  std::optional<OutboxItem> enqueue(const AccountID& accountID, const OutboxOperation& operation,
                                    Date notBefore, Date now) override;
  /// Due items whose payload does not decode are left out, logged and parked as failed (storage/
  /// corrupted), so they no longer hold up younger items on their target; in the read-only copy
  /// mode they are only left out. A parking write that fails (the database busy past the time-out)
  /// is logged and does not fail the call: the readable due items are returned and the damaged
  /// ones, still queued, are parked by a later call.
  std::vector<OutboxItem> dueItems(const std::optional<AccountID>& accountID, Date now,
                                   int64_t limit) override;
  /// Rows whose payload does not decode are left out and logged; undecodableOutboxItemIDs names
  /// them.
  std::vector<OutboxItem> items(const std::optional<AccountID>& accountID) override;
  std::vector<OutboxItem> itemsWithIDs(const std::vector<OutboxItemID>& ids) override;
  bool markInFlight(const OutboxItemID& id) override;
  using OutboxStore::recordProgress;
  /// Committed durably (synchronous FULL for this transaction alone): a send's committing marker
  /// must survive a power loss, or a restart could submit the message twice. Throws storage/other
  /// "durable write inside an open transaction" when reached inside another write's body.
  bool recordProgress(const OutboxItemID& id, const MailError& marker,
                      const std::optional<SendPhase>& sendPhase) override;
  void complete(const OutboxItemID& id) override;
  using OutboxStore::fail;
  /// With a phase (a send's accepted or delivered marker) committed durably as recordProgress.
  void fail(const OutboxItemID& id, const MailError& error, const std::optional<Date>& retryAt,
            bool countsAttempt, const std::optional<SendPhase>& sendPhase) override;
  bool releaseHold(const OutboxItemID& id) override;
  /// Due at the store clock's now at the latest.
  int64_t resumeSignInHolds(const AccountID& accountID) override;
  int64_t bringForward(const std::vector<OutboxItemID>& ids, Date now) override;
  void release(const OutboxItemID& id, Date notBefore) override;
  bool cancel(const OutboxItemID& id) override;
  bool withdrawInto(const OutboxItemID& withdrawn, const OutboxItemID& later,
                    const OutboxOperation& operation) override;
  OutboxHandOver handOver(const OutboxItemID& withdrawn,
                          const std::vector<OutboxItemID>& withdrawing) override;
  void retry(const OutboxItemID& id, Date now) override;
  /// Does nothing (and succeeds) in the read-only copy mode.
  void recoverInFlight() override;
  /// The ids of the account's outbox rows (all for none) whose payload does not decode, by
  /// creation time, so they can be shown and cancelled.
  std::vector<OutboxItemID> undecodableOutboxItemIDs(const std::optional<AccountID>& accountID);

  // DraftStore.
  /// Throws storage/notFound "account not found" for an account without a row, storage/other
  /// "encode failed" when the message has no JSON form; nothing is written then.
  void saveDraft(const DraftRecord& draft) override;
  /// Throws storage/corrupted "stored value is not decodable as OutgoingMessage" for a damaged row.
  std::optional<DraftRecord> draft(const DraftID& id) override;
  /// Newest first, equal times by id. Damaged rows are left out and logged;
  /// undecodableDraftIDs names them.
  std::vector<DraftRecord> drafts(const std::optional<AccountID>& accountID) override;
  /// Outbox items naming the draft stay.
  void deleteDraft(const DraftID& id) override;
  /// The ids of the drafts (of the account, or all for none) whose stored message does not
  /// decode, in `drafts` order, so that they can be shown and deleted instead of vanishing.
  std::vector<DraftID> undecodableDraftIDs(const std::optional<AccountID>& accountID);

  /// Runs body under the store's mutex with no transaction around it: the cancellation check,
  /// then the closed check, then body; whatever body throws leaves as a MailError
  /// (StorageErrors::normalize). body takes the connection, and may take a DeferredStoreLog as
  /// well: what it logs there is written after the mutex is released, whether body returned or
  /// threw. For the store's own operations and their tests.
  template <class Body> StoreBodyResult<Body> read(Body&& body) {
    DeferredStoreLog log; // declared before the mutex is taken, so written after it is released
    return mutex_.isolated([&](const ActorMutex::Held& held) {
      return runChecked([&] { return runBody(body, handleLocked(held), log); });
    });
  }

  /// As read, with body inside one "BEGIN IMMEDIATE" transaction: committed when body returns,
  /// rolled back when body or the commit fails. Nested writes join the open transaction through
  /// SQLiteDatabase::inTransaction. Cancellation is checked once, before the transaction; a
  /// cancellation that arrives while body runs does not interrupt it.
  template <class Body> StoreBodyResult<Body> write(Body&& body) {
    DeferredStoreLog log;
    return mutex_.isolated([&](const ActorMutex::Held& held) {
      return runChecked([&] {
        SQLiteDatabase& db = handleLocked(held);
        return db.inTransaction([&] { return runBody(body, db, log); });
      });
    });
  }

  /// As write, but the commit reaches the disk before this returns although the connection runs
  /// at "synchronous = NORMAL" (see SQLiteDatabase::inDurableTransaction). Reached from inside
  /// another write's body it throws storage/other "durable write inside an open transaction" and
  /// runs nothing. For the few writes that must survive a power loss.
  template <class Body> StoreBodyResult<Body> writeDurably(Body&& body) {
    DeferredStoreLog log;
    return mutex_.isolated([&](const ActorMutex::Held& held) {
      return runChecked([&] {
        SQLiteDatabase& db = handleLocked(held);
        return db.inDurableTransaction([&] { return runBody(body, db, log); });
      });
    });
  }

private:
  SQLiteMailStore(OpenedStoreDatabase opened, std::shared_ptr<StoreFileSystem> files, Now now);

  template <class Body>
  static StoreBodyResult<Body> runBody(Body& body, SQLiteDatabase& db, DeferredStoreLog& log) {
    if constexpr (std::is_invocable_v<Body&, SQLiteDatabase&, DeferredStoreLog&>)
      return body(db, log);
    else
      return body(db);
  }

  template <class Body> static std::invoke_result_t<Body&> runChecked(Body&& body) {
    try {
      checkCancellation();
      return body();
    } catch (...) {
      throw StorageErrors::normalize(std::current_exception());
    }
  }

  /// The open connection; throws storage/ioError "store is closed" when there is none.
  SQLiteDatabase& handleLocked(const ActorMutex::Held& held);

  ActorMutex mutex_;
  // Before the connection, so that it is released after the connection is closed.
  DataFolderLock folderLock_;
  std::unique_ptr<SQLiteDatabase> db_;
  const bool isReadOnly_;
  std::optional<std::filesystem::path> scratchDir_;
  std::shared_ptr<StoreFileSystem> files_;
  Now now_;
};

} // namespace zarodido
