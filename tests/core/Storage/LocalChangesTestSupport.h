/*
 * SetUp fills a new database for each test, because the test framework builds a new fixture object
 * every time. A test describes a row in a ContentMessage, often started by in(), and addMessage
 * writes it, indexes it for search and recounts its folder. The test then runs the code under test
 * on db, reads columns back through count, text and integer, and can close with expectInvariants.
 * Rows changed by plain SQL skip the indexing and recounting, so such a test must do both itself
 * where it matters.
 */
#pragma once

// A migrated in-memory database with two accounts and their folders, and a writer of message rows
// (with their search rows and folder counters, as the message index writes them), for the tests
// of local changes, stored bodies and full-text search.

#include "Contracts/MailAddress.h"
#include "MailStoreTestSupport.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/SearchRanking.h"
#include "Storage/StorageCodec.h"
#include "Storage/StorageFolders.h"
#include "Storage/StorageIndexer.h"
#include "Storage/StorageMigrator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarodido::content_test {

/// The columns of one message row that these tests set.
struct ContentMessage {
  FolderID folder;
  std::optional<ThreadID> thread = std::nullopt; // none: a new thread of the folder's account
  std::optional<uint32_t> uid = std::nullopt;
  std::string subject = "Subject";
  std::vector<MailAddress> from = {MailAddress(std::string("Ann Lee"), "ann@x.org")};
  std::vector<MailAddress> to = {MailAddress("me@example.org")};
  std::vector<MailAddress> cc = {};
  std::optional<std::string> snippet = std::nullopt;
  double date = 700000000.0; // seconds since 1970
  // Bit 1 is the seen flag, so a row with the default 0 counts as unread in its folder.
  int64_t flags = 0;
  // JSON array text, written as given, so a test can also store text that does not decode.
  std::string keywords = "[]";
  bool hasAttachments = false;
  std::string localState = "synced";
  std::optional<int64_t> modSeq = std::nullopt;
  std::string bodyState = "notFetched";
};

class ContentFixture : public testing::Test {
protected:
  void SetUp() override {
    db.execute("PRAGMA foreign_keys = ON");
    StorageMigrator::migrate(db, std::nullopt, Date(700000000.0));
    SearchRanking::registerFunctions(db);
    // These ids must equal the values of account and otherAccount, which the folders below are
    // added under.
    for (const char* id : {"acct", "other"})
      db.run("INSERT INTO accounts(id, config, created_at) VALUES (?, ?, 0)",
             {id, std::vector<uint8_t>{'{', '}'}});
    inbox = addFolder(account, "INBOX", "inbox");
    archive = addFolder(account, "Archive", "archive");
    trash = addFolder(account, "Trash", "trash");
    // Shares its path and role with inbox, so only the account tells the two apart.
    otherInbox = addFolder(otherAccount, "INBOX", "inbox");
  }

  FolderID addFolder(const AccountID& owner, const std::string& path, const std::string& role) {
    db.run("INSERT INTO folders(account_id, path, role, server_role) VALUES (?, ?, ?, ?)",
           {owner, path, role, role});
    return FolderID(db.lastInsertRowID());
  }

  AccountID accountOf(const FolderID& folder) {
    return AccountID(
        db.queryOne("SELECT account_id FROM folders WHERE id = ?", {folder}, [](const SQLRow& row) {
            return row.text(0);
          }).value_or(""));
  }

  MessageID addMessage(const ContentMessage& message) {
    const AccountID owner = accountOf(message.folder);
    // A given thread is used unchecked; messages meant to share a thread must name it.
    const ThreadID thread =
        message.thread ? *message.thread : mailstore_test::insertThread(db, owner);
    db.run("INSERT INTO messages(account_id, folder_id, thread_id, uid, subject, from_json, "
           "to_json, cc_json, date, flags_system, flags_keywords, has_attachments, snippet, "
           "mod_seq, body_state, local_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
           "?, ?)",
           {owner, message.folder, thread, message.uid, message.subject,
            StorageCodec::encodeString(message.from), StorageCodec::encodeString(message.to),
            StorageCodec::encodeString(message.cc), message.date, message.flags, message.keywords,
            message.hasAttachments, message.snippet, message.modSeq, message.bodyState,
            message.localState});
    // Read before indexing, whose own insert could change the last row id. The search row uses
    // this same id as its rowid.
    const MessageID id(db.lastInsertRowID());
    // The body is indexed as empty even when bodyState says "complete"; bodyState alone stores no
    // body.
    StorageIndexer::index(db, id.rawValue(), message.subject, message.from, message.to, message.cc,
                          message.snippet, StorageIndexer::Body::replace(""), true);
    StorageFolders::refreshCounters(db, {message.folder});
    return id;
  }

  ContentMessage in(const FolderID& folder, std::optional<uint32_t> uid = std::nullopt) {
    ContentMessage message;
    message.folder = folder;
    message.uid = uid;
    return message;
  }

  int64_t count(const std::string& sql, const SQLArguments& args = {}) {
    return mailstore_test::countRows(db, sql, args);
  }

  // A missing row yields a visible marker, so it cannot pass for an empty column.
  std::string text(const std::string& sql, const SQLArguments& args = {}) {
    return db.queryOne(sql, args, [](const SQLRow& row) { return row.text(0); })
        .value_or("<no row>");
  }

  // A NULL column reads as none, which is how tests see a cleared UID.
  std::optional<int64_t> integer(const std::string& sql, const SQLArguments& args = {}) {
    return db.scalarInt(sql, args);
  }

  void expectInvariants() {
    EXPECT_EQ(mailstore_test::invariantViolations(db), std::vector<std::string>{});
  }

  SQLiteDatabase db{":memory:"};
  AccountID account{"acct"};
  AccountID otherAccount{"other"};
  FolderID inbox;
  FolderID archive;
  FolderID trash;
  FolderID otherInbox;
};

} // namespace zarodido::content_test
