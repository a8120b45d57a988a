#include "Storage/StorageFolders.h"

#include "Contracts/MailError.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"

#include <algorithm>
#include <limits>

namespace zarodido::StorageFolders {

namespace {

std::optional<uint32_t> storedUInt32(const SQLRow& row, int column) {
  const std::optional<int64_t> value = row.optInt(column);
  if (!value)
    return std::nullopt;
  return static_cast<uint32_t>(
      std::clamp<int64_t>(*value, 0, std::numeric_limits<uint32_t>::max()));
}

} // namespace

const char* const folderColumns =
    "id, account_id, path, delimiter, role, role_override, attributes, uid_validity, uid_next, "
    "highest_mod_seq, lowest_synced_uid, initial_window_complete, server_exists, last_synced_at, "
    "unread_count, total_count";

FolderRecord decodeFolder(const SQLRow& row) {
  FolderRecord record;
  record.id = FolderID(row.int_(0));
  record.accountID = AccountID(row.text(1));
  record.path = row.text(2);
  record.delimiter = row.optText(3);
  record.role = fromString<FolderRole>(row.text(4)).value_or(FolderRole::custom);
  record.roleIsUserOverride = row.bool_(5);
  record.attributes = StorageCodec::stringSet(row.text(6));
  if (const auto validity = storedUInt32(row, 7))
    record.cursor.uidValidity = UIDValidity(*validity);
  if (const auto next = storedUInt32(row, 8))
    record.cursor.uidNext = IMAPUID(*next);
  if (const auto modSeq = row.optInt(9)) {
    record.cursor.highestModSeq = ModSeq(static_cast<uint64_t>(std::max<int64_t>(*modSeq, 0)));
  }
  if (const auto lowest = storedUInt32(row, 10))
    record.cursor.lowestSyncedUID = IMAPUID(*lowest);
  record.cursor.initialWindowComplete = row.bool_(11);
  record.cursor.serverExists = row.optInt(12);
  if (!row.isNull(13))
    record.cursor.lastSyncedAt = row.date(13);
  record.unreadCount = row.int_(14);
  record.totalCount = row.int_(15);
  return record;
}

std::vector<FolderRecord> folders(SQLiteDatabase& db, const AccountID& accountID) {
  return db.query(std::string("SELECT ") + folderColumns +
                      " FROM folders WHERE account_id = ? ORDER BY id",
                  {accountID}, decodeFolder);
}

std::optional<FolderRecord> folder(SQLiteDatabase& db, const FolderID& id) {
  return db.queryOne(std::string("SELECT ") + folderColumns + " FROM folders WHERE id = ?", {id},
                     decodeFolder);
}

void storeCursor(SQLiteDatabase& db, const FolderSyncCursor& cursor, const FolderID& folderID) {
  const int64_t changed =
      db.run("UPDATE folders SET uid_validity = ?, uid_next = ?, highest_mod_seq = ?, "
             "lowest_synced_uid = ?, initial_window_complete = ?, server_exists = ?, "
             "last_synced_at = ? WHERE id = ?",
             {cursor.uidValidity, cursor.uidNext, cursor.highestModSeq, cursor.lowestSyncedUID,
              cursor.initialWindowComplete, cursor.serverExists, cursor.lastSyncedAt, folderID});
  if (changed == 0)
    throw MailError::storage(StorageFailureKind::notFound, "folder not found");
}

namespace {

// A message counts in its folder's total when it is not pending deletion and has no deleted flag,
// and in its unread count when it is also neither seen nor a draft.
#define COUNTED(row) row ".local_state != 'pendingDelete' AND (" row ".flags_system & 8) = 0"
#define UNREAD(row) "((" row ".flags_system & 17) = 0)"

// Each change to a message moves its folder's counters by what the message counted before and
// counts after, in the transaction of the change: a flag change or a move costs two point
// updates, never a recount of the folder. Temporary triggers of the connection, so the file keeps
// exactly its layout; they fire for every change to messages on this connection, cascades
// included.
const std::vector<std::string> counterTriggers = {
    "CREATE TEMP TRIGGER counters_insert AFTER INSERT ON main.messages WHEN " COUNTED("new") " BEGIN\n"
    "    UPDATE folders SET total_count = total_count + 1, unread_count = unread_count + "
    UNREAD("new") " WHERE id = new.folder_id;\nEND",
    "CREATE TEMP TRIGGER counters_delete AFTER DELETE ON main.messages WHEN " COUNTED("old") " BEGIN\n"
    "    UPDATE folders SET total_count = total_count - 1, unread_count = unread_count - "
    UNREAD("old") " WHERE id = old.folder_id;\nEND",
    "CREATE TEMP TRIGGER counters_update AFTER UPDATE OF folder_id, flags_system, local_state ON "
    "main.messages\nWHEN old.folder_id IS NOT new.folder_id OR old.flags_system IS NOT "
    "new.flags_system OR (old.local_state = 'pendingDelete') IS NOT (new.local_state = "
    "'pendingDelete') BEGIN\n"
    "    UPDATE folders SET total_count = total_count - 1, unread_count = unread_count - "
    UNREAD("old") " WHERE id = old.folder_id AND " COUNTED("old") ";\n"
    "    UPDATE folders SET total_count = total_count + 1, unread_count = unread_count + "
    UNREAD("new") " WHERE id = new.folder_id AND " COUNTED("new") ";\nEND",
};

#undef COUNTED
#undef UNREAD

bool countersMaintained(SQLiteDatabase& db) {
  return db.exists(
      "SELECT 1 FROM temp.sqlite_master WHERE type = 'trigger' AND name = 'counters_update'");
}

} // namespace

void refreshCounters(SQLiteDatabase& db, const std::set<FolderID>& folderIDs) {
  if (countersMaintained(db))
    return;
  recountCounters(db, folderIDs);
  // From now on every change keeps them current (undone with the transaction if it rolls back).
  for (const std::string& trigger : counterTriggers)
    db.execute(trigger);
}

void recountCounters(SQLiteDatabase& db, const std::set<FolderID>& folderIDs) {
  for (const FolderID& id : folderIDs) {
    db.run("UPDATE folders SET total_count = (SELECT COUNT(*) FROM messages WHERE folder_id = ? "
           "AND local_state != 'pendingDelete' AND (flags_system & 8) = 0), unread_count = "
           "(SELECT COUNT(*) FROM messages WHERE folder_id = ? AND local_state != 'pendingDelete' "
           "AND (flags_system & 8) = 0 AND (flags_system & 17) = 0) WHERE id = ?",
           {id, id, id});
  }
}

std::string encodeAttributes(const std::set<std::string>& attributes) {
  return StorageCodec::encodeString(std::vector<std::string>(attributes.begin(), attributes.end()));
}

} // namespace zarodido::StorageFolders
