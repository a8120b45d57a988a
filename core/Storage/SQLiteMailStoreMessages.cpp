// The store's message index: synchronisation writes, removal, index reads, lists and the local
// changes, each the matching free function run through the store's read or write routine.

#include "Storage/AtomicMutation.h"
#include "Storage/AwaitingSearchRows.h"
#include "Storage/BulkWrites.h"
#include "Storage/LocalChanges.h"
#include "Storage/MessageIndex.h"
#include "Storage/MessageList.h"
#include "Storage/MessageRemoval.h"
#include "Storage/SQLiteMailStore.h"

namespace zarodido {

// ---- Synchronisation writes --------------------------------------------------------------------

std::vector<MessageUpsertResult>
SQLiteMailStore::upsertMessages(const std::vector<MessageIndexFields>& summaries) {
  return write([&](SQLiteDatabase& db) { return MessageIndex::upsert(db, summaries); });
}

std::vector<MessageUpsertResult>
SQLiteMailStore::storeSummaries(const std::vector<SummaryToStore>& summaries) {
  return write([&](SQLiteDatabase& db) { return BulkWrites::storeSummaries(db, summaries); });
}

std::vector<MessageUpsertResult>
SQLiteMailStore::storeSummariesSearchLater(const std::vector<SummaryToStore>& summaries) {
  return write([&](SQLiteDatabase& db) {
    // A first sync's rows: the log is not copied back below its hard bound until their search
    // rows are written (the folder listed), so that the copy does not take processor and disk
    // from the rows going in.
    db.holdLogCopies(true);
    // The deferred mode leaves the search rows of new messages to writeAwaitingSearchRows, which
    // also ends the hold on log copies set above. A caller that uses this method has to go on to
    // call that one, or the hold stays in place.
    return BulkWrites::storeSummaries(db, summaries,
                                      StorageIndexer::DeferredRows::NewMessages::later);
  });
}

// Returns true while search rows are still waiting, so a caller repeats the call until it gets
// false. The limit is handed to each write, which lets a large backlog be worked off in several
// transactions with other operations between them.
bool SQLiteMailStore::writeAwaitingSearchRows(std::size_t limit) {
  // Every folder step of a sync asks: without a note, a read answers instead of a write
  // transaction. None left (or none ever): the log copier goes on.
  const bool awaiting = read([](SQLiteDatabase& db) {
    const bool any = AwaitingSearchRows::any(db);
    // The hold is lifted here too, because storeSummariesSearchLater sets it before storing
    // anything and may leave no search rows to wait for. Without this line the early return below
    // would keep the log held.
    if (!any) db.holdLogCopies(false);
    return any;
  });
  if (!awaiting) return false;
  return write([&](SQLiteDatabase& db) {
    // The answer comes from the write itself and not from the read above, as the state may have
    // changed between the two.
    const bool more = AwaitingSearchRows::write(db, limit);
    if (!more) db.holdLogCopies(false);
    return more;
  });
}

std::vector<MessageID>
SQLiteMailStore::applyServerFlags(const FolderID& folderID,
                                  const std::vector<IMAPFlagDelta::Update>& updates) {
  return write(
      [&](SQLiteDatabase& db) { return MessageIndex::applyServerFlags(db, folderID, updates); });
}

// Messages are named by their UIDs, which have a meaning only within the given folder. The ids of
// the removed rows are returned, so that the caller can follow up on them. The overload below
// takes the store's own ids, needs no folder and returns nothing.
std::vector<MessageID> SQLiteMailStore::removeMessages(const FolderID& folderID,
                                                       const std::vector<IMAPUID>& uids) {
  return write(
      [&](SQLiteDatabase& db) { return MessageRemoval::removeByUIDs(db, folderID, uids); });
}

void SQLiteMailStore::removeMessages(const std::vector<MessageID>& ids) {
  write([&](SQLiteDatabase& db) { MessageRemoval::deleteMessagesSync(db, ids); });
}

MessageStore::ServerChangesApplied
SQLiteMailStore::applyServerChanges(const FolderID& folderID,
                                    const std::vector<IMAPFlagDelta::Update>& updates,
                                    const std::vector<IMAPUID>& vanished) {
  // The write is skipped only when both lists are empty. If just one has entries, both functions
  // still run and the other receives an empty list.
  if (updates.empty() && vanished.empty()) return {};
  // Both kinds of change share one write, so other users of the store do not see the new flags
  // without the removals, and a failure in the second step does not leave the first one standing
  // alone.
  return write([&](SQLiteDatabase& db) {
    ServerChangesApplied applied;
    // Flags go first, while the rows still exist. A UID that is in both lists can therefore have
    // its flags changed and then be removed, and its message id may appear in both parts of the
    // result.
    applied.flagChanged = MessageIndex::applyServerFlags(db, folderID, updates);
    applied.removed = MessageRemoval::removeByUIDs(db, folderID, vanished);
    return applied;
  });
}

std::vector<MessageID> SQLiteMailStore::pruneMessages(const AccountID& accountID, Date before) {
  return write([&](SQLiteDatabase& db) { return MessageRemoval::prune(db, accountID, before); });
}

// ---- Index reads -------------------------------------------------------------------------------

std::vector<LocalUIDEntry> SQLiteMailStore::localEntries(const FolderID& folderID,
                                                         const std::optional<IMAPUID>& uidAtLeast) {
  return read(
      [&](SQLiteDatabase& db) { return MessageRemoval::localEntries(db, folderID, uidAtLeast); });
}

std::vector<MessageID> SQLiteMailStore::messagesMissingBody(const FolderID& folderID, int64_t limit,
                                                            int64_t offset) {
  return read([&](SQLiteDatabase& db) {
    return MessageRemoval::messagesMissingBody(db, folderID, limit, offset);
  });
}

int64_t SQLiteMailStore::localServerCount(const FolderID& folderID) {
  return read([&](SQLiteDatabase& db) { return MessageRemoval::localServerCount(db, folderID); });
}

bool SQLiteMailStore::holdsMovedInRows(const FolderID& folderID) {
  return read([&](SQLiteDatabase& db) {
    // The lookup needs no count and can stop at the first match. It tests the folder the row is in
    // now, so a pending move counts for its destination and not for the folder it left.
    return db.exists("SELECT 1 FROM messages WHERE folder_id = ? AND local_state = 'pendingMove'",
                     {folderID});
  });
}

// ---- Reads and lists ---------------------------------------------------------------------------

std::optional<StoredMessage> SQLiteMailStore::message(const MessageID& id) {
  return read([&](SQLiteDatabase& db) { return MessageList::message(db, id); });
}

std::vector<StoredMessage> SQLiteMailStore::messages(const std::vector<MessageID>& ids) {
  return read([&](SQLiteDatabase& db) { return MessageList::messages(db, ids); });
}

// The answer is a list because an Internet message ID is not unique in an account: copies of one
// message in several folders carry the same one.
std::vector<StoredMessage> SQLiteMailStore::messages(const AccountID& accountID,
                                                     const InternetMessageID& internetMessageID) {
  return read(
      [&](SQLiteDatabase& db) { return MessageList::messages(db, accountID, internetMessageID); });
}

MessageListPage SQLiteMailStore::list(const MessageQuery& query) {
  return read([&](SQLiteDatabase& db) { return MessageList::list(db, query); });
}

std::vector<StoredMessage> SQLiteMailStore::thread(const ThreadID& id) {
  return read([&](SQLiteDatabase& db) { return MessageList::thread(db, id); });
}

// ---- Local changes -----------------------------------------------------------------------------

std::vector<MessageID> SQLiteMailStore::applyLocalFlags(const std::vector<MessageID>& ids,
                                                        FlagOperation operation,
                                                        const MessageFlags& flags) {
  // The ids returned come from the change itself and need not match the ids passed in, so
  // follow-up work should use the result.
  return write([&](SQLiteDatabase& db) {
    return LocalChanges::applyLocalFlagsSync(db, ids, operation, flags);
  });
}

void SQLiteMailStore::relocate(const std::vector<MessageID>& ids, const FolderID& to) {
  write([&](SQLiteDatabase& db) { LocalChanges::relocateSync(db, ids, to); });
}

void SQLiteMailStore::markPendingDelete(const std::vector<MessageID>& ids) {
  write([&](SQLiteDatabase& db) { LocalChanges::markPendingDeleteSync(db, ids); });
}

// The UID is optional, since a server does not always tell which UID a message got in its new
// folder. An empty one is passed on as it is.
void SQLiteMailStore::bindServerLocation(const MessageID& id, const FolderID& folder,
                                         const std::optional<IMAPUID>& uid) {
  write([&](SQLiteDatabase& db) { LocalChanges::bindServerLocationSync(db, id, folder, uid); });
}

// Takes the folder and UID to go back to from the caller, so these must be noted before the local
// change is made.
void SQLiteMailStore::revertLocalChange(const MessageID& id, const FolderID& folder,
                                        const std::optional<IMAPUID>& uid) {
  write([&](SQLiteDatabase& db) { LocalChanges::revertLocalChangeSync(db, id, folder, uid); });
}

// Takes the same arguments as bindServerLocation but reports a result, which the caller should
// check before it treats the message as bound.
bool SQLiteMailStore::bindMovedMessage(const MessageID& id, const FolderID& folder,
                                       const std::optional<IMAPUID>& uid) {
  return write(
      [&](SQLiteDatabase& db) { return LocalChanges::bindMovedSync(db, id, folder, uid); });
}

// Starts from an outbox item instead of a message id. The result may be empty, and callers have to
// handle that case.
std::optional<MessageID> SQLiteMailStore::takeCopyListedAfterReset(const OutboxItemID& item,
                                                                   const IMAPUID& uid) {
  return write([&](SQLiteDatabase& db) {
    return LocalChanges::takeCopyListedAfterResetSync(db, item, uid);
  });
}

// ---- Atomic local mutations --------------------------------------------------------------------

LocalMutationOutcome SQLiteMailStore::mutateLocally(const AccountID& accountID,
                                                    const LocalMutation& mutation,
                                                    const std::vector<OutboxOperation>& operations,
                                                    Date notBefore, Date now,
                                                    const std::vector<OutboxItemID>& withdrawing) {
  // The local change, the new outbox operations and the withdrawal of earlier items go into a
  // single write. Split into several, a failure between them could leave a message changed locally
  // with nothing queued to tell the server, or an operation queued for a change that was not
  // stored. Both times come from the caller, so one moment can be used for the whole mutation.
  return write([&](SQLiteDatabase& db) {
    return AtomicMutation::apply(db, accountID, mutation, operations, notBefore, now, withdrawing);
  });
}

} // namespace zarodido
