#pragma once

// Fixtures for the tests of the store object: accounts, folders and message rows written straight
// into the tables (as the message index will write them), and a store's invariants.

#include "Contracts/AccountConfig.h"
#include "Contracts/FolderRecord.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/SQLiteMailStore.h"
#include "Storage/StorageFolders.h"
#include "Storage/Threading.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido::mailstore_test {

inline AccountConfig makeAccount(const std::string& id, const std::string& email = "me@example.org",
                                 Date createdAt = Date(700000000.0)) {
  AccountConfig config;
  config.id = AccountID(id);
  config.displayName = "Account " + id;
  config.email = email;
  config.providerKey = "generic";
  config.username = email;
  config.imap = ServerEndpoint{"imap.example.org", 993, TransportSecurity::implicitTLS};
  config.smtp = ServerEndpoint{"smtp.example.org", 465, TransportSecurity::implicitTLS};
  config.createdAt = createdAt;
  return config;
}

inline FolderUpsert listedFolder(const std::string& path, FolderRole role = FolderRole::custom,
                                 std::set<std::string> attributes = {}) {
  return FolderUpsert{path, std::string("/"), role, std::move(attributes)};
}

/// A message row with only the columns the folder and thread code reads.
struct MessageRow {
  AccountID account;
  FolderID folder;
  ThreadID thread;
  std::optional<uint32_t> uid;
  int64_t flags = 0;
  std::string localState = "synced";
};

/// Inserts the row and a search row for it and recounts its folder, as the message index does;
/// answers its id.
inline MessageID insertMessageRow(SQLiteDatabase& db, const MessageRow& row) {
  db.run("INSERT INTO messages(account_id, folder_id, thread_id, uid, date, flags_system, "
         "local_state) VALUES (?, ?, ?, ?, 0, ?, ?)",
         {row.account, row.folder, row.thread, row.uid, row.flags, row.localState});
  const MessageID id(db.lastInsertRowID());
  db.run("INSERT INTO message_search(rowid, subject, sender, recipients, snippet, body) "
         "VALUES (?, 'subject', '', '', '', '')",
         {id});
  StorageFolders::refreshCounters(db, {row.folder});
  return id;
}

inline ThreadID insertThread(SQLiteDatabase& db, const AccountID& account) {
  db.run("INSERT INTO threads(account_id) VALUES (?)", {account});
  return ThreadID(db.lastInsertRowID());
}

inline int64_t countRows(SQLiteDatabase& db, const std::string& sql,
                         const SQLArguments& args = {}) {
  return db.scalarInt(sql, args).value_or(-1);
}

/// Violations of the invariants every store write keeps, as readable lines: counters and the
/// connection's mirrors equal their definitions, every message's thread exists, every redirect
/// names a live thread of its account, every search row belongs to a message, no role differs
/// from the server role without an override, no waiting outbox item is aimed at a missing folder
/// and no draft at a missing message.
inline std::vector<std::string> invariantViolations(SQLiteDatabase& db) {
  std::vector<std::string> problems;
  auto check = [&](const std::string& what, const std::string& sql) {
    const int64_t count = countRows(db, sql);
    if (count != 0)
      problems.push_back(what + ": " + std::to_string(count));
  };
  check("counter mismatch",
        "SELECT count(*) FROM folders f WHERE total_count != (SELECT count(*) FROM messages m "
        "WHERE m.folder_id = f.id AND m.local_state != 'pendingDelete' AND (m.flags_system & 8) = "
        "0) OR unread_count != (SELECT count(*) FROM messages m WHERE m.folder_id = f.id AND "
        "m.local_state != 'pendingDelete' AND (m.flags_system & 8) = 0 AND (m.flags_system & 17) "
        "= 0)");
  check("message without thread",
        "SELECT count(*) FROM messages m WHERE NOT EXISTS (SELECT 1 FROM threads t WHERE t.id = "
        "m.thread_id AND t.account_id = m.account_id)");
  check("redirect to a missing thread",
        "SELECT count(*) FROM thread_redirects r WHERE NOT EXISTS (SELECT 1 FROM threads t WHERE "
        "t.id = r.new_id AND t.account_id = r.account_id)");
  check("redirect from a live thread",
        "SELECT count(*) FROM thread_redirects r WHERE EXISTS (SELECT 1 FROM threads t WHERE t.id "
        "= r.old_id)");
  check("search row without message",
        "SELECT count(*) FROM message_search s WHERE NOT EXISTS (SELECT 1 FROM messages m WHERE "
        "m.id = s.rowid)");
  check("role differs without override",
        "SELECT count(*) FROM folders WHERE role_override = 0 AND role != server_role");
  // A reset keeps the items aimed at its dropped rows (they are found again by Message-ID), so
  // only the folder must still exist.
  check("queued outbox item aimed at a missing folder",
        "SELECT count(*) FROM outbox o WHERE o.state != 'inFlight' AND o.target_folder_id IS NOT "
        "NULL AND NOT EXISTS (SELECT 1 FROM folders f WHERE f.id = o.target_folder_id)");
  check("draft from a missing message",
        "SELECT count(*) FROM drafts d WHERE d.source_message_id IS NOT NULL AND NOT EXISTS "
        "(SELECT 1 FROM messages m WHERE m.id = d.source_message_id)");
  // The connection's subject mirror, once made, holds exactly the messages' subject rows.
  if (countRows(db, "SELECT count(*) FROM temp.sqlite_master WHERE type = 'table' AND name = "
                    "'mirror_subject_threads'") != 0) {
    const std::string rows = "SELECT account_id, norm_subject, thread_id, date, id FROM ";
    check("subject mirror row the messages lack",
          "SELECT count(*) FROM (" + rows + "temp.mirror_subject_threads EXCEPT " + rows +
              "main.messages)");
    check("message the subject mirror lacks",
          "SELECT count(*) FROM (" + rows + "main.messages WHERE norm_subject != '' EXCEPT " +
              rows + "temp.mirror_subject_threads)");
  }
  // The connection's missing-body mirror, once made, holds exactly the messages still to fetch.
  if (countRows(db, "SELECT count(*) FROM temp.sqlite_master WHERE type = 'table' AND name = "
                    "'mirror_missing_bodies'") != 0) {
    const std::string missing =
        "SELECT folder_id, date, id FROM main.messages WHERE body_state = 'notFetched' AND uid IS "
        "NOT NULL AND local_state = 'synced'";
    const std::string mirrored = "SELECT folder_id, date, id FROM temp.mirror_missing_bodies";
    check("missing-body mirror row of no such message",
          "SELECT count(*) FROM (" + mirrored + " EXCEPT " + missing + ")");
    check("message the missing-body mirror lacks",
          "SELECT count(*) FROM (" + missing + " EXCEPT " + mirrored + ")");
  }
  return problems;
}

/// Every row of the tables a summary or a body writes, each column quoted, in row order: two
/// stores that hold the same messages give the same lines.
inline std::vector<std::string> storedRows(SQLiteMailStore& store) {
  const std::vector<std::string> tables = {"messages",   "message_refs",     "participants",
                                           "threads",    "thread_redirects", "attachments",
                                           "settings",   "folders",          "message_search",
                                           "bodies"};
  std::vector<std::string> rows;
  store.read([&](SQLiteDatabase& db) {
    for (const std::string& table : tables) {
      // The search table's rows are known by their rowid alone; some tables have none.
      std::string columns = table == "message_search" ? "quote(rowid)" : "''";
      for (const std::string& column :
           db.query("SELECT name FROM pragma_table_info(?)", {table},
                    [](const SQLRow& row) { return row.text(0); }))
        columns += " || '|' || quote(\"" + column + "\")";
      for (const std::string& row :
           db.query("SELECT " + columns + " AS line FROM " + table + " ORDER BY line", {},
                    [](const SQLRow& row) { return row.text(0); }))
        rows.push_back(table + ": " + row);
    }
  });
  return rows;
}

} // namespace zarodido::mailstore_test
