/*
 * Answers three costly reads from tables in SQLite's temp schema, derived from the file's messages
 * and bodies. Constants hold the SQL that makes, fills and maintains a mirror, and ready decides
 * whether it has to run again by comparing the connection's data_version with the number kept in
 * mirror_state. Between rebuilds the triggers carry over this connection's own writes, which leave
 * its data_version unchanged. bodyBytes and messagesMissingBody call ready themselves;
 * subjectThreads does not and relies on its caller having done so.
 */
#include "Storage/ConnectionMirrors.h"

#include "Storage/SQLiteDatabase.h"

#include <string>

namespace zarodido::ConnectionMirrors {

namespace {

/// One derived table: its name, the statements that make it and fill it from the file's rows, and
/// the triggers that keep it current.
struct Mirror {
  // Also the key in mirror_state and the prefix of the mirror's trigger names, by which drop finds
  // them. No mirror's name may begin with another's, or dropping the shorter one would take the
  // other's triggers too.
  const char* name;
  // Run in this order: table, fill, triggers. The statements have no IF NOT EXISTS, so drop has to
  // come first.
  std::vector<std::string> create;
};

// A single row with a running total. COALESCE makes it 0 when there are no bodies, so the triggers
// have a row to update. With a total of 500, a body going from 120 to 200 bytes gives 500 - 120 +
// 200 = 580. The trigger bodies name the table without its schema because SQLite accepts no
// qualified name there.
const Mirror bodyBytesMirror = {
    "mirror_body_bytes",
    {
        "CREATE TEMP TABLE mirror_body_bytes (total INTEGER NOT NULL)",
        "INSERT INTO temp.mirror_body_bytes SELECT COALESCE(SUM(bytes), 0) FROM main.bodies",
        "CREATE TEMP TRIGGER mirror_body_bytes_insert AFTER INSERT ON main.bodies BEGIN\n"
        "    UPDATE mirror_body_bytes SET total = total + new.bytes;\nEND",
        "CREATE TEMP TRIGGER mirror_body_bytes_delete AFTER DELETE ON main.bodies BEGIN\n"
        "    UPDATE mirror_body_bytes SET total = total - old.bytes;\nEND",
        "CREATE TEMP TRIGGER mirror_body_bytes_update AFTER UPDATE OF bytes ON main.bodies BEGIN\n"
        "    UPDATE mirror_body_bytes SET total = total - old.bytes + new.bytes;\nEND",
    }};

// The condition of a message still to fetch, as the missing-body read states it.
#define MISSING_BODY(row)                                                                          \
  row ".body_state = 'notFetched' AND " row ".uid IS NOT NULL AND " row ".local_state = 'synced'"

// The key begins with the folder, then date and id, so one folder's rows lie together in the order
// messagesMissingBody pages through. The update trigger removes the old key whether or not it was
// present, then inserts the new one if the condition still holds: a message whose body_state
// leaves 'notFetched' drops out, and one moved to another folder changes its key.
const Mirror missingBodyMirror = {
    "mirror_missing_bodies",
    {
        "CREATE TEMP TABLE mirror_missing_bodies (folder_id INTEGER NOT NULL, date REAL NOT NULL, "
        "id INTEGER NOT NULL, PRIMARY KEY (folder_id, date, id)) WITHOUT ROWID",
        "INSERT INTO temp.mirror_missing_bodies SELECT folder_id, date, id FROM main.messages m "
        "WHERE " MISSING_BODY("m"),
        "CREATE TEMP TRIGGER mirror_missing_bodies_insert AFTER INSERT ON main.messages\n"
        "WHEN " MISSING_BODY("new") " BEGIN\n"
        "    INSERT OR IGNORE INTO mirror_missing_bodies VALUES (new.folder_id, new.date, "
        "new.id);\nEND",
        "CREATE TEMP TRIGGER mirror_missing_bodies_delete AFTER DELETE ON main.messages\n"
        "WHEN " MISSING_BODY("old") " BEGIN\n"
        "    DELETE FROM mirror_missing_bodies WHERE folder_id = old.folder_id AND date = "
        "old.date AND id = old.id;\nEND",
        "CREATE TEMP TRIGGER mirror_missing_bodies_update\n"
        "AFTER UPDATE OF folder_id, date, uid, body_state, local_state ON main.messages BEGIN\n"
        "    DELETE FROM mirror_missing_bodies WHERE folder_id = old.folder_id AND date = "
        "old.date AND id = old.id;\n"
        "    INSERT OR IGNORE INTO mirror_missing_bodies SELECT new.folder_id, new.date, "
        "new.id WHERE " MISSING_BODY("new") ";\nEND",
    }};

#undef MISSING_BODY

// Every message with a subject key, by account, subject key and thread: the file's subject index
// names neither thread nor date, so reading a subject's threads from it costs a table row per
// message (automated mail repeats one subject thousands of times); here they are one range.
const Mirror subjectThreadsMirror = {
    "mirror_subject_threads",
    {
        "CREATE TEMP TABLE mirror_subject_threads (account_id TEXT NOT NULL, norm_subject TEXT NOT "
        "NULL, thread_id INTEGER NOT NULL, date REAL NOT NULL, id INTEGER NOT NULL, PRIMARY KEY "
        "(account_id, norm_subject, thread_id, date, id)) WITHOUT ROWID",
        "INSERT INTO temp.mirror_subject_threads SELECT account_id, norm_subject, thread_id, date, "
        "id FROM main.messages WHERE norm_subject != ''",
        "CREATE TEMP TRIGGER mirror_subject_threads_insert AFTER INSERT ON main.messages\n"
        "WHEN new.norm_subject != '' BEGIN\n"
        "    INSERT OR IGNORE INTO mirror_subject_threads VALUES (new.account_id, "
        "new.norm_subject, new.thread_id, new.date, new.id);\nEND",
        "CREATE TEMP TRIGGER mirror_subject_threads_delete AFTER DELETE ON main.messages\n"
        "WHEN old.norm_subject != '' BEGIN\n"
        "    DELETE FROM mirror_subject_threads WHERE account_id = old.account_id AND norm_subject "
        "= old.norm_subject AND thread_id = old.thread_id AND date = old.date AND id = old.id;\nEND",
        "CREATE TEMP TRIGGER mirror_subject_threads_update\n"
        "AFTER UPDATE OF account_id, norm_subject, thread_id, date ON main.messages BEGIN\n"
        "    DELETE FROM mirror_subject_threads WHERE account_id = old.account_id AND norm_subject "
        "= old.norm_subject AND thread_id = old.thread_id AND date = old.date AND id = old.id;\n"
        "    INSERT OR IGNORE INTO mirror_subject_threads SELECT new.account_id, new.norm_subject, "
        "new.thread_id, new.date, new.id WHERE new.norm_subject != '';\nEND",
    }};

// Shared by the mirrors, one row each, so whichever is filled first creates it and the later ones
// find it there.
const char* const stateTable =
    "CREATE TEMP TABLE IF NOT EXISTS mirror_state (name TEXT PRIMARY KEY NOT NULL, "
    "data_version INTEGER NOT NULL)";

// Leaves nothing of the mirror behind, and does nothing when there is none. The prefix is compared
// with substr because the underscores in the names would be wildcards to LIKE.
void drop(SQLiteDatabase& db, const Mirror& mirror) {
  // The triggers go with their table only when they are on it; these are on the file's tables.
  for (const std::string& name : db.query(
           "SELECT name FROM temp.sqlite_master WHERE type = 'trigger' AND substr(name, 1, "
           "length(?)) = ?",
           {std::string(mirror.name), std::string(mirror.name)},
           [](const SQLRow& row) { return row.text(0); })) {
    // An identifier cannot be bound as a parameter, so the name is joined into the statement.
    db.execute("DROP TRIGGER IF EXISTS temp." + name);
  }
  db.execute(std::string("DROP TABLE IF EXISTS temp.") + mirror.name);
}

/// Makes the mirror current: false on a query-only connection, where none can exist, and, without
/// fill, when it is missing or out of date.
bool ready(SQLiteDatabase& db, const Mirror& mirror, bool fill = true) {
  if (db.scalarInt("PRAGMA query_only").value_or(0) != 0)
    return false;
  // Read before the fill, so that a commit by another connection in between leaves the older
  // number recorded: the next call then rebuilds once more instead of taking older rows for
  // current ones.
  const int64_t version = db.scalarInt("PRAGMA data_version").value_or(0);
  // Looked up first because a statement that names a missing table fails to prepare.
  const bool stateExists =
      db.exists("SELECT 1 FROM temp.sqlite_master WHERE type = 'table' AND name = 'mirror_state'");
  // A mirror with no row here gives no value, which equals no version, so it counts as not
  // current.
  if (stateExists && db.scalarInt("SELECT data_version FROM temp.mirror_state WHERE name = ?",
                                  {std::string(mirror.name)}) == version) {
    return true;
  }
  if (!fill)
    return false;
  // One transaction, so a failure part way takes back the table, the triggers and the state row
  // together, and mirror_state cannot call a half-filled mirror current.
  db.inTransaction([&] {
    // Missing, or another connection has changed the file since it was filled.
    db.execute(stateTable);
    // An outdated mirror is rebuilt whole: the other connection's changes did not fire this
    // connection's temporary triggers, so there is no record of which rows differ.
    drop(db, mirror);
    for (const std::string& statement : mirror.create)
      db.execute(statement);
    db.run("INSERT INTO temp.mirror_state(name, data_version) VALUES (?, ?) "
           "ON CONFLICT(name) DO UPDATE SET data_version = excluded.data_version",
           {std::string(mirror.name), version});
  });
  return true;
}

} // namespace

std::optional<int64_t> bodyBytes(SQLiteDatabase& db) {
  if (!ready(db, bodyBytesMirror))
    return std::nullopt;
  return db.scalarInt("SELECT total FROM temp.mirror_body_bytes").value_or(0);
}

// Both sort columns descend, so the key is read backwards without a sort. The offset counts the
// messages missing a body at the time of the call: once the first 50 have their bodies stored, the
// next 50 are at offset 0, not 50.
std::optional<std::vector<MessageID>> messagesMissingBody(SQLiteDatabase& db,
                                                          const FolderID& folderID,
                                                          int64_t limit, int64_t offset) {
  if (!ready(db, missingBodyMirror))
    return std::nullopt;
  return db.query("SELECT id FROM temp.mirror_missing_bodies WHERE folder_id = ? "
                  "ORDER BY date DESC, id DESC LIMIT ? OFFSET ?",
                  {folderID, limit, offset}, [](const SQLRow& row) { return MessageID(row.int_(0)); });
}

bool subjectThreadsReady(SQLiteDatabase& db, bool fill) {
  return ready(db, subjectThreadsMirror, fill);
}

// Within one account and subject the key is ordered by thread, so the groups come from one pass.
// Messages of thread 7 dated 10 and 30 give the pair (7, 30). Empty subject keys are not mirrored,
// so an empty subject gives an empty list.
std::vector<std::pair<ThreadID, double>> subjectThreads(SQLiteDatabase& db,
                                                        const AccountID& accountID,
                                                        const std::string& subject) {
  return db.query("SELECT thread_id, MAX(date) FROM temp.mirror_subject_threads WHERE account_id "
                  "= ? AND norm_subject = ? GROUP BY thread_id",
                  {accountID, subject}, [](const SQLRow& row) {
                    return std::pair<ThreadID, double>(ThreadID(row.int_(0)), row.double_(1));
                  });
}

} // namespace zarodido::ConnectionMirrors
