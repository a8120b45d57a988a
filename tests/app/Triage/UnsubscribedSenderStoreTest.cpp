// The record of unsubscribed senders: normalised keys per account, the sorted private file, what a
// broken file or a failed save does, and the one-time move of the old per-installation list.

#include "Shell/Defaults.h"
#include "Support/Log/Log.h"
#include "Triage/UnsubscribedSenderStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace brisvane {
namespace {
namespace fs = std::filesystem;

// Keeps each logged line in memory so a test can count and read them. The level is dropped, since
// no test here asks for it. The lock covers writes only, so lines is read after the logging calls
// have returned.
struct RecordingSink final : zarodido::LogSink {
  std::mutex lock;
  std::vector<std::string> lines;
  void write(zarodido::LogLevel, std::string_view line) override {
    std::lock_guard guard(lock);
    lines.emplace_back(line);
  }
};

class UnsubscribedSenderStoreTest : public ::testing::Test {
protected:
  // The process id and the test's name give each test its own folder, so runs side by side don't
  // meet on disk. GoogleTest sets the current test before it builds the fixture, so the name is
  // available here.
  fs::path root = fs::temp_directory_path() / ("unsub-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Must stay declared after root, which it is built from, because members are initialised in
  // order of declaration.
  fs::path file = root / "data" / UnsubscribedSenderStore::fileName;
  // Clears what an earlier run may have left but creates nothing, so a test can take the existence
  // of root as proof that something was written.
  void SetUp() override { fs::remove_all(root); }
  void TearDown() override {
    // With an error code the removal doesn't throw, so a failed clean-up can't fail a test that
    // passed.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  // Replaces the whole file. The temporary stream closes at the end of its statement, so the text
  // is on disk before a store reads it.
  void writeText(const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  // A file that can't be opened gives an empty string, not a failure.
  std::string readText() {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
};

TEST_F(UnsubscribedSenderStoreTest, SendersAreNormalisedAndKeptPerAccount) {
  UnsubscribedSenderStore store(file);
  EXPECT_TRUE(store.insert("work", "News Desk <News@Example.ORG>"));
  EXPECT_FALSE(store.insert("work", "  news@example.org "));  // the same sender: nothing written
  EXPECT_TRUE(store.insert("home", "news@example.org"));
  EXPECT_TRUE(store.contains("work", "NEWS@example.org"));
  EXPECT_TRUE(store.contains("home", "Other Name <news@example.org>"));
  EXPECT_FALSE(store.contains("third", "news@example.org"));
  EXPECT_FALSE(store.contains("Work", "news@example.org"));  // account keys are never normalised
  EXPECT_FALSE(store.insert("", "a@b.org"));
  EXPECT_FALSE(store.insert("work", "   "));
  EXPECT_FALSE(store.insert("work", "Nobody <>"));
  // Counts accounts, here "work" and "home". The refused inserts must not leave an empty account
  // behind.
  EXPECT_EQ(store.entries.size(), 2u);
  EXPECT_EQ(UnsubscribedSenderStore(file), store);
}

TEST_F(UnsubscribedSenderStoreTest, FileIsSortedPrivateAndRewrittenOnlyOnChange) {
  UnsubscribedSenderStore store(file);
  // Both levels go in out of order, zed before amy and b-acct before a-acct, so the order found in
  // the file is the store's own work.
  for (const char* sender : {"zed@z.org", "Amy <amy@a.org>", "mid@m.org"}) store.insert("b-acct", sender);
  store.insert("a-acct", "x@x.org");
  const std::string text = readText();
  EXPECT_EQ(text, store.encoded());
  EXPECT_LT(text.find("a-acct"), text.find("b-acct"));
  EXPECT_LT(text.find("amy@a.org"), text.find("mid@m.org"));
  EXPECT_LT(text.find("mid@m.org"), text.find("zed@z.org"));
  EXPECT_NE(text.find("\"version\""), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask leaves the permission bits, as st_mode also carries the file type. 0600 lets the
  // owner alone read and write.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A repeated insert must not write: a marker left in the file survives it.
  writeText(text + " ");
  EXPECT_FALSE(store.insert("b-acct", "ZED@z.org"));
  EXPECT_EQ(readText(), text + " ");
}

TEST_F(UnsubscribedSenderStoreTest, LoadingToleratesVersionsAndRejectsBrokenFiles) {
  struct Case {
    const char* text;
    std::map<std::string, std::set<std::string>> expected;
  };
  const std::vector<Case> cases = {
      {R"({"version":2,"entries":{"w":["B <B@x.org>","b@x.org"," "]},"extra":true})", {{"w", {"b@x.org"}}}},
      {R"({"version":0,"entries":{"w":["a@x.org"],"empty":[],"blank":[" ",""],"":["c@x.org"]}})",
       {{"w", {"a@x.org"}}}},
      {R"({"entries":{"w":["a@x.org"]}})", {}},             // no version
      {R"({"version":1})", {}},                              // no entries
      {R"({"version":"1","entries":{"w":["a@x.org"]}})", {}},  // wrong kind
      {R"({"version":1,"entries":{"w":["a@x.org",3]}})", {}},
      {R"({"version":1,"entries":{"w":"a@x.org"}})", {}},
      {R"({"version":1,"entries":{"w":["a@x.org"]})", {}},   // truncated
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    writeText(c.text);
    // A fresh store for each case, so loading happens on construction and nothing carries over
    // from the case before.
    EXPECT_EQ(UnsubscribedSenderStore(file).entries, c.expected);
  }
  fs::remove(file);
  EXPECT_TRUE(UnsubscribedSenderStore(file).entries.empty());
  // A dropped account is absent from the next written file.
  writeText(R"({"version":1,"entries":{"gone":[],"w":["a@x.org"]}})");
  UnsubscribedSenderStore store(file);
  // A real change, so the store rewrites the file and the text checked next is its own.
  store.insert("w", "b@x.org");
  EXPECT_EQ(readText().find("gone"), std::string::npos);
}

TEST_F(UnsubscribedSenderStoreTest, FailedSaveKeepsTheSenderInMemoryAndLogsEachTime) {
  // A file where the data folder should be blocks the save (folder modes would not stop root).
  fs::create_directories(root);
  std::ofstream(root / "data") << "not a folder";
  auto sink = std::make_shared<RecordingSink>();
  UnsubscribedSenderStore store(file, sink);
  // False covers an unsaved sender as well as a known one, so contains is what tells whether the
  // sender is recorded.
  EXPECT_FALSE(store.insert("w", "a@x.org"));
  EXPECT_TRUE(store.contains("w", "a@x.org"));
  EXPECT_FALSE(store.insert("w", "b@x.org"));
  ASSERT_EQ(sink->lines.size(), 2u);
  EXPECT_NE(sink->lines[0].find("ZuzeDiz: could not save unsubscribed senders (FileError)"), std::string::npos);
}

TEST_F(UnsubscribedSenderStoreTest, MemoryOnlyStoreTouchesNoDisk) {
  MemoryDefaults defaults;
  defaults.set(UnsubscribedSenderStore::legacyKey, R"(["a@x.org"])");
  UnsubscribedSenderStore store;
  EXPECT_TRUE(store.insert("w", "a@x.org"));
  // Without a file the move is refused and the old list stays, even though an account is given.
  EXPECT_FALSE(store.migrateLegacy(defaults, {"w"}));
  EXPECT_TRUE(defaults.contains(UnsubscribedSenderStore::legacyKey));
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(UnsubscribedSenderStoreTest, AMemoryRecordAdoptsItsFileKeepingTheFilesAndTheAccountsEntries) {
  writeText(R"({"version":1,"entries":{"home":["old@x.org"]}})");
  UnsubscribedSenderStore store;
  store.insert("work", "New@X.org");
  store.insert("demo", "seed@x.org");
  // The account list decides what memory adds to the file: "work" is carried over, "demo" is left
  // out, and "home" keeps what the file already had.
  EXPECT_TRUE(store.adoptFile(file, {"work", "home"}));
  EXPECT_EQ(store.fileURL, std::optional<fs::path>(file));
  const UnsubscribedSenderStore read(file);
  EXPECT_EQ(read.entries, (std::map<std::string, std::set<std::string>>{{"home", {"old@x.org"}}, {"work", {"new@x.org"}}}));
  // A record with its file keeps it.
  EXPECT_FALSE(store.adoptFile(root / "other.json", {"work"}));
  EXPECT_EQ(store.fileURL, std::optional<fs::path>(file));
  EXPECT_FALSE(fs::exists(root / "other.json"));
}

TEST_F(UnsubscribedSenderStoreTest, LegacyListMovesIntoEveryAccountOnce) {
  MemoryDefaults defaults;
  defaults.set(UnsubscribedSenderStore::legacyKey, R"(["Old <OLD@x.org>","old@x.org","", "new@x.org"])");
  UnsubscribedSenderStore store(file);
  EXPECT_FALSE(store.migrateLegacy(defaults, {}));  // no accounts yet: the list waits
  EXPECT_TRUE(defaults.contains(UnsubscribedSenderStore::legacyKey));
  EXPECT_TRUE(store.migrateLegacy(defaults, {"w", "", "h"}));
  EXPECT_FALSE(defaults.contains(UnsubscribedSenderStore::legacyKey));
  const std::set<std::string> both{"new@x.org", "old@x.org"};
  EXPECT_EQ(store.entries, (std::map<std::string, std::set<std::string>>{{"h", both}, {"w", both}}));
  EXPECT_EQ(UnsubscribedSenderStore(file), store);
  EXPECT_FALSE(store.migrateLegacy(defaults, {"w"}));  // nothing left to move

  // A list of another shape is consumed without adding anything, and without writing.
  for (const char* odd : {"[1,2]", "{\"a\":1}", "not json"}) {
    defaults.set(UnsubscribedSenderStore::legacyKey, odd);
    // True here means the old list was dealt with, not that senders were added. Removing the key
    // keeps an unusable list from being tried again at each call.
    EXPECT_TRUE(store.migrateLegacy(defaults, {"w"})) << odd;
    EXPECT_FALSE(defaults.contains(UnsubscribedSenderStore::legacyKey));
  }
  defaults.set(UnsubscribedSenderStore::legacyKey, int64_t{7});
  EXPECT_TRUE(store.migrateLegacy(defaults, {"w"}));
  EXPECT_EQ(UnsubscribedSenderStore(file), store);
}

TEST_F(UnsubscribedSenderStoreTest, FailedMigrationPutsTheRecordBackAndKeepsTheList) {
  fs::create_directories(root);
  std::ofstream(root / "data") << "not a folder";
  MemoryDefaults defaults;
  defaults.set(UnsubscribedSenderStore::legacyKey, R"(["old@x.org"])");
  UnsubscribedSenderStore store(file, std::make_shared<RecordingSink>());
  // Unlike a failed insert, a failed move leaves nothing in memory. With the old list still in
  // place, a later call can start again from the same state.
  EXPECT_FALSE(store.migrateLegacy(defaults, {"w"}));
  EXPECT_TRUE(store.entries.empty());
  EXPECT_TRUE(defaults.contains(UnsubscribedSenderStore::legacyKey));
}

}  // namespace
}  // namespace brisvane
