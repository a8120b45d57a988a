/*
 * Gives each test a fresh store and writes to it through MessageIndex directly, inside the store's
 * own read and write calls. SetUp saves the accounts, lists their folders and keeps the folder
 * ids. Tests then build fields with summary(), adjust them, pass them to upsert() and read the
 * result back with stored() or count(). expectInvariants() checks the whole database at the end of
 * such a path.
 */
#pragma once

// A migrated in-memory store with two accounts and a few folders, and a summary builder, for the
// tests of the message index and the message lists.

#include "Contracts/StoredMessage.h"
#include "MailStoreTestSupport.h"
#include "Storage/MessageIndex.h"
#include "Storage/MessageList.h"
#include "Storage/SQLiteMailStore.h"
#include "Storage/Threading.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarodido::message_index_test {

inline constexpr double indexTestBaseDate = 700000000.0;

class MessageIndexFixture : public testing::Test {
protected:
  void SetUp() override {
    store.saveAccount(mailstore_test::makeAccount("acct", "me@example.org"));
    store.saveAccount(mailstore_test::makeAccount("other", "other@example.org"));
    store.reconcileFolders(account, {mailstore_test::listedFolder("INBOX", FolderRole::inbox),
                                     mailstore_test::listedFolder("Archive", FolderRole::archive),
                                     mailstore_test::listedFolder("Trash", FolderRole::trash),
                                     mailstore_test::listedFolder("Junk", FolderRole::junk)});
    store.reconcileFolders(otherAccount,
                           {mailstore_test::listedFolder("INBOX", FolderRole::inbox),
                            mailstore_test::listedFolder("Trash", FolderRole::trash)});
    // The ids are taken by position, so this relies on folders() answering INBOX, Archive, Trash,
    // Junk in that order. Recheck the indexes when a folder is added to the lists above.
    const std::vector<FolderRecord> mine = store.folders(account);
    inbox = mine[0].id;
    archive = mine[1].id;
    trash = mine[2].id;
    junk = mine[3].id;
    const std::vector<FolderRecord> theirs = store.folders(otherAccount);
    otherInbox = theirs[0].id;
    otherTrash = theirs[1].id;
  }

  /// A summary in the account's inbox from ann@x.org, dated `seconds` after a fixed instant.
  MessageIndexFields summary(std::optional<uint32_t> uid, const std::string& messageID = "",
                             double seconds = 0) const {
    MessageIndexFields fields;
    fields.accountID = account;
    fields.folderID = inbox;
    if (uid)
      fields.uid = IMAPUID(*uid);
    if (!messageID.empty())
      fields.threading.messageID = InternetMessageID(messageID);
    // The subject follows the ID: "a@x" gives "Subject a@x", while summaries without an ID all
    // share one subject. The normalized form is computed here once, so a test that changes the
    // subject afterwards must set both fields.
    fields.subject = "Subject " + messageID;
    fields.threading.normalizedSubject = Threading::normalizeSubject(fields.subject);
    fields.from = {MailAddress(std::string("Ann"), "ann@x.org")};
    fields.date = Date(indexTestBaseDate + seconds);
    return fields;
  }

  std::vector<MessageUpsertResult> upsert(const std::vector<MessageIndexFields>& summaries) {
    return store.write([&](SQLiteDatabase& db) { return MessageIndex::upsert(db, summaries); });
  }

  MessageUpsertResult upsertOne(const MessageIndexFields& fields) { return upsert({fields}).at(0); }

  StoredMessage stored(MessageID id) {
    const auto found = store.read([&](SQLiteDatabase& db) { return MessageList::message(db, id); });
    // A missing row is recorded as a failure, but the test goes on with a default StoredMessage,
    // because a fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(found.has_value()) << id;
    return found.value_or(StoredMessage{});
  }

  // Answers -1 when the query yields no value, which keeps that case apart from a real count of 0.
  int64_t count(const std::string& sql, const SQLArguments& args = {}) {
    return store.read([&](SQLiteDatabase& db) { return mailstore_test::countRows(db, sql, args); });
  }

  // Runs just the statement, without the folder recount that insertMessageRow does. This matters
  // when a test changes messages this way and then calls expectInvariants().
  void exec(const std::string& sql, const SQLArguments& args = {}) {
    store.write([&](SQLiteDatabase& db) { db.run(sql, args); });
  }

  void expectInvariants() {
    store.read([](SQLiteDatabase& db) {
      // Comparing with an empty list makes a failure print the violation lines themselves, such as
      // "counter mismatch: 2".
      EXPECT_EQ(mailstore_test::invariantViolations(db), std::vector<std::string>{});
    });
  }

  SQLiteMailStore store{StoreLocation::inMemory()};
  AccountID account{"acct"};
  AccountID otherAccount{"other"};
  FolderID inbox;
  FolderID archive;
  FolderID trash;
  FolderID junk;
  FolderID otherInbox;
  FolderID otherTrash;
};

} // namespace zarodido::message_index_test
