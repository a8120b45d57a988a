/*
 * Exercises the mail store through its public calls, and drops to raw SQL inside its read and
 * write routines where a test needs rows or states those calls would not produce. The fixture
 * gives each test a fresh in-memory store with a fixed clock, so nothing carries over between
 * those tests. The file tests use temporary folders instead, because they have to open the same
 * database more than once. Failures are caught by a helper and compared as error values, which
 * pins down which error wins as well as the fact of failing. After a refused or failed write, the
 * tests usually read the store again to show that its contents did not change.
 */
#include "Storage/SQLiteMailStore.h"

#include "MailStoreTestSupport.h"
#include "Storage/StorageMigrator.h"
#include "StorageTestSupport.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/Sleeper.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace zarodido {
namespace {

namespace fs = std::filesystem;
using mailstore_test::countRows;
using mailstore_test::insertMessageRow;
using mailstore_test::insertThread;
using mailstore_test::listedFolder;
using mailstore_test::makeAccount;
using storage_test::TemporaryFolder;
using storage_test::thrownMailError;

// Copies the characters without a terminating zero, so "v" becomes one byte and an empty string an
// empty vector.
std::vector<uint8_t> mailStoreBytes(const std::string& text) {
  return {text.begin(), text.end()};
}

MailError mailStoreClosedError() {
  return MailError::storage(StorageFailureKind::ioError, "store is closed");
}

/// The real file system, except that the folders named read-only are reported as not writable
/// (the tests run as root, who may write everywhere) and the temporary folder is the test's own.
class ReadOnlyFolderFileSystem : public PosixStoreFileSystem {
public:
  ReadOnlyFolderFileSystem(fs::path readOnlyFolder, fs::path temporary)
      : readOnlyFolder_(std::move(readOnlyFolder)), temporary_(std::move(temporary)) {}
  // The comparison is with this exact path. A child of the folder, or the same folder spelled with
  // a trailing slash, falls through to the real check, which root passes.
  bool isWritable(const fs::path& path) override {
    return path != readOnlyFolder_ && PosixStoreFileSystem::isWritable(path);
  }
  // Keeps scratch files inside a folder the test owns, so the test can count what was created
  // there and see it disappear.
  fs::path temporaryDirectory() override { return temporary_; }

private:
  fs::path readOnlyFolder_;
  fs::path temporary_;
};

// Returns at once from every wait, so code that pauses through the sleeper costs the tests no
// time.
class MailStoreNoSleeping : public Sleeper {
public:
  void sleep(double) override {}
};

class SQLiteMailStoreTest : public testing::Test {
protected:
  // The clock returns a constant, which lets a test compare stored times for equality. The store
  // is a member, so it is built anew for each test.
  SQLiteMailStore store{StoreLocation::inMemory(), [] { return Date(700000000.0); }};
};

// ---- Opening, closing and the two routines ------------------------------------------------------

TEST_F(SQLiteMailStoreTest, InMemoryStoreIsMigratedWritableAndStampedByTheClock) {
  EXPECT_FALSE(store.isReadOnly());
  EXPECT_EQ(store.schemaVersion(), StorageMigrator::currentVersion);
  const std::vector<AppliedMigration> applied = store.appliedMigrations();
  // This has to stop the test on a mismatch, because the loop below uses the same index into the
  // list of known migrations.
  ASSERT_EQ(applied.size(), static_cast<size_t>(StorageMigrator::currentVersion));
  for (size_t i = 0; i < applied.size(); ++i) {
    // Versions start at 1 and have no gaps: the entry at index 0 is version 1, the entry at index
    // 1 is version 2.
    EXPECT_EQ(applied[i].version, static_cast<int64_t>(i + 1));
    EXPECT_EQ(applied[i].name, StorageMigrator::migrations()[i].name);
    EXPECT_EQ(applied[i].appliedAt, Date(700000000.0));
  }
}

TEST_F(SQLiteMailStoreTest, InMemoryDataIsGoneWithTheStore) {
  store.saveAccount(makeAccount("a"));
  store.close();
  SQLiteMailStore other{StoreLocation::inMemory()};
  EXPECT_TRUE(other.accounts().empty());
}

// Runs one table of operations twice: first on a store that is merely closed, then on the same
// store with cancellation requested. The second pass expects the other error, which fixes the
// order of the two checks.
TEST_F(SQLiteMailStoreTest, EveryOperationFailsOnceClosedAndCloseIsRepeatable) {
  store.close();
  store.close();
  // The lambdas hold the store by reference and run nothing until called. The names serve as
  // failure messages, since the loop would otherwise not tell which operation broke.
  const std::vector<std::pair<std::string, std::function<void()>>> operations = {
      {"schemaVersion", [&] { store.schemaVersion(); }},
      {"appliedMigrations", [&] { store.appliedMigrations(); }},
      {"settingData", [&] { store.settingData("k"); }},
      {"setSettingData", [&] { store.setSettingData(mailStoreBytes("v"), "k"); }},
      {"settingKeys", [&] { store.settingKeys(""); }},
      {"saveAccount", [&] { store.saveAccount(makeAccount("a")); }},
      {"account", [&] { store.account(AccountID("a")); }},
      {"accounts", [&] { store.accounts(); }},
      {"deleteAccount", [&] { store.deleteAccount(AccountID("a")); }},
      {"reconcileFolders", [&] { store.reconcileFolders(AccountID("a"), {}); }},
      {"folders", [&] { store.folders(AccountID("a")); }},
      {"folder", [&] { store.folder(FolderID(1)); }},
      {"updateCursor", [&] { store.updateCursor({}, FolderID(1)); }},
      {"resetFolder", [&] { store.resetFolder(FolderID(1), UIDValidity(1)); }},
      {"setRole", [&] { store.setRole(FolderRole::inbox, FolderID(1)); }},
      {"clearRoleOverride", [&] { store.clearRoleOverride(FolderID(1)); }},
      {"repairCounters", [&] { store.repairCounters(); }},
  };
  for (const auto& [name, operation] : operations) {
    EXPECT_EQ(thrownMailError(operation), mailStoreClosedError()) << name;
  }

  // A cancelled task learns of its cancellation before the closed store.
  std::stop_source source;
  source.request_stop();
  // The token applies to store calls made while this object lives, here until the end of the test.
  // A call that should succeed would have to come after its scope.
  StopTokenScope cancelled(source.get_token());
  for (const auto& [name, operation] : operations) {
    EXPECT_EQ(thrownMailError(operation), MailError::cancelled()) << name;
  }
}

TEST_F(SQLiteMailStoreTest, CancelledTaskChangesNothing) {
  {
    // The inner block ends the cancellation before the final check; without it, the last listing
    // would fail as cancelled instead of showing an empty store.
    std::stop_source source;
    source.request_stop();
    StopTokenScope cancelled(source.get_token());
    EXPECT_EQ(thrownMailError([&] { store.saveAccount(makeAccount("a")); }),
              MailError::cancelled());
    EXPECT_EQ(thrownMailError([&] { store.accounts(); }), MailError::cancelled());
  }
  EXPECT_TRUE(store.accounts().empty());
}

TEST_F(SQLiteMailStoreTest, NestedWriteCommitsWithTheOuterAndAFailureUndoesBoth) {
  store.write([&](SQLiteDatabase& db) {
    db.run("INSERT INTO settings(key, value) VALUES ('outer', x'01')");
    // The inner transaction joins the one that write has already opened. Its success alone makes
    // nothing permanent; that waits for the outer body to return.
    db.inTransaction([&] { db.run("INSERT INTO settings(key, value) VALUES ('inner', x'02')"); });
    // Still inside the outer transaction: nothing is committed yet.
    EXPECT_EQ(db.transactionDepth(), 1);
  });
  EXPECT_EQ(store.settingKeys(""), (std::vector<std::string>{"inner", "outer"}));

  // The exception passes through both levels uncaught, so the inner row and the outer row written
  // before it are both undone.
  const auto failure = thrownMailError([&] {
    store.write([&](SQLiteDatabase& db) {
      db.run("INSERT INTO settings(key, value) VALUES ('outer2', x'01')");
      db.inTransaction([&] {
        db.run("INSERT INTO settings(key, value) VALUES ('inner2', x'02')");
        throw std::runtime_error("body failed");
      });
    });
  });
  // An exception that is not a mail error is reported by its kind. The expected detail names the
  // type and leaves out the message text "body failed".
  EXPECT_EQ(failure, MailError::storage(StorageFailureKind::other, "RuntimeError"));
  // The two rows of the first write are still there, and neither "outer2" nor "inner2" has joined
  // them.
  EXPECT_EQ(store.settingKeys(""), (std::vector<std::string>{"inner", "outer"}));
}

TEST_F(SQLiteMailStoreTest, OperationsFromManyThreadsRunOneAtATime) {
  // Each write reads a counter and writes it back increased; interleaved transactions would lose
  // increments or fail with "cannot start a transaction within a transaction".
  store.setSettingData(mailStoreBytes("0"), "counter");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads make 25 increments each, so the counter must go from 0 to exactly 100. One lost
    // update would leave it at 99 or less.
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        store.write([](SQLiteDatabase& db) {
          // If the row could not be read, the fallback would push the counter far below zero, and
          // the final comparison would fail instead of hiding the problem.
          const int64_t value = db.scalarInt("SELECT CAST(value AS INTEGER) FROM settings WHERE "
                                             "key = 'counter'")
                                    .value_or(-1000);
          // The value is cast back to text so that the stored bytes are the decimal digits, which
          // is what the last line compares with.
          db.run("UPDATE settings SET value = CAST(? AS TEXT) WHERE key = 'counter'", {value + 1});
        });
        // Mixes a plain read in between the writes, so that reads from several threads compete for
        // the store as well.
        store.accounts();
      }
    });
  }
  // Joining comes before the result is read, so every increment has finished. A thread destroyed
  // while still joinable would also end the whole program.
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(store.settingData("counter"), mailStoreBytes("100"));
}

TEST(SQLiteMailStoreFileTest, FileStoreKeepsItsDataAcrossReopening) {
  TemporaryFolder data;
  // The test does not create the inner "data" folder itself, so opening the store has to.
  const fs::path file = data.path() / "data" / "mail.sqlite";
  {
    SQLiteMailStore store{StoreLocation::file(file)};
    store.saveAccount(makeAccount("a"));
    store.close();
  }
  SQLiteMailStore reopened{StoreLocation::file(file)};
  EXPECT_FALSE(reopened.isReadOnly());
  ASSERT_EQ(reopened.accounts().size(), 1u);
  EXPECT_EQ(reopened.schemaVersion(), StorageMigrator::currentVersion);
}

TEST(SQLiteMailStoreFileTest, NewerSchemaIsRefusedWithTheFileUntouched) {
  TemporaryFolder data;
  const fs::path file = data.path() / "mail.sqlite";
  // One above the highest supported version is the smallest value that must be refused.
  const int64_t newer = StorageMigrator::currentVersion + 1;
  { SQLiteDatabase(file.string()).execute("PRAGMA user_version = " + std::to_string(newer)); }
  const auto error = thrownMailError([&] { SQLiteMailStore store{StoreLocation::file(file)}; });
  EXPECT_EQ(error, MailError::storage(StorageFailureKind::schemaNewerThanSupported,
                                      "database schema " + std::to_string(newer) +
                                          " is newer than supported " +
                                          std::to_string(StorageMigrator::currentVersion)));
  // Opened as a plain database, not as a store, so that looking at the file cannot migrate it. An
  // unchanged version and an empty schema table show that the refused open wrote nothing.
  SQLiteDatabase check(file.string());
  EXPECT_EQ(check.scalarInt("PRAGMA user_version"), newer);
  EXPECT_EQ(check.scalarInt("SELECT count(*) FROM sqlite_master"), 0);
}

TEST(SQLiteMailStoreFileTest, ReadOnlyFolderGivesAReadableCopyThatRefusesWritesAndIsRemoved) {
  TemporaryFolder data;
  TemporaryFolder temporary;
  const fs::path file = data.path() / "mail.sqlite";
  {
    // The writer stays open for the whole block, while the second store reads the same file from a
    // folder reported as not writable.
    SQLiteMailStore writer{StoreLocation::file(file)};
    writer.saveAccount(makeAccount("a"));
    writer.setSettingData(mailStoreBytes("v"), "k");
    // Left open without a checkpoint, so the data may still be in the "-wal" file.
    const auto files = std::make_shared<ReadOnlyFolderFileSystem>(data.path(), temporary.path());
    // Declared before the store, and therefore destroyed after it, so the store can use it for as
    // long as it exists.
    MailStoreNoSleeping sleeper;
    SQLiteMailStore store(StoreLocation::file(file), &Date::now, files, sleeper);

    EXPECT_TRUE(store.isReadOnly());
    ASSERT_EQ(store.accounts().size(), 1u);
    EXPECT_EQ(store.settingData("k"), mailStoreBytes("v"));
    const std::vector<std::pair<std::string, std::function<void()>>> writes = {
        {"saveAccount", [&] { store.saveAccount(makeAccount("b")); }},
        {"setSettingData", [&] { store.setSettingData(mailStoreBytes("w"), "k"); }},
        {"deleteAccount", [&] { store.deleteAccount(AccountID("a")); }},
        {"reconcileFolders", [&] { store.reconcileFolders(AccountID("a"), {listedFolder("X")}); }},
        {"saveDraft",
         [&] { store.saveDraft(DraftRecord{DraftID("d"), AccountID("a"), {}, {}, Date(0)}); }},
        {"enqueue",
         [&] {
           store.enqueue(AccountID("a"), OutboxOperation::saveDraft(DraftID("d")), Date(0),
                         Date(0));
         }},
        {"removeMessages", [&] { store.removeMessages(std::vector<MessageID>{MessageID(1)}); }},
    };
    for (const auto& [name, operation] : writes) {
      const auto error = thrownMailError(operation);
      // Stops here when a write went through, because the next line dereferences the error.
      ASSERT_TRUE(error.has_value()) << name;
      const auto* storage = error->as<MailError::Storage>();
      ASSERT_NE(storage, nullptr) << name;
      // The kind alone is compared; the detail is printed on failure but may differ between
      // operations.
      EXPECT_EQ(storage->kind, StorageFailureKind::ioError) << name << ": " << storage->detail;
    }
    EXPECT_EQ(store.settingData("k"), mailStoreBytes("v"));
    // Recovery at engine start must not fail on a copy that refuses every write.
    EXPECT_EQ(thrownMailError([&] { store.recoverInFlight(); }), std::nullopt);

    // Exactly one entry must exist, since the next line takes the first one as the scratch copy.
    ASSERT_EQ(std::distance(fs::directory_iterator(temporary.path()), {}), 1);
    const fs::path scratch = fs::directory_iterator(temporary.path())->path();
    // A search from the end limited to position 0 finds the text only at the very start, so this
    // is a prefix test. The rest of the name is left open.
    EXPECT_EQ(scratch.filename().string().rfind("mailstore-ro-", 0), 0u);
    // Closing is what removes the copy. The check follows while the store object still exists, so
    // the removal cannot be left to its destructor.
    store.close();
    EXPECT_FALSE(fs::exists(scratch));
  }
  // Opened after both earlier stores are gone. A count of one shows that neither the refused save
  // of "b" nor the refused deletion of "a" reached the original file.
  SQLiteMailStore again{StoreLocation::file(file)};
  EXPECT_EQ(again.accounts().size(), 1u);
}

// ---- Settings -----------------------------------------------------------------------------------

TEST_F(SQLiteMailStoreTest, SettingsStoreReplaceAndDeleteAndAnEmptyValueIsNotADeletion) {
  EXPECT_EQ(store.settingData("missing"), std::nullopt);
  store.setSettingData(std::nullopt, "missing"); // deleting a missing key is no error

  store.setSettingData(mailStoreBytes("one"), "k");
  store.setSettingData(mailStoreBytes("two"), "k");
  EXPECT_EQ(store.settingData("k"), mailStoreBytes("two"));

  // An empty vector is a value and keeps its key in the listing; the missing optional used below
  // is what deletes a key.
  store.setSettingData(std::vector<uint8_t>{}, "empty");
  EXPECT_EQ(store.settingData("empty"), std::vector<uint8_t>{});
  EXPECT_EQ(store.settingKeys(""), (std::vector<std::string>{"empty", "k"}));

  store.setSettingData(std::nullopt, "empty");
  EXPECT_EQ(store.settingData("empty"), std::nullopt);
  EXPECT_EQ(store.settingKeys(""), std::vector<std::string>{"k"});
}

TEST_F(SQLiteMailStoreTest, SettingValuesKeepEveryByteAndTextValuesReadAsTheirBytes) {
  // Zero bytes at the start and in the middle would expose any handling that stops at a
  // terminator, and 255 any conversion through text.
  const std::vector<uint8_t> binary = {0, 255, 10, 0, 7};
  store.setSettingData(binary, "binary");
  EXPECT_EQ(store.settingData("binary"), binary);
  // Written by SQL because the setter takes bytes: one row holds a text value, the other NULL. The
  // NULL row exists, yet it reads the same as a missing key.
  store.write([](SQLiteDatabase& db) {
    db.run("INSERT INTO settings(key, value) VALUES ('text', 'héllo'), ('null', NULL)");
  });
  EXPECT_EQ(store.settingData("text"), mailStoreBytes("héllo"));
  EXPECT_EQ(store.settingData("null"), std::nullopt);
}

TEST_F(SQLiteMailStoreTest, SettingKeysMatchOnlyAtTheStartInAscendingOrder) {
  for (const char* key :
       {"auth:9", "xauth:1", "auth:10", "auth", "auth:", "AUTH:1", "a%uth:1", "auth_1", ""}) {
    store.setSettingData(mailStoreBytes("v"), key);
  }
  struct Case {
    std::string prefix;
    std::vector<std::string> keys;
  };
  // The order is by byte value, not by number or alphabet: "auth:10" precedes "auth:9" because '1'
  // sorts before '9', and "AUTH:1" precedes the lowercase keys. Matching respects case too, so the
  // prefix "auth:" does not find "AUTH:1".
  const std::vector<Case> cases = {
      {"auth:", {"auth:", "auth:10", "auth:9"}},
      {"auth", {"auth", "auth:", "auth:10", "auth:9", "auth_1"}},
      // LIKE wildcards in a prefix are plain characters.
      {"a%", {"a%uth:1"}},
      {"a_", {}},
      {"zzz", {}},
      {"", {"", "AUTH:1", "a%uth:1", "auth", "auth:", "auth:10", "auth:9", "auth_1", "xauth:1"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(store.settingKeys(c.prefix), c.keys) << c.prefix;
}

// ---- Accounts -----------------------------------------------------------------------------------

TEST_F(SQLiteMailStoreTest, AccountsRoundTripAndListByCreationThenInsertion) {
  // Inserted out of time order, with two equal times, so that neither insertion order nor time
  // alone gives the expected list.
  store.saveAccount(makeAccount("late", "l@x.org", Date(300)));
  store.saveAccount(makeAccount("tie-first", "t1@x.org", Date(200)));
  store.saveAccount(makeAccount("early", "e@x.org", Date(100)));
  store.saveAccount(makeAccount("tie-second", "t2@x.org", Date(200)));

  // Reads the store again on each call, so the same helper shows the order before and after the
  // later saves.
  auto ids = [&] {
    std::vector<std::string> result;
    for (const AccountConfig& config : store.accounts())
      result.push_back(config.id.rawValue());
    return result;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"early", "tie-first", "tie-second", "late"}));
  EXPECT_EQ(store.account(AccountID("late")), makeAccount("late", "l@x.org", Date(300)));
  EXPECT_EQ(store.account(AccountID("nobody")), std::nullopt);

  // Saving again replaces the record and moves it by its new creation time; among equal times
  // each row keeps the place of its first insertion ("late" was inserted first of all).
  AccountConfig moved = makeAccount("late", "new@x.org", Date(200));
  moved.displayName = "Renamed";
  store.saveAccount(moved);
  // Saving an unchanged record must not count as a new insertion; if it did, "tie-first" would
  // drop behind "tie-second".
  store.saveAccount(makeAccount("tie-first", "t1@x.org", Date(200)));
  EXPECT_EQ(ids(), (std::vector<std::string>{"early", "late", "tie-first", "tie-second"}));
  EXPECT_EQ(store.account(AccountID("late")), moved);
}

TEST_F(SQLiteMailStoreTest, UndecodableAccountIsSkippedByTheListButNamedAndDeletable) {
  store.saveAccount(makeAccount("good", "g@x.org", Date(100)));
  store.saveAccount(makeAccount("bad", "b@x.org", Date(50)));
  // Replaces the stored record with one that has an ID and nothing else, a state that saving a
  // complete account would not leave behind.
  store.write([](SQLiteDatabase& db) {
    db.run("UPDATE accounts SET config = ? WHERE id = 'bad'", {mailStoreBytes("{\"id\":\"bad\"}")});
  });

  ASSERT_EQ(store.accounts().size(), 1u);
  EXPECT_EQ(store.accounts()[0].id, AccountID("good"));
  // Asking for the account by ID reports the damage, whereas the list leaves it out. One bad
  // record therefore does not hide the good ones.
  EXPECT_EQ(thrownMailError([&] { store.account(AccountID("bad")); }),
            MailError::storage(StorageFailureKind::corrupted,
                               "stored value is not decodable as AccountConfig"));
  EXPECT_EQ(store.undecodableAccountIDs(), std::vector<AccountID>{AccountID("bad")});

  // Deletion must work from the ID alone, since the record cannot be decoded.
  store.deleteAccount(AccountID("bad"));
  EXPECT_TRUE(store.undecodableAccountIDs().empty());
  EXPECT_EQ(store.accounts().size(), 1u);
}

TEST_F(SQLiteMailStoreTest, UnencodableAccountWritesNothing) {
  AccountConfig config = makeAccount("a");
  // The creation time that is not a number makes the encoding fail, and the empty list afterwards
  // shows that no partial row was stored.
  config.createdAt = Date(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(thrownMailError([&] { store.saveAccount(config); }),
            MailError::storage(StorageFailureKind::other, "encode failed"));
  EXPECT_TRUE(store.accounts().empty());
}

// Builds two accounts with matching contents, so every table has one row that must go and one that
// must stay. The remaining counts then catch both a deletion that misses rows and one that takes
// too many.
TEST_F(SQLiteMailStoreTest, DeletingAnAccountTakesEverythingOfItAndNothingElse) {
  store.saveAccount(makeAccount("gone"));
  store.saveAccount(makeAccount("kept"));
  store.reconcileFolders(AccountID("gone"), {listedFolder("INBOX", FolderRole::inbox)});
  store.reconcileFolders(AccountID("kept"), {listedFolder("INBOX", FolderRole::inbox)});
  const FolderID goneInbox = store.folders(AccountID("gone"))[0].id;
  const FolderID keptInbox = store.folders(AccountID("kept"))[0].id;
  store.write([&](SQLiteDatabase& db) {
    for (const auto& [account, folder] :
         {std::pair{AccountID("gone"), goneInbox}, std::pair{AccountID("kept"), keptInbox}}) {
      // The order matters: the message needs the thread's ID, and the outbox row needs the
      // message's.
      const ThreadID thread = insertThread(db, account);
      const MessageID message = insertMessageRow(db, {account, folder, thread, 1u});
      db.run("INSERT INTO outbox(id, account_id, kind, target_message_id, target_folder_id, "
             "payload, state, created_at, not_before) VALUES (?, ?, 'delete', ?, ?, x'7b7d', "
             "'queued', 0, 0)",
             {"item-" + account.rawValue(), account, message, folder});
      db.run("INSERT INTO drafts(id, account_id, payload, updated_at) VALUES (?, ?, x'7b7d', 0)",
             {"draft-" + account.rawValue(), account});
      // This row names its account only inside the key, so a deletion by account column would not
      // reach it. The last check of the test covers it separately.
      db.run("INSERT INTO settings(key, value) VALUES (?, x'01')",
             {"sentpending:" + account.rawValue() + ":1"});
    }
  });

  store.deleteAccount(AccountID("gone"));
  // Deleting an unknown account is no error and must leave the other account's rows alone.
  store.deleteAccount(AccountID("never-existed"));

  EXPECT_EQ(store.account(AccountID("gone")), std::nullopt);
  EXPECT_TRUE(store.folders(AccountID("gone")).empty());
  store.read([&](SQLiteDatabase& db) {
    // Table names cannot be bound as SQL parameters, so they are joined into the text from this
    // fixed list.
    for (const char* table : {"folders", "threads", "messages", "outbox", "drafts"}) {
      EXPECT_EQ(countRows(db, std::string("SELECT count(*) FROM ") + table +
                                  " WHERE account_id = 'gone'"),
                0)
          << table;
      EXPECT_EQ(countRows(db, std::string("SELECT count(*) FROM ") + table +
                                  " WHERE account_id = 'kept'"),
                1)
          << table;
    }
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM message_search"), 1);
    // The total alone could be right with the wrong row left over; this ties the remaining search
    // entry to the kept account's message through its row ID.
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM message_search WHERE rowid IN (SELECT id FROM "
                            "messages WHERE account_id = 'kept')"),
              1);
    EXPECT_EQ(mailstore_test::invariantViolations(db), std::vector<std::string>{});
  });
  EXPECT_EQ(store.settingKeys("sentpending:"), std::vector<std::string>{"sentpending:kept:1"});
}

} // namespace
} // namespace zarodido
