#include "Storage/StorageErrors.h"
#include "Storage/MessageRemoval.h"

#include "Contracts/MailError.h"
#include "Storage/ConnectionMirrors.h"
#include "Storage/OutboxReferenceUpkeep.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"
#include "Storage/StorageFolders.h"
#include "Storage/Threading.h"
#include "Support/Concurrency/Cancellation.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>

namespace zarodido {

namespace {

IMAPUID clampedUID(int64_t value) {
  const int64_t limit = std::numeric_limits<uint32_t>::max();
  return IMAPUID(static_cast<uint32_t>(std::clamp<int64_t>(value, 0, limit)));
}

} // namespace

namespace MessageRemoval {

std::vector<MessageID> deleteMessagesSync(SQLiteDatabase& db, const std::vector<MessageID>& ids) {
  std::set<FolderID> folders;
  std::set<ThreadID> threads;
  std::vector<MessageID> removed;
  removed.reserve(ids.size());
  // The search rows go in one statement after the loop: each statement that writes the full-text
  // index makes it flush what it holds as a segment of its own, so a row at a time would write
  // (and later merge) one segment per message.
  std::string searchRows = "[";
  for (std::size_t position = 0; position < ids.size(); ++position) {
    StorageErrors::checkBatchCancellation(position);
    const MessageID id = ids[position];
    struct Place {
      FolderID folder;
      ThreadID thread;
    };
    const std::optional<Place> place = db.queryOne(
        "SELECT folder_id, thread_id FROM messages WHERE id = ?", {id}, [](const SQLRow& row) {
          return Place{FolderID(row.int_(0)), ThreadID(row.int_(1))};
        });
    if (!place)
      continue;
    folders.insert(place->folder);
    threads.insert(place->thread);
    OutboxReferenceUpkeep::purgeReferences(db, MessageRowScope::message(id), false);
    db.run("DELETE FROM messages WHERE id = ?", {id});
    searchRows += (removed.empty() ? "" : ",") + std::to_string(id.rawValue());
    removed.push_back(id);
  }
  if (!removed.empty())
    db.run("DELETE FROM message_search WHERE rowid IN (SELECT value FROM json_each(?))",
           {searchRows + "]"});
  if (!threads.empty())
    Threading::pruneThreadsIfEmpty(db, threads);
  if (!folders.empty())
    StorageFolders::refreshCounters(db, folders);
  return removed;
}

std::vector<MessageID> removeByUIDs(SQLiteDatabase& db, const FolderID& folderID,
                                    const std::vector<IMAPUID>& uids) {
  std::vector<MessageID> found;
  found.reserve(uids.size());
  for (std::size_t position = 0; position < uids.size(); ++position) {
    StorageErrors::checkBatchCancellation(position);
    const std::optional<int64_t> id = db.scalarInt(
        "SELECT id FROM messages WHERE folder_id = ? AND uid = ?", {folderID, uids[position]});
    if (id)
      found.emplace_back(*id);
  }
  return deleteMessagesSync(db, found);
}

std::vector<MessageID> prune(SQLiteDatabase& db, const AccountID& accountID, Date before) {
  const std::vector<MessageID> ids =
      db.query("SELECT m.id FROM messages m WHERE m.account_id = ? AND m.uid IS NOT NULL AND "
               "m.local_state = 'synced' AND COALESCE(m.internal_date, m.date) < ? AND NOT EXISTS "
               "(SELECT 1 FROM outbox o WHERE o.target_message_id = m.id AND o.state IN ('queued', "
               "'inFlight')) ORDER BY m.id",
               {accountID, before}, [](const SQLRow& row) { return MessageID(row.int_(0)); });
  return deleteMessagesSync(db, ids);
}

std::vector<LocalUIDEntry> localEntries(SQLiteDatabase& db, const FolderID& folderID,
                                        const std::optional<IMAPUID>& uidAtLeast) {
  const IMAPUID lowest = uidAtLeast.value_or(IMAPUID(0));
  return db.query(
      "SELECT id, uid, flags_system, flags_keywords, mod_seq FROM messages WHERE folder_id = ? "
      "AND uid IS NOT NULL AND uid >= ? ORDER BY uid",
      {folderID, lowest}, [](const SQLRow& row) {
        LocalUIDEntry entry{MessageID(row.int_(0)), clampedUID(row.int_(1)), MessageFlags{},
                            std::nullopt};
        entry.flags.system = MessageFlags::System(row.int_(2));
        entry.flags.keywords = StorageCodec::stringSet(row.text(3));
        if (const std::optional<int64_t> modSeq = row.optInt(4))
          entry.modSeq = ModSeq(static_cast<uint64_t>(std::max<int64_t>(*modSeq, 0)));
        return entry;
      });
}

std::vector<MessageID> messagesMissingBody(SQLiteDatabase& db, const FolderID& folderID,
                                           int64_t limit, int64_t offset) {
  limit = std::max<int64_t>(limit, 1);
  offset = std::max<int64_t>(offset, 0);
  if (auto mirrored = ConnectionMirrors::messagesMissingBody(db, folderID, limit, offset))
    return std::move(*mirrored);
  return db.query("SELECT id FROM messages WHERE folder_id = ? AND body_state = 'notFetched' AND "
                  "uid IS NOT NULL AND local_state = 'synced' ORDER BY date DESC, id DESC "
                  "LIMIT ? OFFSET ?",
                  {folderID, limit, offset}, [](const SQLRow& row) { return MessageID(row.int_(0)); });
}

int64_t localServerCount(SQLiteDatabase& db, const FolderID& folderID) {
  // The rows with a UID, less those of them not synced. The first count reads only the UID index
  // (which holds exactly the rows with a UID); the second reads the few rows the state index
  // finds on either side of 'synced'. Counting the synced rows with a UID directly reads every
  // row of the folder from the table, one look-up each.
  return db
      .scalarInt("SELECT (SELECT COUNT(*) FROM messages WHERE folder_id = ?1 AND uid IS NOT NULL) "
                 "- (SELECT COUNT(*) FROM messages WHERE folder_id = ?1 AND (local_state < "
                 "'synced' OR local_state > 'synced') AND +uid IS NOT NULL)",
                 {folderID})
      .value_or(0);
}

} // namespace MessageRemoval

} // namespace zarodido
