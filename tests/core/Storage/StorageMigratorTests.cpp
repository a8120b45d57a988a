#include "Storage/StorageMigrator.h"

#include "Contracts/MailError.h"
#include "MailStoreTestSupport.h"
#include "Storage/SQLiteMailStore.h"

#include "Contracts/MailError.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"
#include "StorageTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace zarodido {
namespace {

using storage_test::TemporaryFolder;
using storage_test::thrownMailError;

// ---- Fixtures of every earlier schema version --------------------------------------------------
// The layouts that files written by earlier versions hold, frozen here as they were shipped. They
// must never follow later edits of the migrator: a file on disk does not change when the code does.

const std::vector<std::string> frozenBaseSchema = {
    // 1
    "CREATE TABLE schema_migrations (\n"
    "    version INTEGER PRIMARY KEY NOT NULL,\n"
    "    name TEXT NOT NULL,\n"
    "    applied_at REAL NOT NULL\n"
    ")",
    // 2
    "CREATE TABLE accounts (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    config BLOB NOT NULL,\n"
    "    created_at REAL NOT NULL\n"
    ")",
    // 3
    "CREATE TABLE folders (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,\n"
    "    path TEXT NOT NULL,\n"
    "    delimiter TEXT,\n"
    "    role TEXT NOT NULL,\n"
    "    server_role TEXT NOT NULL,\n"
    "    role_override INTEGER NOT NULL DEFAULT 0,\n"
    "    attributes TEXT NOT NULL DEFAULT '[]',\n"
    "    uid_validity INTEGER,\n"
    "    uid_next INTEGER,\n"
    "    highest_mod_seq INTEGER,\n"
    "    lowest_synced_uid INTEGER,\n"
    "    initial_window_complete INTEGER NOT NULL DEFAULT 0,\n"
    "    server_exists INTEGER,\n"
    "    last_synced_at REAL,\n"
    "    unread_count INTEGER NOT NULL DEFAULT 0,\n"
    "    total_count INTEGER NOT NULL DEFAULT 0,\n"
    "    UNIQUE (account_id, path)\n"
    ")",
    // 4
    "CREATE INDEX idx_folders_role ON folders(role, account_id)",
    // 5
    "CREATE TABLE threads (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE\n"
    ")",
    // 6
    "CREATE INDEX idx_threads_account ON threads(account_id)",
    // 7
    "CREATE TABLE thread_redirects (\n"
    "    old_id INTEGER PRIMARY KEY NOT NULL,\n"
    "    new_id INTEGER NOT NULL,\n"
    "    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE\n"
    ")",
    // 8
    "CREATE INDEX idx_redirects_new ON thread_redirects(new_id)",
    // 9
    "CREATE TABLE messages (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,\n"
    "    folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,\n"
    "    thread_id INTEGER NOT NULL REFERENCES threads(id),\n"
    "    uid INTEGER,\n"
    "    message_id_key TEXT,\n"
    "    message_id_value TEXT,\n"
    "    in_reply_to TEXT NOT NULL DEFAULT '[]',\n"
    "    refs TEXT NOT NULL DEFAULT '[]',\n"
    "    norm_subject TEXT NOT NULL DEFAULT '',\n"
    "    subject TEXT NOT NULL DEFAULT '',\n"
    "    from_json TEXT NOT NULL DEFAULT '[]',\n"
    "    to_json TEXT NOT NULL DEFAULT '[]',\n"
    "    cc_json TEXT NOT NULL DEFAULT '[]',\n"
    "    reply_to_json TEXT NOT NULL DEFAULT '[]',\n"
    "    date REAL NOT NULL,\n"
    "    internal_date REAL,\n"
    "    flags_system INTEGER NOT NULL DEFAULT 0,\n"
    "    flags_keywords TEXT NOT NULL DEFAULT '[]',\n"
    "    size INTEGER NOT NULL DEFAULT 0,\n"
    "    has_attachments INTEGER NOT NULL DEFAULT 0,\n"
    "    snippet TEXT,\n"
    "    mod_seq INTEGER,\n"
    "    body_state TEXT NOT NULL DEFAULT 'notFetched',\n"
    "    local_state TEXT NOT NULL DEFAULT 'synced'\n"
    ")",
    // 10
    "CREATE UNIQUE INDEX idx_messages_folder_uid ON messages(folder_id, uid) WHERE uid IS NOT NULL",
    // 11
    "CREATE INDEX idx_messages_folder_date ON messages(folder_id, date DESC, id DESC)",
    // 12
    "CREATE INDEX idx_messages_folder_state ON messages(folder_id, local_state, flags_system)",
    // 13
    "CREATE INDEX idx_messages_thread ON messages(thread_id)",
    // 14
    "CREATE INDEX idx_messages_account_msgid ON messages(account_id, message_id_key)",
    // 15
    "CREATE INDEX idx_messages_account_subject ON messages(account_id, norm_subject)",
    // 16
    "CREATE TABLE message_refs (\n"
    "    message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,\n"
    "    ref_key TEXT NOT NULL,\n"
    "    PRIMARY KEY (message_id, ref_key)\n"
    ") WITHOUT ROWID",
    // 17
    "CREATE INDEX idx_refs_key ON message_refs(ref_key)",
    // 18
    "CREATE TABLE participants (\n"
    "    message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,\n"
    "    email TEXT NOT NULL,\n"
    "    PRIMARY KEY (message_id, email)\n"
    ") WITHOUT ROWID",
    // 19
    "CREATE INDEX idx_participants_email ON participants(email, message_id)",
    // 20
    "CREATE TABLE bodies (\n"
    "    message_id INTEGER PRIMARY KEY NOT NULL REFERENCES messages(id) ON DELETE CASCADE,\n"
    "    text TEXT,\n"
    "    html TEXT,\n"
    "    structure BLOB,\n"
    "    is_truncated INTEGER NOT NULL DEFAULT 0,\n"
    "    fetched_at REAL NOT NULL,\n"
    "    bytes INTEGER NOT NULL DEFAULT 0\n"
    ")",
    // 21
    "CREATE INDEX idx_bodies_fetched ON bodies(fetched_at, message_id)",
    // 22
    "CREATE TABLE attachments (\n"
    "    message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,\n"
    "    part_id TEXT NOT NULL,\n"
    "    position INTEGER NOT NULL,\n"
    "    filename TEXT NOT NULL,\n"
    "    mime_type TEXT NOT NULL,\n"
    "    size INTEGER NOT NULL,\n"
    "    content_id TEXT,\n"
    "    is_inline INTEGER NOT NULL DEFAULT 0,\n"
    "    cached_path TEXT,\n"
    "    PRIMARY KEY (message_id, part_id)\n"
    ") WITHOUT ROWID",
    // 23
    "CREATE TABLE outbox (\n"
    "    seq INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    id TEXT NOT NULL UNIQUE,\n"
    "    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,\n"
    "    kind TEXT NOT NULL,\n"
    "    target_message_id INTEGER,\n"
    "    target_folder_id INTEGER,\n"
    "    draft_id TEXT,\n"
    "    payload BLOB NOT NULL,\n"
    "    state TEXT NOT NULL,\n"
    "    created_at REAL NOT NULL,\n"
    "    not_before REAL NOT NULL,\n"
    "    attempt_count INTEGER NOT NULL DEFAULT 0,\n"
    "    last_error BLOB\n"
    ")",
    // 24
    "CREATE INDEX idx_outbox_due ON outbox(state, not_before, created_at, id)",
    // 25
    "CREATE INDEX idx_outbox_target ON outbox(target_message_id)",
    // 26
    "CREATE INDEX idx_outbox_draft ON outbox(draft_id)",
    // 27
    "CREATE INDEX idx_outbox_folder ON outbox(target_folder_id)",
    // 28
    "CREATE TABLE drafts (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,\n"
    "    payload BLOB NOT NULL,\n"
    "    source_message_id INTEGER,\n"
    "    updated_at REAL NOT NULL\n"
    ")",
    // 29
    "CREATE INDEX idx_drafts_account ON drafts(account_id, updated_at DESC)",
    // 30
    "CREATE TABLE settings (\n"
    "    key TEXT PRIMARY KEY NOT NULL,\n"
    "    value BLOB\n"
    ")",
};
// SQLite keeps the text of a CREATE statement as it was given, and the tests compare that text, so
// line breaks and spacing here count as much as the columns do.
const std::string frozenSearchTable =
    "CREATE VIRTUAL TABLE message_search USING fts5(\n"
    "    subject, sender, recipients, snippet, body,\n"
    "    tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3')";
// This is the trigger as version 5 creates it, covering four key prefixes. Version 7 replaces it
// with one that covers two more.
const std::string frozenMessageTriggerV5 =
    "CREATE TRIGGER IF NOT EXISTS messages_purge_settings AFTER DELETE ON messages BEGIN\n"
    "    DELETE FROM settings WHERE key IN ('auth:' || old.id, 'unsub:' || old.id, 'bounce:' || "
    "old.id, 'bounced:' || old.id);\n"
    "END";
// The prefix is compared literally and includes the closing colon. For account a1 it is the 15
// characters "sentpending:a1:", while the first 15 of "sentpending:a10:x" are "sentpending:a10",
// so the other account's keys stay. With LIKE, a % or _ in an account id would act as a wildcard.
const std::string frozenAccountTrigger =
    "CREATE TRIGGER IF NOT EXISTS accounts_purge_settings AFTER DELETE ON accounts BEGIN\n"
    "    DELETE FROM settings WHERE substr(key, 1, length('sentpending:' || old.id || ':')) = "
    "'sentpending:' || old.id || ':';\n"
    "END";
// Without IF NOT EXISTS this statement fails while a trigger of the same name exists, so the
// version 5 trigger has to be dropped first.
const std::string finalMessageTrigger =
    "CREATE TRIGGER messages_purge_settings AFTER DELETE ON messages BEGIN\n"
    "    DELETE FROM settings WHERE key IN ('auth:' || old.id, 'unsub:' || old.id, 'bounce:' || "
    "old.id, 'bounced:' || old.id,\n"
    "                                       'mdn:' || old.id, 'mdnanswered:' || old.id);\n"
    "END";

// The name of version v is at index v - 1. These strings are compared with the history rows the
// migrator writes, so they have to match its names exactly.
const char* const migrationNames[] = {
    "base schema",
    "full-text search index",
    "refetch sent stand-in bodies",
    "explicit send phase",
    "purge per-message settings with their message",
    "bodies last_read for cache trimming",
    "purge read-receipt settings with their message",
};

// Two different times tell apart who wrote a history row: the fixture that stands for an older
// file, or the migrator run under test.
const Date fixtureTime = Date(100.0);
const Date migrationTime = Date(800000000.5);

/// Writes the layout of `version` (0 to 7) as a file of that version holds it, with its history.
void buildSchemaFixture(SQLiteDatabase& db, int version) {
  // The steps add up: version 5 runs the blocks for 1, 2, 4 and 5. Version 3 has no block because
  // it changes rows and not the layout; it shows only in the history and the version number. At
  // version 0 no table is created.
  db.inTransaction([&] {
    if (version >= 1) {
      for (const std::string& statement : frozenBaseSchema) db.execute(statement);
    }
    if (version >= 2) db.execute(frozenSearchTable);
    // The column is added by ALTER TABLE and not written into the frozen CREATE statement. SQLite
    // edits the stored table text when it adds a column, and the comparison needs that same edited
    // text.
    if (version >= 4) db.execute("ALTER TABLE outbox ADD COLUMN send_phase TEXT");
    if (version >= 5) {
      db.execute(frozenMessageTriggerV5);
      db.execute(frozenAccountTrigger);
    }
    if (version >= 6) db.execute("ALTER TABLE bodies ADD COLUMN last_read REAL");
    if (version >= 7) {
      db.execute("DROP TRIGGER messages_purge_settings");
      db.execute(finalMessageTrigger);
    }
    // The history table is the first statement of the base schema, so it exists whenever this loop
    // runs at least once.
    for (int v = 1; v <= version; ++v) {
      db.run("INSERT INTO schema_migrations(version, name, applied_at) VALUES (?, ?, ?)",
             {v, migrationNames[v - 1], fixtureTime});
    }
    db.execute("PRAGMA user_version = " + std::to_string(version));
  });
}

using SchemaEntry = std::tuple<std::string, std::string, std::string, std::optional<std::string>>;

// The sql column is NULL for the indexes SQLite creates by itself for UNIQUE and PRIMARY KEY,
// hence the optional. Sorting by type and name makes the result independent of creation order, and
// root page numbers are left out because they depend on the file's history. The internal tables of
// the full-text index are included.
std::vector<SchemaEntry> schemaOf(SQLiteDatabase& db) {
  return db.query("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name", {},
                  [](const SQLRow& row) {
                    return SchemaEntry{row.text(0), row.text(1), row.text(2), row.optText(3)};
                  });
}

// Equality covers the time as well, which is how tests prove that an old row was not rewritten.
// The stream operator gives readable output when a comparison of rows fails.
struct AppliedRow {
  int64_t version;
  std::string name;
  Date appliedAt;
  friend bool operator==(const AppliedRow&, const AppliedRow&) = default;
  friend std::ostream& operator<<(std::ostream& out, const AppliedRow& row) {
    return out << row.version << " " << row.name << " @" << row.appliedAt.timeIntervalSinceReferenceDate;
  }
};

std::vector<AppliedRow> appliedRows(SQLiteDatabase& db) {
  return db.query("SELECT version, name, applied_at FROM schema_migrations ORDER BY version", {},
                  [](const SQLRow& row) {
                    return AppliedRow{row.int_(0), row.text(1), row.date(2)};
                  });
}

// A new database also reports 0, so 0 stands for a file on which no migration has run.
int64_t userVersion(SQLiteDatabase& db) { return db.scalarInt("PRAGMA user_version").value_or(0); }

/// A database as the store opens it: foreign keys enforced.
class StoreDatabase {
public:
  StoreDatabase() { db.execute("PRAGMA foreign_keys = ON"); }
  SQLiteDatabase db{":memory:"};
};

// The reference layout comes from running every migration on an empty database, so comparing with
// it shows whether the starting version makes a difference, not whether the layout itself is
// right. The frozen statements serve that second purpose.
std::vector<SchemaEntry> freshSchema() {
  StoreDatabase fresh;
  StorageMigrator::migrate(fresh.db, std::nullopt, migrationTime);
  return schemaOf(fresh.db);
}

// ---- Whole-schema behaviour --------------------------------------------------------------------

TEST(StorageMigrator, EmptyFileEndsAtTheCurrentLayoutWithItsHistory) {
  StoreDatabase store;
  SQLiteDatabase& db = store.db;
  StorageMigrator::migrate(db, std::nullopt, migrationTime);

  EXPECT_EQ(userVersion(db), 7);
  std::vector<AppliedRow> expected;
  for (int v = 1; v <= 7; ++v) expected.push_back({v, migrationNames[v - 1], migrationTime});
  // All seven rows carry the time passed in, since none of the migrations had run before.
  EXPECT_EQ(appliedRows(db), expected);

  auto names = [&](const std::string& sql) {
    return db.query(sql, {}, [](const SQLRow& row) { return row.text(0); });
  };
  // The filters leave out SQLite's own tables, such as the sqlite_sequence that AUTOINCREMENT
  // brings, and everything belonging to the full-text index, which is looked up separately below.
  EXPECT_EQ(names("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                  "'sqlite_%' AND name NOT LIKE 'message_search%' ORDER BY name"),
            (std::vector<std::string>{"accounts", "attachments", "bodies", "drafts", "folders",
                                      "message_refs", "messages", "outbox", "participants",
                                      "schema_migrations", "settings", "thread_redirects",
                                      "threads"}));
  // Only indexes made by a CREATE INDEX statement have sql text, so the automatic ones do not
  // count towards the 17.
  EXPECT_EQ(names("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                  "ORDER BY name")
                .size(),
            17u);
  EXPECT_TRUE(db.exists("SELECT 1 FROM sqlite_master WHERE name = 'message_search' AND sql LIKE "
                        "'CREATE VIRTUAL TABLE%fts5%'"));
  auto triggers = db.query("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name",
                           {}, [](const SQLRow& row) {
                             return std::make_pair(row.text(0), row.text(1));
                           });
  ASSERT_EQ(triggers.size(), 2u);
  // SQLite keeps a CREATE statement without its "IF NOT EXISTS".
  std::string storedAccountTrigger = frozenAccountTrigger;
  // The erased text is 14 characters long, its trailing space included, which leaves "CREATE
  // TRIGGER accounts_purge_settings" with single spaces.
  storedAccountTrigger.erase(storedAccountTrigger.find("IF NOT EXISTS "), 14);
  EXPECT_EQ(triggers[0],
            std::make_pair(std::string("accounts_purge_settings"), storedAccountTrigger));
  // The final message trigger needs no such edit, because its statement has no IF NOT EXISTS.
  EXPECT_EQ(triggers[1],
            std::make_pair(std::string("messages_purge_settings"), finalMessageTrigger));
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM pragma_table_info('messages')"), 25);
  EXPECT_TRUE(db.exists("SELECT 1 FROM pragma_table_info('outbox') WHERE name = 'send_phase'"));
  EXPECT_TRUE(db.exists("SELECT 1 FROM pragma_table_info('bodies') WHERE name = 'last_read'"));
}

class StorageMigratorFromVersion : public testing::TestWithParam<int> {};

TEST_P(StorageMigratorFromVersion, EndsAtTheSameLayoutAsAnEmptyFile) {
  const int version = GetParam();
  StoreDatabase store;
  SQLiteDatabase& db = store.db;
  // The old layout comes from the frozen statements and not from the migrator, so an edit to an
  // earlier migration cannot change both sides of the comparison.
  buildSchemaFixture(db, version);
  StorageMigrator::migrate(db, std::nullopt, migrationTime);

  EXPECT_EQ(schemaOf(db), freshSchema());
  EXPECT_EQ(userVersion(db), 7);
  std::vector<AppliedRow> expected;
  for (int v = 1; v <= 7; ++v) {
    // From version 3, for example, rows 1 to 3 keep the fixture's time and rows 4 to 7 get the
    // migration's. A migration applied twice or a rewritten history would show here.
    expected.push_back({v, migrationNames[v - 1], v <= version ? fixtureTime : migrationTime});
  }
  EXPECT_EQ(appliedRows(db), expected);
  // SQLite answers with the single row "ok" when it finds nothing wrong, and with one row per
  // problem otherwise.
  EXPECT_EQ(db.query("PRAGMA integrity_check", {}, [](const SQLRow& r) { return r.text(0); }),
            (std::vector<std::string>{"ok"}));
}

// The two ends are included on purpose: 0 must run every migration, and 7 must run none and leave
// the history alone.
INSTANTIATE_TEST_SUITE_P(EveryEarlierVersion, StorageMigratorFromVersion,
                         testing::Values(0, 1, 2, 3, 4, 5, 6, 7));

// Stopping after each version must leave a state the next call can continue from, with the same
// stored text at the end as a single run gives.
TEST(StorageMigrator, ReachingTheLayoutInStepsEqualsOneCall) {
  StoreDatabase store;
  for (int64_t upTo = 1; upTo <= 7; ++upTo) {
    StorageMigrator::migrate(store.db, upTo, migrationTime);
    EXPECT_EQ(userVersion(store.db), upTo);
  }
  EXPECT_EQ(schemaOf(store.db), freshSchema());
}

// Version 8 is the first one beyond the supported 7, and 42 is far beyond it. The check has to
// come before any write: the schema must stay empty, so not even the history table may be created.
TEST(StorageMigrator, NewerSchemaIsRefusedAndLeftUntouched) {
  for (int64_t version : {8, 42}) {
    StoreDatabase store;
    store.db.execute("PRAGMA user_version = " + std::to_string(version));
    EXPECT_EQ(thrownMailError([&] { StorageMigrator::migrate(store.db, std::nullopt, migrationTime); }),
              MailError::storage(StorageFailureKind::schemaNewerThanSupported,
                                 "database schema " + std::to_string(version) +
                                     " is newer than supported 7"));
    EXPECT_EQ(userVersion(store.db), version);
    EXPECT_TRUE(schemaOf(store.db).empty());
  }
}

TEST(StorageMigrator, TargetVersionBoundsTheMigrationsApplied) {
  StoreDatabase store;
  SQLiteDatabase& db = store.db;
  StorageMigrator::migrate(db, 3, fixtureTime);
  // The limit is inclusive: a target of 3 applies migration 3 and stops before 4.
  EXPECT_EQ(userVersion(db), 3);
  EXPECT_EQ(appliedRows(db).size(), 3u);

  StorageMigrator::migrate(db, 2, migrationTime);  // below the current version: nothing
  StorageMigrator::migrate(db, 3, migrationTime);  // at it: nothing
  EXPECT_EQ(appliedRows(db).size(), 3u);

  StorageMigrator::migrate(db, 99, migrationTime);  // above the newest: the newest
  EXPECT_EQ(userVersion(db), 7);
  const auto rows = appliedRows(db);
  ASSERT_EQ(rows.size(), 7u);
  // Index 2 is version 3, applied by the first call, and index 3 is version 4, applied by the
  // last. The calls in between left no trace.
  EXPECT_EQ(rows[2].appliedAt, fixtureTime);
  EXPECT_EQ(rows[3].appliedAt, migrationTime);
}

// Refuses every ALTER TABLE on outbox, so that migration 4 fails at its first statement.
int refuseOutboxAlter(void*, int action, const char*, const char* table, const char*, const char*) {
  // For this action SQLite passes the database name as the first string and the table name as the
  // second. The null test comes before strcmp, which may not be given a null pointer. Other
  // statements are let through, so migrations 1 to 3 succeed.
  if (action == SQLITE_ALTER_TABLE && table != nullptr && std::strcmp(table, "outbox") == 0) {
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

// The outer error embeds the full description of the inner one, so the text is built from that
// error and not spelled out. Code 23 is SQLITE_AUTH, which SQLite reports when an authorizer
// denies a statement.
MailError migration4Failure() {
  return MailError::storage(
      StorageFailureKind::migrationFailed,
      "migration 4 failed: " +
          MailError::storage(StorageFailureKind::other, "sqlite 23: not authorized")
              .errorDescription());
}

TEST(StorageMigrator, FailingMigrationRollsBackAndKeepsTheOnesBefore) {
  StoreDatabase store;
  SQLiteDatabase& db = store.db;
  // The authorizer is consulted while statements are prepared, so the refusal arrives as an
  // ordinary SQL error, without any need for a damaged file.
  sqlite3_set_authorizer(db.rawHandle(), refuseOutboxAlter, nullptr);
  EXPECT_EQ(thrownMailError([&] { StorageMigrator::migrate(db, std::nullopt, migrationTime); }),
            migration4Failure());
  // The failed step must not leave a transaction open, or later work on this connection would run
  // inside it.
  EXPECT_EQ(db.transactionDepth(), 0);
  // With no transaction around the call, each migration is committed by itself. Versions 1 to 3
  // therefore stay when 4 fails, and the version number and history agree on 3.
  EXPECT_EQ(userVersion(db), 3);
  EXPECT_EQ(appliedRows(db).size(), 3u);
  EXPECT_FALSE(db.exists("SELECT 1 FROM pragma_table_info('outbox') WHERE name = 'send_phase'"));

  // A null callback removes the authorizer, so the same connection can carry on from version 3.
  sqlite3_set_authorizer(db.rawHandle(), nullptr, nullptr);
  StorageMigrator::migrate(db, std::nullopt, migrationTime);  // the next open resumes
  EXPECT_EQ(userVersion(db), 7);
}

TEST(StorageMigrator, InsideTheCallersTransactionTheCallerDecides) {
  StoreDatabase store;
  SQLiteDatabase& db = store.db;
  sqlite3_set_authorizer(db.rawHandle(), refuseOutboxAlter, nullptr);
  EXPECT_EQ(thrownMailError([&] {
              // The error has to leave the migrator for the surrounding transaction to roll back.
              // If it were swallowed, the caller would commit a half-migrated file.
              db.inTransaction([&] { StorageMigrator::migrate(db, std::nullopt, migrationTime); });
            }),
            migration4Failure());
  // Here migrations 1 to 3 are undone as well, unlike in the previous test: the outer transaction
  // covers them all, so the file returns to version 0 without tables.
  EXPECT_EQ(userVersion(db), 0);
  EXPECT_TRUE(schemaOf(db).empty());

  sqlite3_set_authorizer(db.rawHandle(), nullptr, nullptr);
  db.inTransaction([&] { StorageMigrator::migrate(db, std::nullopt, migrationTime); });
  EXPECT_EQ(userVersion(db), 7);
}

// The version cannot be read on a closed connection. The error must keep its kind ioError and not
// be wrapped as a failed migration, since no migration had started.
TEST(StorageMigrator, UnreadableVersionPassesTheConnectionErrorUnchanged) {
  SQLiteDatabase db(":memory:");
  db.close();
  EXPECT_EQ(thrownMailError([&] { StorageMigrator::migrate(db, std::nullopt, migrationTime); }),
            MailError::storage(StorageFailureKind::ioError, "store is closed"));
}

TEST(StorageMigrator, SecondConnectionWaitingForTheLockPassesAppliedMigrationsOver) {
  TemporaryFolder folder;
  const std::string path = folder.file("mail.sqlite");
  // Both connections need a real file, because each ":memory:" connection has a database of its
  // own.
  SQLiteDatabase first(path);
  // In WAL mode the second connection can read while the first holds the write lock, so it gets as
  // far as seeing version 0 before it has to wait.
  first.execute("PRAGMA journal_mode = WAL");
  SQLiteDatabase second(path);

  // The second connection's busy handler tells the first one to commit: the second has read
  // version 0 and now waits for the write lock the first one holds.
  struct Signal {
    std::mutex mutex;
    std::condition_variable changed;
    bool secondWaits = false;
  } signal;
  // The handler is called when a lock is taken, and a nonzero result makes SQLite try again. It
  // therefore serves both as the signal that the second connection is waiting and as the loop that
  // keeps it waiting.
  sqlite3_busy_handler(
      second.rawHandle(),
      [](void* context, int) {
        auto* s = static_cast<Signal*>(context);
        {
          // The flag is set under the mutex so that the waiting thread cannot miss it between
          // testing the condition and going to sleep.
          std::lock_guard lock(s->mutex);
          s->secondWaits = true;
        }
        s->changed.notify_all();
        // A pause of one millisecond keeps the retries from using a whole processor while the
        // first connection finishes.
        sqlite3_sleep(1);
        return 1;
      },
      &signal);

  std::optional<MailError> secondError;
  std::thread secondOpen;
  first.inTransaction([&] {
    // All seven migrations are applied but not yet committed when the second thread starts, so the
    // second connection still sees the old version.
    StorageMigrator::migrate(first, std::nullopt, fixtureTime);
    secondOpen = std::thread([&] {
      // The error is caught inside the thread, since an exception leaving a thread function ends
      // the process. The variable is read only after the join, which makes the access from two
      // threads orderly.
      secondError = thrownMailError([&] { StorageMigrator::migrate(second, std::nullopt, migrationTime); });
    });
    // Waiting releases the mutex, so the handler can take it. Once the lambda returns, the
    // transaction commits and the second connection gets its lock.
    std::unique_lock lock(signal.mutex);
    // A safety bound only: the handler fires as soon as the second connection asks for the lock.
    EXPECT_TRUE(signal.changed.wait_for(lock, std::chrono::seconds(30),
                                        [&] { return signal.secondWaits; }));
  });
  // The thread uses the signal, the second connection and the error variable, all locals of this
  // test, so it must end before they are read or destroyed.
  secondOpen.join();

  EXPECT_EQ(secondError, std::nullopt);
  const auto rows = appliedRows(second);
  ASSERT_EQ(rows.size(), 7u);
  // The second run must look at the version again once it has the lock. Had it gone by the 0 it
  // read earlier, it would have run the migrations again on tables that already exist.
  for (const AppliedRow& row : rows) EXPECT_EQ(row.appliedAt, fixtureTime);
}

// ---- The file the store writes -----------------------------------------------------------------

TEST(StoredFormat, AFileTheStoreHasWrittenHoldsExactlyTheLayout) {
  // Every access path the store uses beside the layout's indexes lives on its connection only: a
  // file it has written, read and searched holds the layout's tables, indexes and triggers and
  // nothing else, at the layout's version, so any reader of the layout opens it.
  TemporaryFolder folder;
  const std::string path = folder.file("mail.sqlite");
  {
    // The inner block ends the store's life before the file is opened again by a plain connection,
    // so only what reached the file is examined.
    SQLiteMailStore store(StoreLocation::file(path));
    const AccountID account("acct");
    store.saveAccount(mailstore_test::makeAccount("acct"));
    store.reconcileFolders(account, {mailstore_test::listedFolder("INBOX", FolderRole::inbox),
                                     mailstore_test::listedFolder("Archive", FolderRole::archive)});
    const std::vector<FolderRecord> folders = store.folders(account);
    std::vector<MessageIndexFields> summaries;
    for (uint32_t uid = 1; uid <= 6; ++uid) {
      MessageIndexFields fields;
      fields.accountID = account;
      fields.folderID = folders[0].id;
      fields.uid = IMAPUID(uid);
      fields.subject = "Quarterly plans";
      // All six messages get the same normalised subject, which the grouped listing below relies
      // on to show them as one thread.
      fields.threading.normalizedSubject = Threading::normalizeSubject(fields.subject);
      fields.from = {MailAddress(std::string("Ann"), "ann@x.org")};
      // The dates differ by one second per message, so their order is definite.
      fields.date = Date(700000000.0 + uid);
      summaries.push_back(fields);
    }
    const std::vector<MessageUpsertResult> stored = store.upsertMessages(summaries);
    StoredBody body;
    body.messageID = stored[0].id;
    body.text = "the plans for the quarter";
    body.fetchedAt = Date(700000100.0);
    // Saving a body, changing a flag and moving a message each touch a different message, so that
    // the counts below can be worked out.
    store.saveBody(body);
    store.applyLocalFlags({stored[1].id}, FlagOperation::add, MessageFlags(MessageFlags::System(1), {}));
    store.relocate({stored[2].id}, folders[1].id);
    // The reads that keep access paths of their own.
    EXPECT_GT(store.bodyBytes(), 0);
    // Of the six messages, the first now has a body and the third has moved to the other folder,
    // which leaves four.
    EXPECT_EQ(store.messagesMissingBody(folders[0].id, 50, 0).size(), 4u);
    MessageQuery unread;
    unread.scope = MessageQuery::Scope::folder(folders[0].id);
    unread.unreadOnly = true;
    unread.groupByThread = true;
    unread.limit = 50;
    // The unread messages of this folder share a thread, so grouping folds them into one row.
    EXPECT_EQ(store.list(unread).rows.size(), 1u);
    SearchQuery search;
    search.text = "plans";
    search.limit = 10;
    EXPECT_FALSE(store.search(search).empty());
    store.repairCounters();
    store.close();
  }

  SQLiteDatabase written(path);
  EXPECT_EQ(userVersion(written), 7);
  std::vector<AppliedRow> history;
  // The store stamps the history itself, so its times cannot be known here. Both sides get the
  // same fixed time, and only versions and names are really compared.
  for (const AppliedRow& row : appliedRows(written)) history.push_back({row.version, row.name, fixtureTime});
  std::vector<AppliedRow> expectedHistory;
  for (int v = 1; v <= 7; ++v) expectedHistory.push_back({v, migrationNames[v - 1], fixtureTime});
  EXPECT_EQ(history, expectedHistory);

  // In LIKE, an underscore stands for exactly one character, so the pattern 'message_search_%'
  // drops the index's internal tables but keeps message_search itself, which has nothing after its
  // last letter.
  const auto names = [&](const std::string& type) {
    return written.query("SELECT name FROM sqlite_master WHERE type = ? AND sql IS NOT NULL AND "
                         "name NOT LIKE 'sqlite_%' AND name NOT LIKE 'message_search_%' ORDER BY name",
                         {type}, [](const SQLRow& row) { return row.text(0); });
  };
  EXPECT_EQ(names("table"),
            (std::vector<std::string>{"accounts", "attachments", "bodies", "drafts", "folders",
                                      "message_refs", "message_search", "messages", "outbox",
                                      "participants", "schema_migrations", "settings",
                                      "thread_redirects", "threads"}));
  // Naming the indexes makes a stray or missing one readable in the failure; the full comparison
  // at the end would show it only among whole statements.
  EXPECT_EQ(names("index"),
            (std::vector<std::string>{
                "idx_bodies_fetched", "idx_drafts_account", "idx_folders_role",
                "idx_messages_account_msgid", "idx_messages_account_subject",
                "idx_messages_folder_date", "idx_messages_folder_state", "idx_messages_folder_uid",
                "idx_messages_thread", "idx_outbox_draft", "idx_outbox_due", "idx_outbox_folder",
                "idx_outbox_target", "idx_participants_email", "idx_redirects_new",
                "idx_refs_key", "idx_threads_account"}));
  EXPECT_EQ(names("trigger"),
            (std::vector<std::string>{"accounts_purge_settings", "messages_purge_settings"}));
  EXPECT_TRUE(names("view").empty());

  // Statement by statement, columns and index definitions included: the layout as the frozen
  // statements of every version write it.
  StoreDatabase frozen;
  // The comparison uses the frozen statements and not a fresh run of the migrator, so a changed
  // migration cannot pass by agreeing with itself.
  buildSchemaFixture(frozen.db, 7);
  EXPECT_EQ(schemaOf(written), schemaOf(frozen.db));
}

// A file that earlier builds wrote at version 8 is refused, as any newer file, and left as it is.
TEST(StoredFormat, AVersion8FileIsRefusedUntouched) {
  TemporaryFolder folder;
  const std::string path = folder.file("mail.sqlite");
  {
    SQLiteDatabase db(path);
    // The history rows stop at 7 while user_version says 8, so the refusal has to rest on
    // user_version.
    buildSchemaFixture(db, 7);
    db.execute("CREATE INDEX idx_messages_thread_date ON messages(thread_id, date, id)");
    db.execute("DROP INDEX idx_messages_thread");
    db.execute("PRAGMA user_version = 8");
  }
  std::vector<SchemaEntry> before;
  {
    // The layout is read through a separate connection that closes again before the store opens
    // the file, so it shows what is on disk.
    SQLiteDatabase db(path);
    before = schemaOf(db);
  }
  // Opening happens in the constructor, so the refusal appears as an exception from it and no
  // store object comes into being.
  EXPECT_EQ(thrownMailError([&] { SQLiteMailStore store(StoreLocation::file(path)); }),
            MailError::storage(StorageFailureKind::schemaNewerThanSupported,
                               "database schema 8 is newer than supported 7"));
  SQLiteDatabase db(path);
  EXPECT_EQ(userVersion(db), 8);
  // The changed indexes must still be there: the store may not turn the file back into the layout
  // it knows.
  EXPECT_EQ(schemaOf(db), before);
}

// ---- Data carried through the migrations -------------------------------------------------------

/// A file at `version` holding the accounts "a1" and "a10", folder 1 and thread 1 of "a1".
class MigratedData : public testing::Test {
protected:
  // Call this first in each test, with at least version 1, because the inserts need the tables.
  // Accounts go in before the folder and the thread, since foreign keys are enforced. One account
  // id is the beginning of the other, which lets a test catch prefix matches that reach too far.
  void atVersion(int version) {
    if (version < 7) {
      buildSchemaFixture(db, version);
    } else {
      // Tests that start at 7 examine the layout as the migrator makes it, not the frozen copy.
      StorageMigrator::migrate(db, std::nullopt, migrationTime);
    }
    db.run("INSERT INTO accounts(id, config, created_at) VALUES ('a1', x'7b7d', 0)");
    db.run("INSERT INTO accounts(id, config, created_at) VALUES ('a10', x'7b7d', 0)");
    db.run(
        "INSERT INTO folders(id, account_id, path, role, server_role) "
        "VALUES (1, 'a1', 'INBOX', 'inbox', 'inbox')");
    db.run("INSERT INTO threads(id, account_id) VALUES (1, 'a1')");
  }
  // The message refers to folder 1 and thread 1, so those rows must exist already. An absent uid
  // is stored as NULL. The row id returned is also the message id, because id is the INTEGER
  // PRIMARY KEY.
  int64_t insertMessage(std::optional<int64_t> uid, const std::string& bodyState = "complete",
                        const std::string& localState = "synced") {
    db.run(
        "INSERT INTO messages(account_id, folder_id, thread_id, uid, date, body_state, "
        "local_state) VALUES ('a1', 1, 1, ?, 0, ?, ?)",
        {uid, bodyState, localState});
    return db.lastInsertRowID();
  }
  std::vector<std::string> settingKeys() {
    return db.query("SELECT key FROM settings ORDER BY key", {},
                    [](const SQLRow& row) { return row.text(0); });
  }
  void addSetting(const std::string& key) {
    db.run("INSERT INTO settings(key, value) VALUES (?, x'00')", {key});
  }

  // The store is declared before the reference to its database, as members are initialised in
  // declaration order.
  StoreDatabase store;
  SQLiteDatabase& db = store.db;
};

TEST_F(MigratedData, SearchIndexIsBuiltForEveryStoredMessage) {
  atVersion(1);
  db.run(
      "INSERT INTO messages(id, account_id, folder_id, thread_id, uid, date, subject, from_json, "
      "to_json, cc_json, snippet) VALUES (7, 'a1', 1, 1, 1, 0, 'Hello', ?, ?, ?, 'snip')",
      {R"([{"email":"ann@x.org","name":"Ann"}])", R"([{"email":"bo@x.org"}])",
       R"([{"email":"cy@x.org","name":"Cy"}])"});
  // This message has an unreadable sender list, no body and defaults elsewhere. It must neither
  // stop the migration nor be missing from the index.
  db.run(
      "INSERT INTO messages(id, account_id, folder_id, thread_id, uid, date, from_json) "
      "VALUES (8, 'a1', 1, 1, 2, 0, 'not json')");
  db.run("INSERT INTO bodies(message_id, text, fetched_at) VALUES (7, 'body words', 0)");
  // The target stops at the migration under test, so that no later one can affect the rows
  // examined.
  StorageMigrator::migrate(db, 2, migrationTime);

  using Row = std::tuple<int64_t, std::string, std::string, std::string, std::string, std::string>;
  auto rows = db.query(
      "SELECT rowid, subject, sender, recipients, snippet, body FROM message_search ORDER BY rowid",
      {}, [](const SQLRow& r) {
        return Row{r.int_(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5)};
      });
  EXPECT_EQ(rows, (std::vector<Row>{{7, "Hello", "Ann ann@x.org", "bo@x.org Cy cy@x.org", "snip",
                                     "body words"},
                                    {8, "", "", "", "", ""}}));
  // A MATCH query shows that the words were really indexed and not merely stored in the columns.
  EXPECT_EQ(db.scalarInt("SELECT rowid FROM message_search WHERE message_search MATCH 'words'"), 7);
}

TEST_F(MigratedData, StandInBodiesOfSyncedMessagesAreFetchedAgain) {
  atVersion(2);
  struct Case {
    std::optional<int64_t> uid;
    std::string bodyState;
    std::string localState;
    bool hasStructure;
    std::string expected;
  };
  // A body is fetched again only if the message has a uid, is in state synced and has a bodies row
  // without structure. The first two cases meet all of that; each of the others breaks one
  // condition and keeps its state.
  const std::vector<Case> cases = {
      {1, "complete", "synced", false, "notFetched"},
      {2, "partial", "synced", false, "notFetched"},
      {3, "complete", "synced", true, "complete"},
      {std::nullopt, "complete", "synced", false, "complete"},
      {5, "complete", "pendingMove", false, "complete"},
      {6, "complete", "synced", false /* no bodies row at all */, "complete"},
  };
  std::vector<int64_t> ids;
  for (const Case& c : cases) {
    ids.push_back(insertMessage(c.uid, c.bodyState, c.localState));
    // An empty optional compares unequal to 6, so the message without a uid does get a bodies row.
    // Only the last case goes without.
    if (c.uid != 6) {
      db.run("INSERT INTO bodies(message_id, text, structure, fetched_at) VALUES (?, 't', ?, 0)",
             {ids.back(), c.hasStructure ? std::optional<std::string>("{}") : std::nullopt});
    }
  }
  StorageMigrator::migrate(db, 3, migrationTime);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(db.queryOne("SELECT body_state FROM messages WHERE id = ?", {ids[i]},
                          [](const SQLRow& r) { return r.text(0); }),
              cases[i].expected)
        << "case " << i;
  }
  // Five of the six cases had a bodies row, and all five remain: the migration resets the
  // message's state but does not delete the old text.
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM bodies"), 5);
}

TEST_F(MigratedData, SendPhaseIsDerivedFromEachStoredSend) {
  atVersion(3);
  struct Case {
    std::string kind;
    std::string state;
    double notBefore;  // created_at is 10
    int attempts;
    std::optional<std::vector<uint8_t>> lastError;
    std::optional<std::string> expected;
  };
  // The error is encoded by the same codec the store uses, so the migration has to recognise it
  // from its stored bytes.
  auto stored = [](const MailError& error) {
    return std::optional<std::vector<uint8_t>>(StorageCodec::encode(error));
  };
  // Without a readable error, "held" needs a queued send with no attempts and not_before after
  // created_at: 20 against 10 is held, while 10 against 10, one attempt, or inFlight gives
  // "ready". A readable error decides first: "smtp-accepted" gives "delivered" even for a queued
  // item, and an unrelated error gives "ready" where the times alone would say "held". Bytes that
  // do not decode count as no error. Items other than sends keep NULL.
  const std::vector<Case> cases = {
      {"send", "queued", 20, 0, std::nullopt, "held"},
      {"send", "queued", 20, 1, std::nullopt, "ready"},
      {"send", "queued", 10, 0, std::nullopt, "ready"},
      {"send", "inFlight", 20, 0, std::nullopt, "ready"},
      {"send", "failed", 10, 1,
       stored(MailError::network(NetworkFailureKind::outcomeUnknown, "smtp-committing")),
       "committing"},
      {"send", "failed", 10, 1,
       stored(MailError::network(NetworkFailureKind::outcomeUnknown, "timeout")), "unverified"},
      {"send", "queued", 20, 0,
       stored(MailError::network(NetworkFailureKind::other, "smtp-accepted")), "delivered"},
      {"send", "queued", 20, 0, stored(MailError::network(NetworkFailureKind::other, "x")),
       "ready"},
      {"send", "queued", 20, 0, stored(MailError::storage(StorageFailureKind::other, "x")),
       "ready"},
      {"send", "queued", 20, 0, std::vector<uint8_t>{'n', 'o', 'p', 'e'}, "held"},
      {"move", "queued", 20, 0, std::nullopt, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    db.run(
        "INSERT INTO outbox(id, account_id, kind, payload, state, created_at, not_before, "
        "attempt_count, last_error) VALUES (?, 'a1', ?, x'7b7d', ?, 10, ?, ?, ?)",
        {"item" + std::to_string(i), c.kind, c.state, c.notBefore, c.attempts, c.lastError});
  }
  StorageMigrator::migrate(db, 4, migrationTime);
  for (size_t i = 0; i < cases.size(); ++i) {
    // The outer optional says whether a row was found, which is certain for items inserted above.
    // The inner one is the column's value and may be NULL.
    EXPECT_EQ(*db.queryOne("SELECT send_phase FROM outbox WHERE id = ?",
                           {"item" + std::to_string(i)}, [](const SQLRow& r) { return r.optText(0); }),
              cases[i].expected)
        << "case " << i;
  }
}

TEST_F(MigratedData, OrphanedPerMessageSettingsAreRemoved) {
  atVersion(4);
  const int64_t id = insertMessage(1);
  const std::string kept = std::to_string(id);
  // The keys for the stored message must stay, and those for 999 and "abc" belong to no message.
  // "mdn:999" is an orphan too, but migration 5 handles only the auth, unsub, bounce and bounced
  // prefixes.
  for (const std::string& key : std::vector<std::string>{
           "auth:" + kept, "unsub:" + kept, "auth:999", "unsub:999", "bounce:999", "bounced:999",
           "auth:abc", "mdn:999", "other:999", "sentpending:a1:x"}) {
    addSetting(key);
  }
  // At version 5 the mdn key survives, which fixes the behaviour of this step before version 7
  // extends the trigger.
  StorageMigrator::migrate(db, 5, migrationTime);
  EXPECT_EQ(settingKeys(), (std::vector<std::string>{"auth:" + kept, "mdn:999", "other:999",
                                                     "sentpending:a1:x", "unsub:" + kept}));
}

TEST_F(MigratedData, SettingsOfADeletedMessageGoWithIt) {
  // Starting from version 6 means the older trigger is in place and has to be replaced. If it
  // stayed, the two mdn keys would be left behind.
  atVersion(6);
  StorageMigrator::migrate(db, std::nullopt, migrationTime);
  db.run(
      "INSERT INTO messages(id, account_id, folder_id, thread_id, date) VALUES (42, 'a1', 1, 1, 0)");
  for (const char* key : {"auth:42", "unsub:42", "bounce:42", "bounced:42", "mdn:42",
                          "mdnanswered:42", "auth:420", "other:42"}) {
    addSetting(key);
  }
  db.run("DELETE FROM messages WHERE id = 42");
  // "auth:420" shows that the whole key is compared and not just its beginning, and "other:42"
  // that unknown prefixes are left alone.
  EXPECT_EQ(settingKeys(), (std::vector<std::string>{"auth:420", "other:42"}));
}

TEST_F(MigratedData, SettingsOfADeletedAccountGoWithItByExactPrefix) {
  // Version 4 has no account trigger yet, so the one that fires here was created by the migration.
  atVersion(4);
  StorageMigrator::migrate(db, std::nullopt, migrationTime);
  for (const char* key : {"sentpending:a1:x", "sentpending:a1:y", "sentpending:a10:x",
                          "sentpending:a1", "other:a1:x"}) {
    addSetting(key);
  }
  db.run("DELETE FROM accounts WHERE id = 'a1'");
  // "sentpending:a1" stays because it lacks the closing colon, and the key of a10 stays because
  // its id merely begins with the same characters.
  EXPECT_EQ(settingKeys(),
            (std::vector<std::string>{"other:a1:x", "sentpending:a1", "sentpending:a10:x"}));
}

TEST_F(MigratedData, UIDsAreUniquePerFolderButMayBeMissing) {
  atVersion(7);
  // The unique index covers only rows whose uid is not NULL, so two messages without a uid may
  // share a folder.
  insertMessage(std::nullopt);
  insertMessage(std::nullopt);
  insertMessage(5);
  auto error = thrownMailError([&] { insertMessage(5); });
  ASSERT_TRUE(error.has_value());
  // The cast gives a null pointer for other kinds of error, so it is asserted before the fields
  // are read.
  ASSERT_NE(error->as<MailError::Storage>(), nullptr);
  EXPECT_EQ(error->as<MailError::Storage>()->kind, StorageFailureKind::constraintViolation);
  EXPECT_EQ(error->as<MailError::Storage>()->detail,
            "sqlite 2067: UNIQUE constraint failed: messages.folder_id, messages.uid");
}

TEST_F(MigratedData, ThreadStillReferencedCannotBeDeleted) {
  atVersion(7);
  insertMessage(1);
  // The reference from messages to threads has no ON DELETE action, so a thread that still has
  // messages cannot be removed. This holds only on connections that enforce foreign keys.
  auto error = thrownMailError([&] { db.run("DELETE FROM threads WHERE id = 1"); });
  ASSERT_TRUE(error.has_value());
  ASSERT_NE(error->as<MailError::Storage>(), nullptr);
  EXPECT_EQ(error->as<MailError::Storage>()->kind, StorageFailureKind::constraintViolation);
}

TEST_F(MigratedData, DeletingAnAccountCascadesToEverythingItOwns) {
  atVersion(7);
  const int64_t id = insertMessage(1);
  db.run("INSERT INTO bodies(message_id, text, fetched_at) VALUES (?, 't', 0)", {id});
  db.run("INSERT INTO message_refs(message_id, ref_key) VALUES (?, 'k')", {id});
  db.run("INSERT INTO drafts(id, account_id, payload, updated_at) VALUES ('d', 'a1', x'7b7d', 0)");
  // Folders, threads, messages and drafts refer to the account directly, while bodies and
  // message_refs go with their message. The thread can be deleted in the same statement although a
  // message refers to it, because SQLite checks this at the end of the statement, when the message
  // is gone too.
  db.run("DELETE FROM accounts WHERE id = 'a1'");
  // Whole tables are counted, which works because the other account owns no rows in them.
  for (const char* table : {"folders", "threads", "messages", "bodies", "message_refs", "drafts"}) {
    EXPECT_EQ(db.scalarInt(std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
}

}  // namespace
}  // namespace zarodido
