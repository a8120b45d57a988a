#include "Storage/StorageMigrator.h"

#include "Contracts/MailError.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"
#include "Storage/StorageIndexer.h"

#include <utility>

namespace zarodido::StorageMigrator {

namespace {

// ---- Migration 1: the base schema --------------------------------------------------------------

const std::vector<std::string> baseSchemaStatements = {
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

// The statements run in list order, which matters because an index can only be created once its
// table exists. None of them has IF NOT EXISTS, so a file that already holds one of these objects
// fails the migration instead of being taken over with an unknown layout.
void applyBaseSchema(SQLiteDatabase& db) {
  for (const std::string& statement : baseSchemaStatements) db.execute(statement);
}

// ---- Migration 2: full-text search -------------------------------------------------------------

void applySearchIndex(SQLiteDatabase& db) {
  // The tokenizer folds case and strips diacritics, so a search for cafe also finds café. The
  // prefix option keeps extra indexes of two- and three-character beginnings, which serve the
  // prefix term that matchExpression puts last.
  db.execute(
      "CREATE VIRTUAL TABLE message_search USING fts5(\n"
      "    subject, sender, recipients, snippet, body,\n"
      "    tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3')");
  // A version 1 file may already hold messages, so the new table is filled in the same step. This
  // runs against the layout of migration 1: rebuildAll can only name columns that exist there, and
  // using one added by a later migration would break upgrades from version 1.
  StorageIndexer::rebuildAll(db);
}

// ---- Migration 3: sent stand-in bodies ---------------------------------------------------------

// Bodies stored without a structure were local stand-ins for sent mail; fetching again brings the
// server's real copy. The rows stay until that fetch overwrites them.
void applyRefetchStandIns(SQLiteDatabase& db) {
  // A message qualifies only with a uid, local state 'synced' and a bodies row whose structure is
  // NULL. Messages without a bodies row, or with a stored structure, keep their body_state. Only
  // the state changes here, so the old text stays readable in bodies.
  db.execute(
      "UPDATE messages SET body_state = 'notFetched'\n"
      "WHERE uid IS NOT NULL AND local_state = 'synced' AND body_state != 'notFetched'\n"
      "  AND EXISTS (SELECT 1 FROM bodies b WHERE b.message_id = messages.id AND b.structure IS "
      "NULL)");
}

// ---- Migration 4: explicit send phase ----------------------------------------------------------

std::string migratedSendPhase(const std::string& state, double createdAt, double notBefore,
                              int64_t attemptCount,
                              const std::optional<std::vector<uint8_t>>& lastError) {
  // The last error outranks the other columns: the queue state, times and attempt count are looked
  // at only when there is no error or it does not decode.
  if (lastError) {
    std::optional<MailError> error;
    try {
      error = StorageCodec::decode<MailError>(*lastError);
    } catch (const MailError&) {
      // An undecodable last error counts as none; it never fails the migration.
    }
    if (error) {
      if (const auto* network = error->as<MailError::Network>()) {
        // An unknown outcome must not turn into "ready", which would make it look like a message
        // not yet sent. The detail text separates the two cases: "smtp-committing" gives
        // "committing", anything else "unverified".
        if (network->kind == NetworkFailureKind::outcomeUnknown) {
          return network->detail == "smtp-committing" ? "committing" : "unverified";
        }
        // Here the phase hangs on the exact detail text: kind other with "smtp-accepted" means
        // "delivered", while kind other with a different detail falls through to "ready".
        if (network->kind == NetworkFailureKind::other && network->detail == "smtp-accepted") {
          return "delivered";
        }
      }
      // Any other decoded error ends here, so an entry with such an error is never taken for
      // "held", even if its not_before lies after its creation.
      return "ready";
    }
  }
  // An untried entry whose start was put off counts as held. Created at 100 with not_before 110
  // and no attempts it is "held"; with not_before 100 it is "ready", as the comparison is strict,
  // and so it is after one attempt.
  if (state == "queued" && attemptCount == 0 && notBefore > createdAt) return "held";
  return "ready";
}

void applySendPhase(SQLiteDatabase& db) {
  // The column has no default, so existing rows start as NULL. Entries of a kind other than 'send'
  // are not selected below and keep that NULL.
  db.execute("ALTER TABLE outbox ADD COLUMN send_phase TEXT");
  // Every phase is computed before the first update.
  const auto phases = db.query(
      "SELECT id, state, created_at, not_before, attempt_count, last_error FROM outbox WHERE kind = "
      "'send'",
      {}, [](const SQLRow& row) {
        // The getters go by position and must follow the order of the SELECT list. Only last_error
        // is read as optional, since it is the one selected column that the schema allows to be
        // NULL.
        return std::make_pair(row.text(0), migratedSendPhase(row.text(1), row.double_(2),
                                                             row.double_(3), row.int_(4),
                                                             row.optData(5)));
      });
  for (const auto& [id, phase] : phases) {
    db.run("UPDATE outbox SET send_phase = ? WHERE id = ?", {phase, id});
  }
}

// ---- Migration 5: per-message settings go with their message -----------------------------------

void applySettingsTriggers(SQLiteDatabase& db) {
  // The keys name the message only in their text, so no foreign key can clear them; the trigger
  // does it instead. Deleting message 42 removes 'auth:42', 'unsub:42', 'bounce:42' and
  // 'bounced:42'. SQLite also fires it for messages deleted by a cascade from their folder or
  // account.
  db.execute(
      "CREATE TRIGGER IF NOT EXISTS messages_purge_settings AFTER DELETE ON messages BEGIN\n"
      "    DELETE FROM settings WHERE key IN ('auth:' || old.id, 'unsub:' || old.id, 'bounce:' || "
      "old.id, 'bounced:' || old.id);\n"
      "END");
  // The key is compared by its leading part, with the closing colon included: account a1 clears
  // 'sentpending:a1:x' but leaves 'sentpending:a10:x' alone. Using substr rather than LIKE keeps
  // the match exact, so a % or _ in an account id is not a wildcard.
  db.execute(
      "CREATE TRIGGER IF NOT EXISTS accounts_purge_settings AFTER DELETE ON accounts BEGIN\n"
      "    DELETE FROM settings WHERE substr(key, 1, length('sentpending:' || old.id || ':')) = "
      "'sentpending:' || old.id || ':';\n"
      "END");
  // A suffix that is not a number converts to 0, which is never a message id.
  db.execute(
      "DELETE FROM settings WHERE\n"
      "  (substr(key, 1, 5) = 'auth:' OR substr(key, 1, 6) = 'unsub:' OR substr(key, 1, 7) = "
      "'bounce:' OR substr(key, 1, 8) = 'bounced:')\n"
      "  AND CAST(substr(key, instr(key, ':') + 1) AS INTEGER) NOT IN (SELECT id FROM messages)");
}

// ---- Migration 6: body cache trimming ----------------------------------------------------------

void applyBodiesLastRead(SQLiteDatabase& db) {
  // Existing rows get NULL here, so code that reads last_read must expect bodies without a value.
  db.execute("ALTER TABLE bodies ADD COLUMN last_read REAL");
}

// ---- Migration 7: read-receipt settings go with their message ----------------------------------

void applyReceiptSettingsTrigger(SQLiteDatabase& db) {
  // SQLite cannot alter a trigger, and creating it with IF NOT EXISTS would silently keep the body
  // from migration 5. It is therefore dropped and made again under the same name.
  db.execute("DROP TRIGGER IF EXISTS messages_purge_settings");
  // The new body replaces the old one whole, so it repeats the four earlier keys beside the two
  // added ones. Any later key kind needs the same treatment in a new migration: full list, drop,
  // create.
  db.execute(
      "CREATE TRIGGER messages_purge_settings AFTER DELETE ON messages BEGIN\n"
      "    DELETE FROM settings WHERE key IN ('auth:' || old.id, 'unsub:' || old.id, 'bounce:' || "
      "old.id, 'bounced:' || old.id,\n"
      "                                       'mdn:' || old.id, 'mdnanswered:' || old.id);\n"
      "END");
}

// Kept in ascending version order, because migrate walks it from front to back and each step
// builds on the layout left by those before it. Files past an entry never run it again, so
// changing one does not reach them; a change of layout belongs in a new entry at the end. That
// entry also needs currentVersion raised to its number, since the default target stops there.
const std::vector<Migration> migrationList = {
    {1, "base schema", applyBaseSchema},
    {2, "full-text search index", applySearchIndex},
    {3, "refetch sent stand-in bodies", applyRefetchStandIns},
    {4, "explicit send phase", applySendPhase},
    {5, "purge per-message settings with their message", applySettingsTriggers},
    {6, "bodies last_read for cache trimming", applyBodiesLastRead},
    {7, "purge read-receipt settings with their message", applyReceiptSettingsTrigger},
};

// Gives callers one error kind for every failed step, with the version and the cause in its text,
// such as "migration 4 failed: ...". The cause's own kind survives only in that text.
MailError migrationFailure(int64_t version, const MailError& cause) {
  if (const auto* storage = cause.as<MailError::Storage>();
      storage && storage->kind == StorageFailureKind::migrationFailed) {
    // Already of the right kind: wrapping it again would only nest one message in another.
    return cause;
  }
  return MailError::storage(StorageFailureKind::migrationFailed,
                            "migration " + std::to_string(version) +
                                " failed: " + cause.errorDescription());
}

void runMigration(SQLiteDatabase& db, const Migration& migration, Date now) {
  // The migration's changes, its log row and the version number are committed together.
  // user_version lives in the database header and follows the transaction, so a rollback takes it
  // back too.
  db.inTransaction([&] {
    // Another connection may have applied it while this one waited for the write lock.
    if (db.scalarInt("PRAGMA user_version").value_or(0) >= migration.version) return;
    migration.apply(db);
    // Migration 1 has already created this table; the statement does nothing then and only matters
    // for a file that has a higher version but lacks the table.
    db.execute(
        "CREATE TABLE IF NOT EXISTS schema_migrations (\n"
        "    version INTEGER PRIMARY KEY NOT NULL, name TEXT NOT NULL, applied_at REAL NOT NULL)");
    // The version is the primary key, so a leftover row with the same number makes this insert,
    // and with it the migration, fail.
    db.run("INSERT INTO schema_migrations(version, name, applied_at) VALUES (?, ?, ?)",
           {migration.version, migration.name, now});
    db.execute("PRAGMA user_version = " + std::to_string(migration.version));
  });
}

// Indexes that earlier builds of this program added at every open beside the layout. The layout
// is a stored format: another reader of the file expects exactly its own indexes.
const std::vector<std::string> retiredIndexNames = {
    "idx_messages_thread_date",      "idx_messages_folder_unread_date",
    "idx_messages_account_subject_thread", "idx_bodies_bytes",
    "idx_messages_missing_body",
};

}  // namespace

const std::vector<Migration>& migrations() { return migrationList; }

const std::vector<std::string>& retiredIndexes() { return retiredIndexNames; }

// The names are looked up first, outside a transaction, so the usual open of a file with none of
// these indexes does not have to start one.
void dropRetiredIndexes(SQLiteDatabase& db) {
  std::vector<std::string> present;
  for (const std::string& name : retiredIndexNames) {
    if (db.exists("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?", {name}))
      present.push_back(name);
  }
  if (present.empty()) return;
  db.inTransaction([&] {
    // IF EXISTS covers an index that another connection dropped between the lookup and this
    // transaction. The name is joined into the statement because SQL cannot bind identifiers; it
    // comes from the fixed list.
    for (const std::string& name : present) db.execute("DROP INDEX IF EXISTS " + name);
  });
}

// The very list that migration 1 executes, without what later migrations add, such as
// message_search or outbox.send_phase.
const std::vector<std::string>& baseSchemaV1() { return baseSchemaStatements; }

void migrate(SQLiteDatabase& db, std::optional<int64_t> upTo, Date now) {
  // A new database file reports 0, so every migration up to the target runs on it.
  const int64_t current = db.scalarInt("PRAGMA user_version").value_or(0);
  // Checked before anything is written, and also when upTo is given: a file from a newer layout is
  // refused untouched.
  if (current > currentVersion) {
    throw MailError::storage(StorageFailureKind::schemaNewerThanSupported,
                             "database schema " + std::to_string(current) +
                                 " is newer than supported " + std::to_string(currentVersion));
  }
  const int64_t target = upTo.value_or(currentVersion);
  for (const Migration& migration : migrationList) {
    // With current 3 and upTo 5, migrations 4 and 5 run; with upTo 2 nothing runs, as there is no
    // way back to a lower version. The value of current is read once, before any lock, which is
    // why runMigration reads the version again inside its transaction.
    if (current >= migration.version || migration.version > target) continue;
    try {
      runMigration(db, migration, now);
    } catch (const MailError& error) {
      // Leaves the loop, since later migrations rely on the failed one.
      throw migrationFailure(migration.version, error);
    }
  }
}

}  // namespace zarodido::StorageMigrator
