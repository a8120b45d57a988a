// The store's file beside a second process: another connection (a backup or inspection tool)
// and a second instance of the app on the same data folder. Each test forks its child first (see
// ForkedChild.h) and then opens the store, so the two processes share nothing but the files.

#include "ForkedChild.h"
#include "MailStoreTestSupport.h"
#include "Storage/DataFolderLock.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/SQLiteMailStore.h"
#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zarodido {
namespace {

namespace fs = std::filesystem;
using storage_test::ForkedChild;
using storage_test::ProcessLink;
using storage_test::TemporaryFolder;
using storage_test::thrownMailError;

const std::vector<uint8_t> someBytes = {1, 2, 3};

// The number of settings the connection sees, or the failure of reading them.
std::string settingCount(SQLiteDatabase& db) {
  try {
    return std::to_string(db.scalarInt("SELECT count(*) FROM settings").value_or(-1));
  } catch (const MailError& error) {
    return error.what();
  }
}

// A data folder holding a store that was opened and closed before, as at every start of the app
// after the first: the file is already in write-ahead-log mode.
class StoreTwoProcesses : public testing::Test {
protected:
  void SetUp() override { SQLiteMailStore(StoreLocation::file(path)).close(); }

  TemporaryFolder folder;
  const std::string path = folder.file("mail.sqlite");
};

TEST_F(StoreTwoProcesses, AnotherConnectionOpeningAndClosingLeavesTheWriterIntact) {
  ForkedChild child([&](ProcessLink& link) {
    if (link.receive() != "open") return 1;
    SQLiteDatabase other(path);
    const std::string seen = settingCount(other);
    other.close();
    link.send(seen);
    return 0;
  });

  SQLiteMailStore store(StoreLocation::file(path));
  store.setSettingData(someBytes, "before");
  child.send("open");
  EXPECT_EQ(child.receive(), "1");
  EXPECT_EQ(child.wait(), 0);

  // The writer's locks kept the other connection from resetting the shared-memory index and from
  // checkpointing and deleting the log under it.
  EXPECT_TRUE(fs::exists(path + "-wal"));
  store.setSettingData(someBytes, "after");
  EXPECT_EQ(store.settingKeys(""), (std::vector<std::string>{"after", "before"}));
  store.close();
  SQLiteDatabase reopened(path);
  EXPECT_EQ(settingCount(reopened), "2");
}

TEST_F(StoreTwoProcesses, AWriteOfAnotherConnectionDuringOursWaitsAndFailsAsLocked) {
  ForkedChild child([&](ProcessLink& link) {
    if (link.receive() != "write") return 1;
    SQLiteDatabase other(path, 50);  // waits 50 ms for the lock, however fast the machine
    const std::string seen = settingCount(other);
    const auto refused = thrownMailError(
        [&] { other.inTransaction([&] { other.run("INSERT INTO settings(key) VALUES ('x')"); }); });
    link.send(seen);
    link.send(refused ? refused->what() : "<no failure>");
    return 0;
  });

  SQLiteMailStore store(StoreLocation::file(path));
  store.setSettingData(someBytes, "committed");
  std::string seen;
  std::string refusal;
  store.write([&](SQLiteDatabase& db) {
    db.run("INSERT INTO settings(key) VALUES ('pending')");
    child.send("write");
    seen = child.receive();
    refusal = child.receive();
  });
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(seen, "1");  // reads go on beside a write; the open transaction is not seen
  EXPECT_EQ(refusal, MailError::storage(StorageFailureKind::ioError, "sqlite 5: database is locked")
                         .what());
  EXPECT_EQ(store.settingKeys(""), (std::vector<std::string>{"committed", "pending"}));
}

// ---- One writer per data folder ------------------------------------------------------------------

// What a child's attempt to open the store came to: "opened", or the failure's text.
std::string openOutcome(const std::string& path) {
  try {
    SQLiteMailStore(StoreLocation::file(path)).close();
    return "opened";
  } catch (const MailError& error) {
    return error.what();
  }
}

const std::string inUse =
    MailError::storage(StorageFailureKind::ioError, DataFolderLock::inUseDetail).what();

TEST_F(StoreTwoProcesses, ASecondInstanceIsRefusedAndLeavesTheFirstOnesSendInFlight) {
  ForkedChild child([&](ProcessLink& link) {
    if (link.receive() != "open") return 1;
    link.send(openOutcome(path));
    return 0;
  });

  SQLiteMailStore store(StoreLocation::file(path));
  const AccountID account("acct");
  store.saveAccount(mailstore_test::makeAccount(account.rawValue()));
  const std::optional<OutboxItem> send = store.enqueue(
      account, OutboxOperation::send(OutboxSend{OutgoingMessage{}, std::nullopt, true}), Date(0),
      Date(0));
  ASSERT_TRUE(send.has_value());
  ASSERT_TRUE(store.markInFlight(send->id));

  child.send("open");
  EXPECT_EQ(child.receive(), inUse);
  EXPECT_EQ(child.wait(), 0);
  // The refused instance ran no start-up recovery: the attempt is still this instance's.
  EXPECT_TRUE(store.recordProgress(
      send->id, MailError::network(NetworkFailureKind::outcomeUnknown, "smtp-committing"),
      SendPhase::committing));
  EXPECT_EQ(store.items(account).at(0).state, OutboxState::inFlight);
}

TEST_F(StoreTwoProcesses, TheLockEndsWithTheProcessThatHeldItEvenWithoutClose) {
  ForkedChild child([&](ProcessLink& link) {
    auto* store = new SQLiteMailStore(StoreLocation::file(path));  // never closed: a crash
    static_cast<void>(store);
    link.send("opened");
    link.receive();  // until the parent has tried
    return 0;
  });
  ASSERT_EQ(child.receive(), "opened");
  EXPECT_EQ(openOutcome(path), inUse);
  child.send("exit");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(openOutcome(path), "opened");
}

TEST_F(StoreTwoProcesses, ASecondStoreInTheSameProcessIsRefusedUntilTheFirstCloses) {
  SQLiteMailStore first(StoreLocation::file(path));
  EXPECT_EQ(openOutcome(path), inUse);
  first.close();
  EXPECT_EQ(openOutcome(path), "opened");
}

}  // namespace
}  // namespace zarodido
