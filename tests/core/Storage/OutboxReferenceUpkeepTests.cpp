/*
 * Runs OutboxReferenceUpkeep::purgeReferences against a freshly migrated in-memory store and
 * compares what is left in the outbox and drafts tables. The fixture gives its three messages the
 * same set of dependents, so the cases differ in the scope and the keepOutbox flag. They share one
 * store, and a savepoint around each returns it to the fixture's state before the next. Expected
 * item ids are built from message row ids, so the order of the inserts in SetUp matters.
 */
#include "Storage/OutboxReferenceUpkeep.h"

#include "MailStoreTestSupport.h"
#include "Storage/OutboxRows.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"
#include "Storage/StorageMigrator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

// Two folders of one account; folder 1 holds a server copy (uid 5) and a local-only row, folder 2
// one server copy. Each message has a queued, a failed and an in-flight outbox item and a draft.
class OutboxReferenceUpkeepTest : public testing::Test {
protected:
  void SetUp() override {
    StorageMigrator::migrate(db, std::nullopt, Date(0));
    db.run("INSERT INTO accounts(id, config, created_at) VALUES ('acct', '{}', 0)");
    for (const char* path : {"INBOX", "Other"})
      db.run("INSERT INTO folders(account_id, path, role, server_role) VALUES ('acct', ?, "
             "'custom', 'custom')",
             {path});
    const ThreadID thread = mailstore_test::insertThread(db, account);
    serverCopy = mailstore_test::insertMessageRow(db, {account, FolderID(1), thread, 5u});
    localCopy = mailstore_test::insertMessageRow(db, {account, FolderID(1), thread, std::nullopt});
    elsewhere = mailstore_test::insertMessageRow(db, {account, FolderID(2), thread, 6u});
    for (const MessageID& message : {serverCopy, localCopy, elsewhere}) {
      const std::string name = std::to_string(message.rawValue());
      for (const char* state : {"queued", "failed", "inFlight"}) {
        // The ref names folder 1 even for the message stored in folder 2. A folder scope must
        // therefore find items through the message's own row: purging folder 1 keeps 3-failed and
        // 3-queued although their target_folder_id is 1.
        const OutboxOperation operation =
            OutboxOperation::delete_(OutboxMessageRef{message, FolderID(1)});
        db.run("INSERT INTO outbox(id, account_id, kind, target_message_id, target_folder_id, "
               "payload, state, created_at, not_before) VALUES (?, 'acct', 'delete', ?, 1, ?, ?, "
               "0, 0)",
               {name + "-" + state, message, StorageCodec::encode(operation), state});
      }
      db.run("INSERT INTO drafts(id, account_id, payload, source_message_id, updated_at) "
             "VALUES (?, 'acct', '{}', ?, 0)",
             {"draft-" + name, message});
    }
  }

  std::vector<std::string> texts(const std::string& sql) {
    return db.query(sql, {}, [](const SQLRow& row) { return row.text(0); });
  }

  SQLiteDatabase db{":memory:"};
  AccountID account{"acct"};
  MessageID serverCopy, localCopy, elsewhere;
};

TEST_F(OutboxReferenceUpkeepTest, PurgeReachesExactlyTheScopesMessages) {
  struct Case {
    std::string name;
    MessageRowScope scope;
    bool keepOutbox;
    std::vector<std::string> outboxLeft;
    std::vector<std::string> draftsStillLinked;
  };
  const std::string s = std::to_string(1), l = std::to_string(2), e = std::to_string(3);
  const std::vector<std::string> everyItem = {s + "-failed", s + "-inFlight", s + "-queued",
                                              l + "-failed", l + "-inFlight", l + "-queued",
                                              e + "-failed", e + "-inFlight", e + "-queued"};
  // In-flight items survive in each case. With keepOutbox true no item goes, yet the server copy's
  // draft still loses its link; draft-2 stays linked there because message 2 has no uid.
  const std::vector<Case> cases = {
      {"one message",
       MessageRowScope::message(MessageID(1)),
       false,
       {s + "-inFlight", l + "-failed", l + "-inFlight", l + "-queued", e + "-failed",
        e + "-inFlight", e + "-queued"},
       {"draft-2", "draft-3"}},
      {"a whole folder",
       MessageRowScope::folder(FolderID(1)),
       false,
       {s + "-inFlight", l + "-inFlight", e + "-failed", e + "-inFlight", e + "-queued"},
       {"draft-3"}},
      {"a folder's server copies, outbox kept",
       MessageRowScope::folderServerCopies(FolderID(1)),
       true,
       everyItem,
       {"draft-2", "draft-3"}},
  };
  // The cases name messages by literal id, so a changed insert order has to stop the test here
  // rather than show up as wrong leftovers.
  ASSERT_EQ(serverCopy, MessageID(1));
  ASSERT_EQ(localCopy, MessageID(2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.execute("SAVEPOINT upkeep");
    OutboxReferenceUpkeep::purgeReferences(db, c.scope, c.keepOutbox);
    EXPECT_EQ(texts("SELECT id FROM outbox ORDER BY id"), c.outboxLeft);
    EXPECT_EQ(texts("SELECT id FROM drafts WHERE source_message_id IS NOT NULL ORDER BY id"),
              c.draftsStillLinked);
    // ROLLBACK TO undoes the purge but leaves the savepoint open; RELEASE takes it off the stack.
    db.execute("ROLLBACK TO upkeep; RELEASE upkeep");
  }
}

} // namespace
} // namespace zarodido
