#include "Storage/StoreOpening.h"

#include "Storage/AwaitingSearchRows.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageMigrator.h"
#include "Storage/MessageRemoval.h"
#include "Storage/StoredBodies.h"
#include "QueryCostSupport.h"
#include "StorageTestSupport.h"
#include "Support/Concurrency/Sleeper.h"
#include "Support/Text/UUID.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zarodido {
namespace {

namespace fs = std::filesystem;
using storage_test::TemporaryFolder;
using storage_test::thrownMailError;

const Date openTime = Date(700000000.0);

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> entriesOf(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return {names.begin(), names.end()};
}

/// The real file system, except that chosen paths read as not writable (the tests run as root,
/// who may write everywhere), the temporary folder is the test's own, and copies may fail.
class TestFileSystem : public PosixStoreFileSystem {
public:
  explicit TestFileSystem(fs::path temporary) : temporary_(std::move(temporary)) {}

  bool isWritable(const fs::path& path) override {
    return !readOnly.contains(path) && PosixStoreFileSystem::isWritable(path);
  }
  void copyFile(const fs::path& from, const fs::path& to) override {
    if (failCopies) throw std::system_error(EIO, std::generic_category(), "copy");
    PosixStoreFileSystem::copyFile(from, to);
  }
  fs::path temporaryDirectory() override { return temporary_; }

  std::set<fs::path> readOnly;
  bool failCopies = false;

private:
  fs::path temporary_;
};

/// Records each sleep without waiting and runs a hook, so tests can act between attempts.
class RecordingSleeper : public Sleeper {
public:
  void sleep(double seconds) override {
    requests.push_back(seconds);
    if (onSleep) onSleep(requests.size());
  }
  std::vector<double> requests;
  std::function<void(size_t)> onSleep;
};

class StoreOpeningTest : public testing::Test {
protected:
  TemporaryFolder data;
  TemporaryFolder temporary;
  TestFileSystem files{temporary.path()};
  RecordingSleeper sleeper;
};

// Account "a" with its INBOX and one thread: the rows a message row needs. Returns the folder's
// and the thread's ids.
std::pair<int64_t, int64_t> anInboxWithAThread(SQLiteDatabase& db) {
  db.run("INSERT INTO accounts(id, config, created_at) VALUES ('a', ?, 0)", {std::vector<uint8_t>{'{', '}'}});
  db.run("INSERT INTO folders(account_id, path, role, server_role) VALUES ('a', 'INBOX', 'inbox', 'inbox')");
  const int64_t folder = db.lastInsertRowID();
  db.run("INSERT INTO threads(account_id) VALUES ('a')");
  return {folder, db.lastInsertRowID()};
}

std::string textPragma(SQLiteDatabase& db, const std::string& name) {
  return *db.queryOne("PRAGMA " + name, {}, [](const SQLRow& row) { return row.text(0); });
}

TEST_F(StoreOpeningTest, NewFileGetsPrivateFolderAndFilesInWriteAheadLogMode) {
  const fs::path folder = data.path() / "outer" / "inner";
  const fs::path file = folder / "mail.sqlite";
  OpenedStoreDatabase opened = StoreOpening::open(StoreLocation::file(file), openTime, files, sleeper);

  EXPECT_FALSE(opened.isReadOnly);
  EXPECT_EQ(opened.scratchDir, std::nullopt);
  EXPECT_EQ(modeOf(data.path() / "outer"), 0700u);
  EXPECT_EQ(modeOf(folder), 0700u);
  for (const char* suffix : {"", "-wal", "-shm", ".lock"}) {
    EXPECT_EQ(modeOf(file.string() + suffix), 0600u) << suffix;
  }
  SQLiteDatabase& db = *opened.db;
  EXPECT_EQ(textPragma(db, "journal_mode"), "wal");
  EXPECT_EQ(db.scalarInt("PRAGMA synchronous"), 1);
  EXPECT_EQ(db.scalarInt("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(db.scalarInt("PRAGMA user_version"), StorageMigrator::currentVersion);
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM schema_migrations WHERE applied_at = ?",
                         {openTime}),
            StorageMigrator::currentVersion);
  // The log is copied back by a thread of its own.
  EXPECT_NE(db.logCopier(), nullptr);
  EXPECT_TRUE(sleeper.requests.empty());
}

TEST_F(StoreOpeningTest, ExistingFolderKeepsItsModeAndLooseFileModesAreTightened) {
  fs::permissions(data.path(), fs::perms(0755));
  const fs::path file = data.path() / "mail.sqlite";
  { SQLiteDatabase(file.string()).execute("CREATE TABLE t (v)"); }
  fs::permissions(file, fs::perms(0644));
  OpenedStoreDatabase opened = StoreOpening::open(StoreLocation::file(file), openTime, files, sleeper);
  EXPECT_EQ(modeOf(data.path()), 0755u);
  // Tightened before SQLite opened it, so the log and its index SQLite made are private too.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(modeOf(file.string() + suffix), 0600u) << suffix;
  }
}

TEST_F(StoreOpeningTest, InMemoryStoreSkipsTheFileSteps) {
  OpenedStoreDatabase opened = StoreOpening::open(StoreLocation::inMemory(), openTime, files, sleeper);
  EXPECT_FALSE(opened.isReadOnly);
  EXPECT_EQ(textPragma(*opened.db, "journal_mode"), "memory");
  EXPECT_EQ(opened.db->scalarInt("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(opened.db->scalarInt("PRAGMA user_version"), StorageMigrator::currentVersion);
  EXPECT_TRUE(entriesOf(temporary.path()).empty());
  EXPECT_EQ(opened.db->logCopier(), nullptr);
}

TEST_F(StoreOpeningTest, ReadOnlyFolderIsServedFromAPrivateQueryOnlyCopy) {
  const fs::path file = data.path() / "mail.sqlite";
  OpenedStoreDatabase writer = StoreOpening::open(StoreLocation::file(file), openTime, files, sleeper);
  writer.db->execute("PRAGMA wal_autocheckpoint = 0");  // the row below stays in the log
  writer.db->run("INSERT INTO settings(key, value) VALUES ('k', x'01')");
  const std::string mainBytes = bytesOf(file);
  const std::vector<std::string> dataEntries = entriesOf(data.path());

  files.readOnly.insert(data.path());
  OpenedStoreDatabase copy = StoreOpening::open(StoreLocation::file(file), openTime, files, sleeper);

  EXPECT_TRUE(copy.isReadOnly);
  ASSERT_TRUE(copy.scratchDir.has_value());
  EXPECT_EQ(copy.scratchDir->parent_path(), temporary.path());
  const std::string scratchName = copy.scratchDir->filename();
  EXPECT_EQ(scratchName.rfind("mailstore-ro-", 0), 0u);
  EXPECT_TRUE(UUID::parse(scratchName.substr(13)).has_value()) << scratchName;
  EXPECT_EQ(modeOf(*copy.scratchDir), 0700u);
  EXPECT_EQ(modeOf(*copy.scratchDir / "mail.sqlite"), 0600u);

  SQLiteDatabase& db = *copy.db;
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM settings WHERE key = 'k'"), 1);
  EXPECT_EQ(db.logCopier(), nullptr); // nothing is written to the copy
  auto refused = thrownMailError(
      [&] { db.inTransaction([&] { db.run("INSERT INTO settings(key) VALUES ('x')"); }); });
  ASSERT_TRUE(refused.has_value());
  ASSERT_NE(refused->as<MailError::Storage>(), nullptr);
  EXPECT_EQ(refused->as<MailError::Storage>()->kind, StorageFailureKind::ioError);
  EXPECT_EQ(refused->as<MailError::Storage>()->detail.rfind("sqlite 8: ", 0), 0u);

  EXPECT_EQ(bytesOf(file), mainBytes);
  EXPECT_EQ(entriesOf(data.path()), dataEntries);
}

// A writer still running (its folder locked, the file not writable here) holds a first sync's
// search rows awaiting: the read-only copy writes them into itself, so that its search finds the
// listed messages; the writer's file keeps its note.
TEST_F(StoreOpeningTest, AReadOnlyCopyWritesTheSearchRowsAWriterLeftAwaiting) {
  const fs::path file = data.path() / "mail.sqlite";
  OpenedStoreDatabase writer = StoreOpening::open(StoreLocation::file(file), openTime, files, sleeper);
  SQLiteDatabase& written = *writer.db;
  written.inTransaction([&] {
    const auto [folder, thread] = anInboxWithAThread(written);
    written.run("INSERT INTO messages(account_id, folder_id, thread_id, uid, date, subject) "
                "VALUES ('a', ?, ?, 1, 0, 'Quarterly figures')",
                {folder, thread});
    AwaitingSearchRows::note(written, {{written.lastInsertRowID(),
                                        AwaitingSearchRows::Texts{"Quarterly figures", "", "", ""}}});
  });
  const auto found = [](SQLiteDatabase& db) {
    return db.scalarInt("SELECT count(*) FROM message_search WHERE message_search MATCH 'quarterly'");
  };
  ASSERT_EQ(found(written), 0);

  files.readOnly.insert(data.path());
  OpenedStoreDatabase copy = StoreOpening::open(StoreLocation::file(file), openTime, files, sleeper);
  ASSERT_TRUE(copy.isReadOnly);
  EXPECT_EQ(found(*copy.db), 1);
  EXPECT_FALSE(AwaitingSearchRows::any(*copy.db));
  EXPECT_TRUE(AwaitingSearchRows::any(written));
  EXPECT_EQ(textPragma(*copy.db, "query_only"), "1");
}

TEST_F(StoreOpeningTest, CopyThatCannotBeMadeFailsAndLeavesNoScratchFolder) {
  const fs::path file = data.path() / "mail.sqlite";
  const fs::path elsewhere = data.path() / "elsewhere";
  { SQLiteDatabase(file.string()).execute("CREATE TABLE t (v)"); }
  std::ofstream(elsewhere) << "someone else's file";
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"failing copy", [&] { files.failCopies = true; }},
      // The copy must not read another file through a link planted in the data folder.
      {"linked log", [&] { fs::create_symlink(elsewhere, file.string() + "-wal"); }},
  };
  files.readOnly.insert(file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(thrownMailError([&] {
                StoreOpening::open(StoreLocation::file(file), openTime, files, sleeper);
              }),
              MailError::storage(StorageFailureKind::ioError,
                                 "cannot read the database in a read-only folder"));
    EXPECT_TRUE(entriesOf(temporary.path()).empty());
    files.failCopies = false;
  }
}

TEST_F(StoreOpeningTest, TheBodyTotalReadsTheSizesWithoutReadingTheBodies) {
  // The offline download reads the total before every page: with many stored bodies, a read of
  // the bodies themselves would cost far more than the page it is about to fetch.
  const fs::path file = data.path() / "mail.sqlite";
  constexpr int bodies = 300;
  const std::string text(20000, 'x');
  int64_t expected = 0;
  {
    OpenedStoreDatabase opened =
        StoreOpening::open(StoreLocation::file(file), openTime, files, sleeper);
    SQLiteDatabase& db = *opened.db;
    const auto [folder, thread] = anInboxWithAThread(db);
    db.inTransaction([&] {
      for (int i = 0; i < bodies; ++i) {
        db.run("INSERT INTO messages(account_id, folder_id, thread_id, date) VALUES ('a', ?, ?, 0)",
               {folder, thread});
        StoredBody body;
        body.messageID = MessageID(db.lastInsertRowID());
        body.text = text;
        body.fetchedAt = openTime;
        StoredBodies::saveBody(db, body);
        expected += body.approximateBytes();
      }
    });
  }
  OpenedStoreDatabase opened = StoreOpening::open(StoreLocation::file(file), openTime, files, sleeper);
  SQLiteDatabase& db = *opened.db;
  // The first read of a connection adds the sizes up once.
  EXPECT_EQ(StoredBodies::bodyBytes(db), expected);
  // Then every change to the bodies moves the total: a body saved again with another size, a
  // message deleted with its body, a new body.
  const auto firstMessage = db.scalarInt("SELECT min(message_id) FROM bodies");
  const auto lastMessage = db.scalarInt("SELECT max(message_id) FROM bodies");
  ASSERT_TRUE(firstMessage && lastMessage);
  db.inTransaction([&] {
    StoredBody smaller;
    smaller.messageID = MessageID(*firstMessage);
    smaller.text = std::string(100, 'y');
    smaller.fetchedAt = openTime;
    expected += smaller.approximateBytes() -
                db.scalarInt("SELECT bytes FROM bodies WHERE message_id = ?", {smaller.messageID})
                    .value_or(0);
    StoredBodies::saveBody(db, smaller);
    expected -= db.scalarInt("SELECT bytes FROM bodies WHERE message_id = ?", {*lastMessage})
                    .value_or(0);
    db.run("DELETE FROM messages WHERE id = ?", {*lastMessage});
  });
  // A change rolled back leaves the total as it was.
  try {
    db.inTransaction([&] {
      db.run("DELETE FROM bodies");
      throw MailError::cancelled();
    });
  } catch (const MailError&) {
  }
  db.execute("PRAGMA shrink_memory");
  int misses = 0;
  int highest = 0;
  sqlite3_db_status(db.rawHandle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 1);
  EXPECT_EQ(StoredBodies::bodyBytes(db), expected);
  sqlite3_db_status(db.rawHandle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 0);
  // The bodies alone fill more than a thousand pages; the total is one row.
  EXPECT_LT(misses, 30);
  EXPECT_EQ(expected, db.scalarInt("SELECT sum(bytes) FROM bodies"));
}

TEST_F(StoreOpeningTest, APageOfMissingBodiesCostsTheSameHoweverManyBodiesAreStored) {
  // The offline download asks for the newest messages without a body page by page; the messages
  // that have theirs must not be walked each time.
  auto steps = [&](int withBodies) {
    TemporaryFolder folder;
    OpenedStoreDatabase opened = StoreOpening::open(
        StoreLocation::file(folder.path() / "mail.sqlite"), openTime, files, sleeper);
    SQLiteDatabase& db = *opened.db;
    const auto [inbox, thread] = anInboxWithAThread(db);
    db.inTransaction([&] {
      for (int i = 0; i < withBodies + 3; ++i) {
        // The three without a body are the oldest: a walk by date meets them last.
        db.run("INSERT INTO messages(account_id, folder_id, thread_id, uid, date, body_state) "
               "VALUES ('a', ?, ?, ?, ?, ?)",
               {inbox, thread, i + 1, static_cast<double>(i),
                i < 3 ? "notFetched" : "complete"});
      }
    });
    std::vector<MessageID> page;
    // The first read of a connection lists the folder's messages without a body once.
    EXPECT_EQ(MessageRemoval::messagesMissingBody(db, FolderID(inbox), 50, 0).size(), 3u);
    const int64_t taken = storage_test::virtualMachineSteps(
        db, [&] { page = MessageRemoval::messagesMissingBody(db, FolderID(inbox), 50, 0); });
    EXPECT_EQ(page.size(), 3u) << withBodies;
    return taken;
  };
  const int64_t few = steps(100);
  const int64_t many = steps(5000);
  EXPECT_LT(many, few * 2) << few << " steps with 100 bodies, " << many << " with 5000";
}

TEST_F(StoreOpeningTest, IndexesEarlierBuildsAddedBesideTheLayoutAreDropped) {
  // A version 7 file as earlier builds of this program left it: the layout plus their own indexes.
  const fs::path file = data.path() / "mail.sqlite";
  auto indexNames = [](SQLiteDatabase& db) {
    return db.query("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                    "ORDER BY name",
                    {}, [](const SQLRow& row) { return row.text(0); });
  };
  std::vector<std::string> layout;
  {
    SQLiteDatabase older(file.string());
    older.execute("PRAGMA foreign_keys = ON");
    StorageMigrator::migrate(older, std::nullopt, Date(600000000.0));
    layout = indexNames(older);
    older.execute("CREATE INDEX idx_messages_thread_date ON messages(thread_id, date, id)");
    older.execute("CREATE INDEX idx_messages_folder_unread_date ON messages(folder_id, date DESC, "
                  "id DESC) WHERE (flags_system & 17) = 0");
    older.execute("CREATE INDEX idx_messages_account_subject_thread ON messages(account_id, "
                  "norm_subject, thread_id, date)");
    older.execute("CREATE INDEX idx_bodies_bytes ON bodies(bytes)");
    older.execute("CREATE INDEX idx_messages_missing_body ON messages(folder_id, date DESC, id "
                  "DESC) WHERE body_state = 'notFetched'");
  }
  EXPECT_EQ(layout.size(), 17u);

  {
    OpenedStoreDatabase opened =
        StoreOpening::open(StoreLocation::file(file), openTime, files, sleeper);
    EXPECT_EQ(indexNames(*opened.db), layout);
  }

  // The version and the history are those the file had.
  SQLiteDatabase older(file.string());
  EXPECT_EQ(older.scalarInt("PRAGMA user_version"), 7);
  EXPECT_EQ(older.scalarInt("SELECT count(*) FROM schema_migrations WHERE applied_at = ?",
                            {Date(600000000.0)}),
            7);
  EXPECT_EQ(older.query("PRAGMA integrity_check", {}, [](const SQLRow& r) { return r.text(0); }),
            (std::vector<std::string>{"ok"}));
}

TEST_F(StoreOpeningTest, FolderThatCannotBeMadeFailsTheOpen) {
  const fs::path blocker = data.path() / "plain-file";
  std::ofstream(blocker) << "x";
  EXPECT_EQ(thrownMailError([&] {
              StoreOpening::open(StoreLocation::file(blocker / "mail.sqlite"), openTime, files,
                                 sleeper);
            }),
            MailError::storage(StorageFailureKind::ioError, "cannot create database directory"));
}

class StoreOpeningNewerSchema : public StoreOpeningTest,
                                public testing::WithParamInterface<bool> {};

TEST_P(StoreOpeningNewerSchema, IsRefusedWithTheFileUntouchedAndNothingLeftBehind) {
  const bool readOnlyFolder = GetParam();
  const fs::path file = data.path() / "mail.sqlite";
  const int64_t newerVersion = StorageMigrator::currentVersion + 1;
  {
    SQLiteDatabase db(file.string());
    db.execute("CREATE TABLE t (v); PRAGMA user_version = " + std::to_string(newerVersion));
  }
  const std::string before = bytesOf(file);
  if (readOnlyFolder) files.readOnly.insert(data.path());

  EXPECT_EQ(thrownMailError([&] {
              StoreOpening::open(StoreLocation::file(file), openTime, files, sleeper);
            }),
            MailError::storage(StorageFailureKind::schemaNewerThanSupported,
                               "database schema " + std::to_string(newerVersion) +
                                   " is newer than supported " +
                                   std::to_string(StorageMigrator::currentVersion)));
  EXPECT_EQ(bytesOf(file), before);
  // A writer takes the folder's lock before it reads the file; the lock file stays.
  const std::vector<std::string> left =
      readOnlyFolder ? std::vector<std::string>{"mail.sqlite"}
                     : std::vector<std::string>{"mail.sqlite", "mail.sqlite.lock"};
  EXPECT_EQ(entriesOf(data.path()), left);
  EXPECT_TRUE(entriesOf(temporary.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(WritableOrNot, StoreOpeningNewerSchema, testing::Bool());

// ---- Write-ahead logging while another connection holds the file --------------------------------

class WriteAheadLogSwitch : public testing::Test {
protected:
  void SetUp() override {
    holder.execute("CREATE TABLE t (v)");
    holder.execute("BEGIN EXCLUSIVE");
  }
  void TearDown() override {
    if (holder.isOpen()) holder.execute("ROLLBACK");
  }

  TemporaryFolder folder;
  std::string path = folder.file("mail.sqlite");
  SQLiteDatabase holder{path};
  SQLiteDatabase db{path, 0};  // no busy waiting: each attempt fails at once while held
  RecordingSleeper sleeper;
};

TEST_F(WriteAheadLogSwitch, RetriesUntilTheLockIsReleased) {
  sleeper.onSleep = [&](size_t count) {
    if (count == 3) holder.execute("COMMIT");
  };
  StoreOpening::enableWriteAheadLog(db, sleeper);
  EXPECT_EQ(sleeper.requests, (std::vector<double>{0.05, 0.05, 0.05}));
  EXPECT_EQ(textPragma(db, "journal_mode"), "wal");
  holder.execute("BEGIN");  // for TearDown
}

TEST_F(WriteAheadLogSwitch, GivesUpAfterAHundredAttempts) {
  auto error = thrownMailError([&] { StoreOpening::enableWriteAheadLog(db, sleeper); });
  EXPECT_EQ(error, MailError::storage(StorageFailureKind::ioError, "sqlite 5: database is locked"));
  EXPECT_EQ(sleeper.requests.size(), 99u);
}

TEST_F(WriteAheadLogSwitch, OtherFailuresAreNotRetried) {
  db.close();
  EXPECT_EQ(thrownMailError([&] { StoreOpening::enableWriteAheadLog(db, sleeper); }),
            MailError::storage(StorageFailureKind::ioError, "store is closed"));
  EXPECT_TRUE(sleeper.requests.empty());
}

// ---- Permissions -------------------------------------------------------------------------------

TEST(StoreOpeningPermissions, TightensTheThreeFilesButNeverFollowsALink) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / "mail.sqlite";
  const fs::path elsewhere = folder.path() / "elsewhere";
  std::ofstream(file) << "x";
  std::ofstream(elsewhere) << "x";
  fs::permissions(file, fs::perms(0644));
  fs::permissions(elsewhere, fs::perms(0644));
  fs::create_symlink(elsewhere, file.string() + "-wal");  // "-shm" is missing altogether

  PosixStoreFileSystem files;
  StoreOpening::restrictPermissions(file, files);
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(elsewhere), 0644u);
}

}  // namespace
}  // namespace zarodido
