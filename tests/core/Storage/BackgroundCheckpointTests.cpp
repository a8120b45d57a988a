#include "Storage/BackgroundCheckpoint.h"

#include "Storage/SQLiteDatabase.h"
#include "StorageTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace zarodido {
namespace {

using storage_test::TemporaryFolder;

// Small bounds, so that a few rows reach them: the thread copies from 16 pages of log on, a commit
// copies itself from 64 on.
constexpr int softPages = 16;
constexpr int hardPages = 64;
constexpr int pageSize = 4096;

class BackgroundCheckpointTest : public testing::Test {
protected:
  void SetUp() override {
    db = std::make_unique<SQLiteDatabase>(file.string());
    db->execute("PRAGMA journal_mode = WAL");
    db->execute("PRAGMA synchronous = NORMAL");
    db->execute("CREATE TABLE t (v BLOB)");
    db->execute("PRAGMA wal_checkpoint(TRUNCATE)"); // the table is in the file, the log empty
  }

  // Commits rows that take a page each (3000 bytes: two do not fit one page, and one needs no
  // overflow page), in one transaction.
  void commitPages(int pages) {
    db->inTransaction([&] {
      for (int i = 0; i < pages; ++i) db->run("INSERT INTO t(v) VALUES (zeroblob(3000))");
    });
  }

  std::uintmax_t fileBytes() const { return std::filesystem::file_size(file); }

  // The frames the log holds, none when that cannot be read: a passive copy from another
  // connection reports the log's size without waiting for anyone.
  std::optional<int> logFrames() const {
    sqlite3* reader = nullptr;
    int frames = -1;
    int copied = -1;
    // A first read opens the log for the new connection.
    if (sqlite3_open_v2(file.string().c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK ||
        sqlite3_exec(reader, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        sqlite3_wal_checkpoint_v2(reader, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied) !=
            SQLITE_OK)
      frames = -1;
    sqlite3_close_v2(reader);
    return frames < 0 ? std::nullopt : std::optional<int>(frames);
  }

  TemporaryFolder folder;
  std::filesystem::path file = folder.path() / "log.sqlite";
  std::unique_ptr<SQLiteDatabase> db;
};

TEST_F(BackgroundCheckpointTest, TheThreadCopiesTheLogThatACommitLeftPastTheSoftBound) {
  BackgroundCheckpoint copier(db->rawHandle(), file.string(), softPages, hardPages);
  const std::uintmax_t before = fileBytes();
  commitPages(softPages / 4); // below the bound: nobody copies
  commitPages(softPages);     // past it: the thread is woken
  copier.waitForThreadCopies(1);
  EXPECT_EQ(copier.writerCopies(), 0);
  // The rows' pages are in the database file now.
  EXPECT_GE(fileBytes(), before + static_cast<std::uintmax_t>(softPages) * pageSize);
  // The log starts again from its beginning at the next write.
  commitPages(1);
  EXPECT_LT(logFrames().value_or(softPages), softPages);
  EXPECT_EQ(db->scalarInt("SELECT count(*) FROM t"), softPages / 4 + softPages + 1);
}

// While a reader keeps the log from starting again, commits wake the thread once per softPages
// of new log, not at each commit past the bound.
TEST_F(BackgroundCheckpointTest, ALogThatCannotStartAgainWakesTheThreadOncePerSoftBoundOfNewLog) {
  BackgroundCheckpoint copier(db->rawHandle(), file.string(), softPages, hardPages);
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.string().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM t", nullptr, nullptr, nullptr),
            SQLITE_OK);
  commitPages(softPages);
  EXPECT_EQ(copier.wakes(), 1);
  for (int i = 0; i < softPages / 4 - 1; ++i) commitPages(1); // less than softPages more
  EXPECT_EQ(copier.wakes(), 1);
  commitPages(softPages);
  EXPECT_EQ(copier.wakes(), 2);
  EXPECT_EQ(copier.writerCopies(), 0);
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(reader);
}

TEST_F(BackgroundCheckpointTest, ACommitPastTheHardBoundCopiesTheLogItself) {
  BackgroundCheckpoint copier(db->rawHandle(), file.string(), softPages, hardPages);
  const std::uintmax_t before = fileBytes();
  commitPages(hardPages + 8);
  // Copied before the commit returned: no waiting for the thread.
  EXPECT_EQ(copier.writerCopies(), 1);
  EXPECT_GE(fileBytes(), before + static_cast<std::uintmax_t>(hardPages) * pageSize);
}

TEST_F(BackgroundCheckpointTest, AfterTheCopierGoesTheWriterCopiesAtTheSoftBoundAgain) {
  {
    BackgroundCheckpoint copier(db->rawHandle(), file.string(), softPages, hardPages);
    commitPages(2);
  }
  const std::uintmax_t before = fileBytes();
  commitPages(softPages + 2);
  EXPECT_GE(fileBytes(), before + static_cast<std::uintmax_t>(softPages) * pageSize);
}

// Closing while the thread copies (or is about to): the copy ends first, nothing committed is lost,
// and the file reopens with every row.
TEST_F(BackgroundCheckpointTest, ClosingDuringCopiesLosesNothing) {
  for (int round = 0; round < 20; ++round) {
    {
      BackgroundCheckpoint copier(db->rawHandle(), file.string(), softPages, hardPages);
      commitPages(softPages + round % 5);
    }
    db->close();
    db = std::make_unique<SQLiteDatabase>(file.string());
  }
  int64_t expected = 0;
  for (int round = 0; round < 20; ++round) expected += softPages + round % 5;
  EXPECT_EQ(db->scalarInt("SELECT count(*) FROM t"), expected);
  EXPECT_EQ(*db->queryOne("PRAGMA integrity_check", {}, [](const SQLRow& row) { return row.text(0); }),
            "ok");
}

// A log that grew past the soft bound while it could not start again: once it has been copied and
// starts again, the next commit cuts its file back to the size kept (as a store sets it).
TEST_F(BackgroundCheckpointTest, TheLogFileIsCutBackWhenTheLogStartsAgain) {
  db->execute("PRAGMA journal_size_limit = " + std::to_string(softPages * pageSize));
  BackgroundCheckpoint copier(db->rawHandle(), file.string(), softPages, hardPages);
  const std::filesystem::path log = file.string() + "-wal";
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.string().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM t", nullptr, nullptr, nullptr),
            SQLITE_OK);
  commitPages(hardPages / 2); // the reader keeps the log from starting again
  copier.waitForThreadCopies(1); // a copy that could copy nothing
  EXPECT_GE(std::filesystem::file_size(log), static_cast<std::uintmax_t>(hardPages / 2) * pageSize);
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(reader);
  commitPages(softPages); // wakes the thread, which can now copy all of the log
  copier.waitForThreadCopies(2);
  commitPages(1); // the log starts again here
  EXPECT_LE(std::filesystem::file_size(log), static_cast<std::uintmax_t>(softPages) * pageSize);
  EXPECT_EQ(db->scalarInt("SELECT count(*) FROM t"), hardPages / 2 + softPages + 1);
}

// A copy that could not reach the end of the log (here a reader held it back, as commits made
// during a copy do): once the writer has been quiet for the quiet period, the thread copies the
// rest by itself, and the log starts again at the next write instead of growing towards the hard
// bound.
TEST_F(BackgroundCheckpointTest, ALogLeftPartlyCopiedIsCopiedToItsEndOnceTheWriterIsQuiet) {
  BackgroundCheckpoint copier(db->rawHandle(), file.string(), softPages, hardPages,
                              std::chrono::milliseconds(1));
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.string().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM t", nullptr, nullptr, nullptr),
            SQLITE_OK);
  commitPages(softPages); // wakes the thread, which can copy none of it past the reader
  copier.waitForThreadCopies(1);
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(reader);
  // No commit wakes the thread from here on: only the quiet period brings the second copy.
  ASSERT_TRUE(copier.waitForWholeLogCopied(std::chrono::seconds(60))); // a hang guard
  // The log starts again at this write.
  commitPages(1);
  EXPECT_LT(logFrames().value_or(softPages), softPages);
  EXPECT_EQ(copier.writerCopies(), 0);
  EXPECT_EQ(copier.wakes(), 1);
  EXPECT_EQ(db->scalarInt("SELECT count(*) FROM t"), softPages + 1);
}

// Held (as during a first sync), no commit below the hard bound wakes the thread, not even with a
// quiet period after it; the hard bound still makes a commit copy the log itself; released, the
// thread is woken for the log that came meanwhile.
TEST_F(BackgroundCheckpointTest, AHeldCopierLeavesTheLogToTheHardBoundAndCopiesOnceReleased) {
  BackgroundCheckpoint copier(db->rawHandle(), file.string(), softPages, hardPages,
                              std::chrono::milliseconds(1));
  const std::filesystem::path log = file.string() + "-wal";
  copier.hold(true);
  copier.hold(true); // twice is once: one release ends it
  commitPages(softPages);
  commitPages(softPages);
  std::this_thread::sleep_for(std::chrono::milliseconds(20)); // quiet periods pass: still no copy
  EXPECT_EQ(copier.wakes(), 0);
  EXPECT_EQ(copier.threadCopies(), 0);
  EXPECT_GE(std::filesystem::file_size(log), static_cast<std::uintmax_t>(2 * softPages) * pageSize);
  // The bound holds while held: the commit that reaches it copies the log before it returns.
  commitPages(hardPages - 2 * softPages);
  EXPECT_EQ(copier.writerCopies(), 1);
  EXPECT_EQ(copier.wakes(), 0);
  // The log started again; what comes now is left to the release.
  commitPages(softPages);
  EXPECT_EQ(copier.wakes(), 0);
  copier.hold(false);
  EXPECT_EQ(copier.wakes(), 1);
  copier.waitForThreadCopies(1);
  commitPages(1); // the log starts again here
  EXPECT_LT(logFrames().value_or(softPages), softPages);
  EXPECT_EQ(db->scalarInt("SELECT count(*) FROM t"), hardPages + softPages + 1);
}

// Released with less than the soft bound of new log, nothing is copied until a commit brings the
// rest, as without a hold.
TEST_F(BackgroundCheckpointTest, ACopierReleasedBelowTheSoftBoundWaitsForTheNextCommits) {
  BackgroundCheckpoint copier(db->rawHandle(), file.string(), softPages, hardPages);
  copier.hold(true);
  commitPages(softPages / 2);
  copier.hold(false);
  EXPECT_EQ(copier.wakes(), 0);
  commitPages(softPages / 2);
  EXPECT_EQ(copier.wakes(), 1);
  copier.waitForThreadCopies(1);
  EXPECT_EQ(copier.writerCopies(), 0);
}

// A writer that dies while the copier is held, its log never copied: every transaction it
// committed is read back from the log at the next open.
TEST_F(BackgroundCheckpointTest, AWriterKilledWhileHeldLosesNothingItCommitted) {
  db->close();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's own connection and copier; it ends without closing either (as a crash does).
    SQLiteDatabase writer(file.string());
    writer.execute("PRAGMA journal_mode = WAL");
    writer.execute("PRAGMA synchronous = NORMAL");
    BackgroundCheckpoint copier(writer.rawHandle(), file.string(), softPages, hardPages);
    copier.hold(true);
    for (int transaction = 0; transaction < 3; ++transaction) {
      writer.inTransaction([&] {
        for (int i = 0; i < softPages / 2; ++i)
          writer.run("INSERT INTO t(v) VALUES (zeroblob(3000))");
      });
    }
    _exit(copier.threadCopies() == 0 && copier.writerCopies() == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0); // the child copied nothing
  const std::filesystem::path log = file.string() + "-wal";
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_GE(std::filesystem::file_size(log),
            static_cast<std::uintmax_t>(3 * (softPages / 2)) * pageSize);
  db = std::make_unique<SQLiteDatabase>(file.string());
  EXPECT_EQ(db->scalarInt("SELECT count(*) FROM t"), 3 * (softPages / 2));
  EXPECT_EQ(
      *db->queryOne("PRAGMA integrity_check", {}, [](const SQLRow& row) { return row.text(0); }),
      "ok");
}

TEST(BackgroundCheckpointOpening, AFileInWriteAheadLogModeGetsACopierAndMemoryNone) {
  TemporaryFolder folder;
  SQLiteDatabase memory(":memory:");
  memory.copyLogInBackground();
  EXPECT_EQ(memory.logCopier(), nullptr);

  SQLiteDatabase db((folder.path() / "store.sqlite").string());
  db.execute("PRAGMA journal_mode = WAL");
  db.copyLogInBackground();
  ASSERT_NE(db.logCopier(), nullptr);
  EXPECT_EQ(db.scalarInt("PRAGMA journal_size_limit"), SQLiteDatabase::walKeptBytes);
  const BackgroundCheckpoint* first = db.logCopier();
  db.copyLogInBackground();
  EXPECT_EQ(db.logCopier(), first);
  db.close();
  EXPECT_EQ(db.logCopier(), nullptr);
}

} // namespace
} // namespace zarodido
