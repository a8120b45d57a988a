#include "Storage/StorageErrors.h"
#include "Storage/LocalChanges.h"

#include "Contracts/MailError.h"
#include "Storage/OutboxQueue.h"
#include "Storage/OutboxReferenceUpkeep.h"
#include "Storage/OutboxRows.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"
#include "Storage/StorageFolders.h"
#include "Storage/Threading.h"
#include "Support/Concurrency/Cancellation.h"

#include <set>
#include <string>

namespace zarodido::LocalChanges {

namespace {

std::optional<AccountID> localFolderAccount(SQLiteDatabase& db, const FolderID& folder) {
  return db.queryOne("SELECT account_id FROM folders WHERE id = ?", {folder},
                     [](const SQLRow& row) { return AccountID(row.text(0)); });
}

/// The row at the server place that a bind takes over.
struct LocalDuplicate {
  MessageID id;
  ThreadID thread;
  int64_t flagsSystem = 0;
  std::string flagsKeywords;
  std::optional<int64_t> modSeq;
};

/// Drops the row D for R, which stands for the same message: D's body and attachments pass to R
/// where R has none, D's references and rows go.
void dropFoldedRow(SQLiteDatabase& db, const MessageID& r, const MessageID& d) {
  db.run("UPDATE bodies SET message_id = ? WHERE message_id = ? AND NOT EXISTS (SELECT 1 FROM "
         "bodies WHERE message_id = ?)",
         {r, d, r});
  db.run("UPDATE OR IGNORE attachments SET message_id = ? WHERE message_id = ?", {r, d});
  if (db.exists("SELECT 1 FROM bodies WHERE message_id = ?", {r})) {
    db.run("UPDATE messages SET body_state = (SELECT body_state FROM messages WHERE id = ?) "
           "WHERE id = ? AND body_state = 'notFetched'",
           {d, r});
  }
  OutboxReferenceUpkeep::purgeReferences(db, MessageRowScope::message(d), false);
  db.run("DELETE FROM message_search WHERE rowid = ?", {d});
  db.run("DELETE FROM messages WHERE id = ?", {d});
}

/// Folds the duplicate D into R: D's body and attachments pass to R where R has none, D's
/// references and rows go, and R takes D's flags, mod-sequence and thread.
void localFoldDuplicate(SQLiteDatabase& db, const MessageID& r, const LocalDuplicate& d) {
  dropFoldedRow(db, r, d.id);
  db.run("UPDATE messages SET flags_system = ?, flags_keywords = ?, mod_seq = ?, thread_id = ? "
         "WHERE id = ?",
         {d.flagsSystem, d.flagsKeywords, d.modSeq, d.thread, r});
}

} // namespace

std::vector<MessageID> applyLocalFlagsSync(SQLiteDatabase& db, const std::vector<MessageID>& ids,
                                           FlagOperation operation, const MessageFlags& flags) {
  struct Stored {
    MessageFlags flags;
    FolderID folder;
  };
  std::vector<MessageID> changed;
  std::set<FolderID> folders;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    StorageErrors::checkBatchCancellation(i);
    const MessageID& id = ids[i];
    const std::optional<Stored> stored =
        db.queryOne("SELECT flags_system, flags_keywords, folder_id FROM messages WHERE id = ?",
                    {id}, [](const SQLRow& row) {
                      return Stored{MessageFlags(MessageFlags::System(row.int_(0)),
                                                 StorageCodec::stringSet(row.text(1))),
                                    FolderID(row.int_(2))};
                    });
    if (!stored)
      continue;
    const MessageFlags next = stored->flags.applying(operation, flags);
    if (next == stored->flags)
      continue;
    const std::vector<std::string> keywords(next.keywords.begin(), next.keywords.end());
    db.run("UPDATE messages SET flags_system = ?, flags_keywords = ? WHERE id = ?",
           {next.system.rawValue, StorageCodec::encodeString(keywords), id});
    changed.push_back(id);
    folders.insert(stored->folder);
  }
  if (!folders.empty())
    StorageFolders::refreshCounters(db, folders);
  return changed;
}

std::vector<MessageID> relocateSync(SQLiteDatabase& db, const std::vector<MessageID>& ids,
                                    const FolderID& destination) {
  const std::optional<AccountID> account = localFolderAccount(db, destination);
  if (!account)
    throw MailError::storage(StorageFailureKind::notFound, "destination folder not found");
  struct Located {
    FolderID folder;
    AccountID account;
  };
  std::set<FolderID> folders{destination};
  std::vector<MessageID> moved;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    StorageErrors::checkBatchCancellation(i);
    const MessageID& id = ids[i];
    const std::optional<Located> located = db.queryOne(
        "SELECT folder_id, account_id FROM messages WHERE id = ?", {id}, [](const SQLRow& row) {
          return Located{FolderID(row.int_(0)), AccountID(row.text(1))};
        });
    if (!located)
      continue;
    if (located->account != *account)
      throw MailError::storage(StorageFailureKind::constraintViolation,
                               "cannot move across accounts");
    db.run(
        "UPDATE messages SET folder_id = ?, uid = NULL, local_state = 'pendingMove' WHERE id = ?",
        {destination, id});
    folders.insert(located->folder);
    moved.push_back(id);
  }
  StorageFolders::refreshCounters(db, folders);
  return moved;
}

std::vector<MessageID> markPendingDeleteSync(SQLiteDatabase& db,
                                             const std::vector<MessageID>& ids) {
  std::set<FolderID> folders;
  std::vector<MessageID> marked;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    StorageErrors::checkBatchCancellation(i);
    const MessageID& id = ids[i];
    const std::optional<FolderID> folder =
        db.queryOne("SELECT folder_id FROM messages WHERE id = ?", {id},
                    [](const SQLRow& row) { return FolderID(row.int_(0)); });
    if (!folder)
      continue;
    db.run("UPDATE messages SET local_state = 'pendingDelete' WHERE id = ?", {id});
    folders.insert(*folder);
    marked.push_back(id);
  }
  if (!folders.empty())
    StorageFolders::refreshCounters(db, folders);
  return marked;
}

void bindServerLocationSync(SQLiteDatabase& db, const MessageID& id, const FolderID& folder,
                            const std::optional<IMAPUID>& uid) {
  struct Bound {
    FolderID folder;
    AccountID account;
    ThreadID thread;
  };
  const std::optional<Bound> bound = db.queryOne(
      "SELECT folder_id, account_id, thread_id FROM messages WHERE id = ?", {id},
      [](const SQLRow& row) {
        return Bound{FolderID(row.int_(0)), AccountID(row.text(1)), ThreadID(row.int_(2))};
      });
  if (!bound)
    throw MailError::storage(StorageFailureKind::notFound, "message not found");
  const std::optional<AccountID> folderAccount = localFolderAccount(db, folder);
  if (!folderAccount)
    throw MailError::storage(StorageFailureKind::notFound, "folder not found");
  if (*folderAccount != bound->account)
    throw MailError::storage(StorageFailureKind::constraintViolation,
                             "folder belongs to another account");

  std::optional<LocalDuplicate> duplicate;
  if (uid) {
    duplicate = db.queryOne("SELECT id, thread_id, flags_system, flags_keywords, mod_seq FROM "
                            "messages WHERE folder_id = ? AND uid = ? AND id != ?",
                            {folder, *uid, id}, [](const SQLRow& row) {
                              return LocalDuplicate{MessageID(row.int_(0)), ThreadID(row.int_(1)),
                                                    row.int_(2), row.text(3), row.optInt(4)};
                            });
    if (duplicate)
      localFoldDuplicate(db, id, *duplicate);
  }

  db.run("UPDATE messages SET folder_id = ?, uid = ?, local_state = 'synced' WHERE id = ?",
         {folder, uid, id});

  if (duplicate && duplicate->thread != bound->thread &&
      !db.exists("SELECT 1 FROM messages WHERE thread_id = ?", {bound->thread})) {
    db.run("UPDATE thread_redirects SET new_id = ? WHERE new_id = ?",
           {duplicate->thread, bound->thread});
    db.run("INSERT OR REPLACE INTO thread_redirects(old_id, new_id, account_id) VALUES (?, ?, ?)",
           {bound->thread, duplicate->thread, bound->account});
    db.run("DELETE FROM threads WHERE id = ?", {bound->thread});
  }

  StorageFolders::refreshCounters(db, {bound->folder, folder});
}

namespace {

/// Each move or delete of the message still to be made that starts in `folder` without a UID
/// takes `uid`, one in flight too.
void giveUIDToMovesFrom(SQLiteDatabase& db, const AccountID& account, const MessageID& id,
                        const FolderID& folder, const IMAPUID& uid) {
  for (const DecodedOutboxRow& row : OutboxQueue::pendingMoves(db, account, id)) {
    const auto* move = row.item.operation.as<OutboxOperation::Move>();
    const auto* deletion = row.item.operation.as<OutboxOperation::Delete>();
    if (!move && !deletion)
      continue;
    OutboxMessageRef target = move ? move->target : deletion->target;
    if (target.folderID != folder || target.uid)
      continue;
    target.uid = uid;
    OutboxRows::rewritePayload(db, row.item.id,
                               move ? OutboxOperation::move(target, move->destination)
                                    : OutboxOperation::delete_(target, deletion->forGood));
  }
}

/// A row of a folder bound to a server copy.
struct ListedCopy {
  MessageID id;
  IMAPUID uid;
  /// Whether it has no local change of its own.
  bool synced = false;
};

/// The rows of the account's `folder` bound to a server copy that carry the Message-ID key, but
/// `except`: two at most, two telling that nothing says which copy is the message's.
std::vector<ListedCopy> copiesListedWithKey(SQLiteDatabase& db, const AccountID& account,
                                            const FolderID& folder, const std::string& key,
                                            const MessageID& except) {
  return db.query("SELECT id, uid, local_state = 'synced' FROM messages WHERE folder_id = ? AND "
                  "account_id = ? AND uid IS NOT NULL AND id != ? AND message_id_key = ? LIMIT 2",
                  {folder, account, except, key}, [](const SQLRow& row) {
                    return ListedCopy{MessageID(row.int_(0)),
                                      IMAPUID(static_cast<uint32_t>(row.int_(1))),
                                      row.int_(2) != 0};
                  });
}

/// The one row `copies` holds, where no outbox item names it: a row another change is queued
/// for is that change's message.
std::optional<ListedCopy> oneUnclaimedCopy(SQLiteDatabase& db,
                                           const std::vector<ListedCopy>& copies) {
  if (copies.size() != 1 ||
      db.exists("SELECT 1 FROM outbox WHERE target_message_id = ?", {copies.front().id}))
    return std::nullopt;
  return copies.front();
}

} // namespace

std::optional<MessageID> takeCopyListedAfterResetSync(SQLiteDatabase& db, const OutboxItemID& item,
                                                      const IMAPUID& uid) {
  const std::optional<DecodedOutboxRow> row = db.queryOne(
      std::string("SELECT ") + OutboxRows::columnList +
          " FROM outbox WHERE id = ? AND kind IN ('move', 'delete') AND state IN ('queued', "
          "'inFlight')",
      {item}, [](const SQLRow& row) { return OutboxRows::decode(row); });
  if (!row)
    return std::nullopt;
  const OutboxOperation& operation = row->item.operation;
  const OutboxMessageRef& target = operation.as<OutboxOperation::Move>()
                                       ? operation.as<OutboxOperation::Move>()->target
                                       : operation.as<OutboxOperation::Delete>()->target;
  if (!target.clearedByReset())
    return std::nullopt;
  const AccountID& account = row->item.accountID;
  // The message's own row: moved away (or into the Trash). One that went with the reset, where it
  // waited in the folder for its delete for good, leaves nothing to tell the copy listed anew from
  // another message sharing the Message-ID (one another client put there after removing this
  // one): that copy is not taken, so that a delete for good never removes another message.
  struct Own {
    std::optional<std::string> key;
  };
  const std::optional<Own> own = db.queryOne(
      "SELECT message_id_key FROM messages WHERE id = ? AND account_id = ?",
      {target.messageID, account}, [](const SQLRow& row) { return Own{row.optText(0)}; });
  if (!own)
    return std::nullopt;
  const std::optional<std::string> key =
      target.internetMessageID ? std::optional(target.internetMessageID->normalizedKey()) : own->key;
  if (!key)
    return std::nullopt;
  const std::optional<ListedCopy> listed = oneUnclaimedCopy(
      db, copiesListedWithKey(db, account, target.folderID, *key, target.messageID));
  if (!listed || !listed->synced || listed->uid != uid)
    return std::nullopt;
  // The copy listed anew says of the message what the server said when the row was listed
  // before the reset; another message sharing the Message-ID says otherwise.
  if (!db.exists("SELECT 1 FROM messages m JOIN messages c ON c.id = ? WHERE m.id = ? AND "
                 "m.internal_date IS NOT NULL AND c.internal_date = m.internal_date AND "
                 "c.size = m.size AND c.subject = m.subject AND c.date = m.date",
                 {listed->id, target.messageID}))
    return std::nullopt;
  dropFoldedRow(db, target.messageID, listed->id);
  giveUIDToMovesFrom(db, account, target.messageID, target.folderID, uid);
  Threading::pruneOrphanThreads(db, account);
  StorageFolders::refreshCounters(db, {target.folderID});
  return listed->id;
}

bool bindMovedSync(SQLiteDatabase& db, const MessageID& id, const FolderID& folder,
                   const std::optional<IMAPUID>& uid) {
  const std::optional<AccountID> account =
      db.queryOne("SELECT account_id FROM messages WHERE id = ?", {id},
                  [](const SQLRow& row) { return AccountID(row.text(0)); });
  if (!account)
    throw MailError::storage(StorageFailureKind::notFound, "message not found");
  // Each later move or delete that starts here without a UID takes it, one in flight too: in
  // flight behind this move, it is a discard's claim (the worker runs a message's changes one at
  // a time), and its withdrawal hands the message on from where it starts, as the moves queued
  // behind it are started from there while it is being withdrawn (see
  // OutboxQueue::oldestQueuedMove). Left without the UID, a move back cancelled there would bind
  // the row with none, and the message's next move would look for it by its Message-ID, where
  // copies it cannot tell apart drop the row and what was queued for it.
  if (uid)
    giveUIDToMovesFrom(db, *account, id, folder, *uid);
  const std::vector<DecodedOutboxRow> later = OutboxQueue::queuedItems(
      db, *account, id, {OutboxOperation::Kind::move, OutboxOperation::Kind::delete_});
  if (!later.empty())
    return false;
  bindServerLocationSync(db, id, folder, uid);
  return true;
}

void revertLocalChangeSync(SQLiteDatabase& db, const MessageID& id, const FolderID& folder,
                           const std::optional<IMAPUID>& uid) {
  bindServerLocationSync(db, id, folder, uid);
  // Put back with no UID where an earlier move or delete of the message still to be made put it
  // (one that starts elsewhere, queued or out): the server does not hold it there yet, and the
  // row is that act's local change, not a copy of the server's. Taken as synced, a discard of
  // that act would find the row settled and leave it there, and the source's copy would be
  // listed as a second row.
  if (!uid) {
    const std::optional<AccountID> account =
        db.queryOne("SELECT account_id FROM messages WHERE id = ?", {id},
                    [](const SQLRow& row) { return AccountID(row.text(0)); });
    for (const DecodedOutboxRow& row : OutboxQueue::pendingMoves(db, *account, id)) {
      const auto* move = row.item.operation.as<OutboxOperation::Move>();
      const auto* deletion = row.item.operation.as<OutboxOperation::Delete>();
      const bool putHere =
          move ? move->destination == folder && move->target.folderID != folder
          : deletion
              ? !deletion->forGood && deletion->target.folderID != folder &&
                    db.exists("SELECT 1 FROM folders WHERE id = ? AND role = 'trash'", {folder})
              : false;
      if (!putHere)
        continue;
      db.run("UPDATE messages SET local_state = 'pendingMove' WHERE id = ?", {id});
      return;
    }
    // Back where the server holds the message, in a folder renumbered while the row was away:
    // the folder's sync may have listed the message's copy meanwhile as a row of its own, which
    // is this row's copy (the change taken back never moved it). The row takes its UID, and the
    // message is listed once. Copies that cannot be told apart are left to the folder's sync.
    const std::optional<std::string> key =
        db.queryOne("SELECT message_id_key FROM messages WHERE id = ? AND message_id_key IS NOT "
                    "NULL",
                    {id}, [](const SQLRow& row) { return row.text(0); });
    if (!key)
      return;
    const std::optional<ListedCopy> listed =
        oneUnclaimedCopy(db, copiesListedWithKey(db, *account, folder, *key, id));
    if (!listed)
      return;
    bindServerLocationSync(db, id, folder, listed->uid);
    giveUIDToMovesFrom(db, *account, id, folder, listed->uid);
    return;
  }
  if (uid)
    db.run("UPDATE folders SET server_exists = server_exists + 1 WHERE id = ? AND "
           "server_exists IS NOT NULL",
           {folder});
}

} // namespace zarodido::LocalChanges
