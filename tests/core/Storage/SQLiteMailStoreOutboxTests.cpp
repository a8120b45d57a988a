// The outbox through the store: the send markers' durable commits, damaged items that would
// otherwise block their target for ever (also while another connection holds the write lock), and
// the store clock of sign-in resumption.

#include "MailStoreTestSupport.h"
#include "Storage/MailStoreFactory.h"
#include "Storage/StorageMigrator.h"
#include "StorageTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using storage_test::thrownMailError;

int recordStoreStatement(unsigned, void* context, void* statement, void*) {
  auto* log = static_cast<std::vector<std::string>*>(context);
  if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement)))
    log->push_back(sql);
  return 0;
}

OutboxOperation storeSendOp(const std::string& draft) {
  return OutboxOperation::send(OutboxSend{OutgoingMessage{}, DraftID(draft), true});
}

class StoreOutbox : public testing::Test {
protected:
  void SetUp() override {
    store = std::make_shared<SQLiteMailStore>(StoreLocation::file(folder.path() / "mail.sqlite"),
                                              [] { return Date(1000); });
    store->saveAccount(mailstore_test::makeAccount("acct"));
  }
  OutboxItemID inFlightSend(const std::string& draft) {
    const auto item = store->enqueue(account, storeSendOp(draft), Date(0), Date(0));
    EXPECT_TRUE(store->markInFlight(item->id));
    return item->id;
  }
  int64_t synchronousLevel() {
    return store->read([](SQLiteDatabase& db) { return *db.scalarInt("PRAGMA synchronous"); });
  }

  storage_test::TemporaryFolder folder;
  std::shared_ptr<SQLiteMailStore> store;
  AccountID account{"acct"};
};

TEST_F(StoreOutbox, SendMarkersAreWrittenAtFullSynchronousAndBulkWritesStayNormal) {
  const MailError marker = MailError::network(NetworkFailureKind::outcomeUnknown, "committing");
  ASSERT_EQ(synchronousLevel(), 1); // NORMAL after the open
  struct Case {
    const char* name;
    std::function<void(const OutboxItemID&)> act;
    bool durable;
  };
  const std::vector<Case> cases = {
      {"committing marker",
       [&](const OutboxItemID& id) { store->recordProgress(id, marker, SendPhase::committing); },
       true},
      {"accepted marker",
       [&](const OutboxItemID& id) {
         store->fail(id, marker, Date(0), false, SendPhase::delivered);
       },
       true},
      {"plain failure", [&](const OutboxItemID& id) { store->fail(id, marker, Date(0)); }, false},
      {"completion", [&](const OutboxItemID& id) { store->complete(id); }, false},
  };
  int draft = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OutboxItemID id = inFlightSend("D" + std::to_string(++draft));
    std::vector<std::string> log;
    store->read([&](SQLiteDatabase& db) {
      sqlite3_trace_v2(db.rawHandle(), SQLITE_TRACE_STMT, recordStoreStatement, &log);
    });
    c.act(id);
    store->read([](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr); });
    const auto full = std::find(log.begin(), log.end(), "PRAGMA synchronous = FULL");
    const auto begin = std::find_if(
        log.begin(), log.end(), [](const std::string& sql) { return sql.rfind("BEGIN", 0) == 0; });
    const auto update = std::find_if(log.begin(), log.end(), [](const std::string& sql) {
      return sql.find("outbox") != std::string::npos;
    });
    ASSERT_NE(begin, log.end());
    ASSERT_NE(update, log.end());
    EXPECT_EQ(full != log.end() && full < begin && begin < update, c.durable);
    EXPECT_EQ(synchronousLevel(), 1);
  }
  // A durable write cannot join an open transaction: SQLite would ignore the level there.
  const OutboxItemID id = inFlightSend("D9");
  EXPECT_EQ(
      thrownMailError([&] {
        store->read(
            [&](SQLiteDatabase& db) { db.inTransaction([&] { db.inDurableTransaction([] {}); }); });
      }),
      MailError::storage(StorageFailureKind::other, "durable write inside an open transaction"));
  EXPECT_TRUE(store->recordProgress(id, marker, SendPhase::committing));
}

TEST_F(StoreOutbox, UndecodableDueItemIsParkedInsteadOfBlockingItsTarget) {
  const auto damaged =
      store->enqueue(account, OutboxOperation::saveDraft(DraftID("D1")), Date(0), Date(0));
  const auto younger = store->enqueue(account, storeSendOp("D1"), Date(0), Date(1));
  ASSERT_TRUE(younger.has_value());
  store->write([&](SQLiteDatabase& db) {
    db.run("UPDATE outbox SET payload = X'7B7D' WHERE id = ?", {damaged->id});
  });

  EXPECT_EQ(store->items(account).size(), 1u);
  EXPECT_EQ(store->undecodableOutboxItemIDs(account), std::vector<OutboxItemID>{damaged->id});
  // The first selection leaves the damaged item out and parks it; the send is then free to run.
  EXPECT_EQ(store->dueItems(account, Date(10), 10).size(), 0u);
  const std::vector<OutboxItem> due = store->dueItems(account, Date(10), 10);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].id, younger->id);
  // Still there, as a failed item that can be withdrawn.
  EXPECT_TRUE(store->cancel(damaged->id));
  EXPECT_EQ(store->undecodableOutboxItemIDs(std::nullopt), std::vector<OutboxItemID>{});
}

TEST_F(StoreOutbox, ParkingThatMeetsALockedDatabaseStillAnswersTheDueItems) {
  const auto damaged =
      store->enqueue(account, OutboxOperation::saveDraft(DraftID("D1")), Date(0), Date(0));
  const auto blocked = store->enqueue(account, storeSendOp("D1"), Date(0), Date(1));
  const auto unrelated = store->enqueue(account, storeSendOp("D2"), Date(0), Date(2));
  store->write([&](SQLiteDatabase& db) {
    db.run("UPDATE outbox SET payload = X'7B7D' WHERE id = ?", {damaged->id});
  });
  auto stateOf = [&](const OutboxItemID& id) {
    return store->read([&](SQLiteDatabase& db) {
      return *db.queryOne("SELECT state FROM outbox WHERE id = ?", {id},
                          [](const SQLRow& row) { return row.text(0); });
    });
  };
  auto dueIDs = [&] {
    std::vector<OutboxItemID> ids;
    for (const OutboxItem& item : store->dueItems(account, Date(10), 10))
      ids.push_back(item.id);
    return ids;
  };

  // A second connection, as another process would, holds the write lock for longer than the
  // store waits for it.
  store->read([](SQLiteDatabase& db) { db.execute("PRAGMA busy_timeout = 50"); });
  SQLiteDatabase holder{(folder.path() / "mail.sqlite").string()};
  holder.execute("BEGIN IMMEDIATE");
  EXPECT_EQ(dueIDs(), std::vector<OutboxItemID>{unrelated->id});
  EXPECT_EQ(stateOf(damaged->id), "queued");

  // Once the lock is gone the next selection parks the damaged item and frees its target.
  holder.execute("ROLLBACK");
  EXPECT_EQ(dueIDs(), std::vector<OutboxItemID>{unrelated->id});
  EXPECT_EQ(stateOf(damaged->id), "failed");
  EXPECT_EQ(dueIDs(), (std::vector<OutboxItemID>{blocked->id, unrelated->id}));
}

TEST_F(StoreOutbox, SignInHoldsResumeAtTheStoreClock) {
  const auto item = store->enqueue(account, storeSendOp("D1"), Date(5000), Date(0));
  store->write([&](SQLiteDatabase& db) {
    db.run("UPDATE outbox SET send_phase = 'awaitingSignIn' WHERE id = ?", {item->id});
  });
  EXPECT_EQ(store->resumeSignInHolds(account), 1);
  const OutboxItem resumed = store->items(account).at(0);
  EXPECT_EQ(resumed.sendPhase, SendPhase::ready);
  EXPECT_EQ(resumed.notBefore, Date(1000));
}

TEST(MailStoreFactoryTest, OpensAMigratedStoreWithTheFactoryClock) {
  storage_test::TemporaryFolder folder;
  const StoreLocation location = StoreLocation::file(folder.path() / "data" / "mail.sqlite");
  SQLiteMailStoreFactory factory([] { return Date(1234); });
  std::shared_ptr<MailStore> store = factory.openStore(location);
  EXPECT_EQ(store->schemaVersion(), StorageMigrator::currentVersion);
  const std::vector<AppliedMigration> applied = store->appliedMigrations();
  ASSERT_FALSE(applied.empty());
  EXPECT_EQ(applied.back().appliedAt, Date(1234));
  store->saveAccount(mailstore_test::makeAccount("acct"));
  store->close();
  EXPECT_EQ(factory.openStore(location)->accounts().size(), 1u);
}

} // namespace
} // namespace zarodido
