// What a first sync from a real Dovecot leaves in the store, for a folder of realistic mail
// (tests/support/MailboxGenerator.h: legacy charsets, encoded words, replies, newsletters,
// attachments): every table exactly as when the same sync writes each chunk's search rows with
// its rows; and a sync killed (SIGKILL, in a child process) at each of its durable steps in turn
// leaves a store that opens and completes to the same.

#include "core/Storage/ForkedChild.h"
#include "core/Storage/MailStoreTestSupport.h"
#include "Storage/AwaitingSearchRows.h"
#include "support/EngineSyncPeer.h"
#include "support/MailboxGenerator.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace zarodido::first_sync_store_peer {

using mailstore_test::storedRows;
using storage_test::ForkedChild;
using storage_test::ProcessLink;
using testsupport::EngineHarness;
using testsupport::EngineServers;

/// The store as it was before a first sync's search rows waited: every chunk's search rows in
/// the chunk's transaction.
class AtOnceStore final : public SQLiteMailStore {
public:
  using SQLiteMailStore::SQLiteMailStore;
  std::vector<MessageUpsertResult>
  storeSummariesSearchLater(const std::vector<SummaryToStore>& summaries) override {
    return storeSummaries(summaries);
  }
  bool writeAwaitingSearchRows(std::size_t) override { return false; }
};

/// A durable step of a first sync: a store call, and whether the kill comes before it starts or
/// after it returned (its transaction committed, nothing after it done).
struct KillPoint {
  std::string name;
  std::string operation; // "storeSummariesSearchLater", "completeCursor", "writeAwaitingSearchRows"
  int call = 1;          // the how-manyth such call
  bool after = false;
};

/// Kills its process (SIGKILL: nothing flushed or closed) at the kill point.
class KillingStore final : public SQLiteMailStore {
public:
  KillingStore(const std::filesystem::path& file, KillPoint point)
      : SQLiteMailStore(StoreLocation::file(file)), point_(std::move(point)) {}

  std::vector<MessageUpsertResult>
  storeSummariesSearchLater(const std::vector<SummaryToStore>& summaries) override {
    const int call = step("storeSummariesSearchLater");
    std::vector<MessageUpsertResult> results = SQLiteMailStore::storeSummariesSearchLater(summaries);
    stepAfter("storeSummariesSearchLater", call);
    return results;
  }
  void updateCursor(const FolderSyncCursor& cursor, const FolderID& folderID) override {
    const int call = cursor.initialWindowComplete ? step("completeCursor") : 0;
    SQLiteMailStore::updateCursor(cursor, folderID);
    if (call != 0)
      stepAfter("completeCursor", call);
  }
  bool writeAwaitingSearchRows(std::size_t limit) override {
    // Every folder step asks; only the calls that find rows awaiting count.
    const bool awaiting = read([](SQLiteDatabase& db) { return AwaitingSearchRows::any(db); });
    const int call = awaiting ? step("writeAwaitingSearchRows") : 0;
    const bool more = SQLiteMailStore::writeAwaitingSearchRows(limit);
    if (call != 0)
      stepAfter("writeAwaitingSearchRows", call);
    return more;
  }

private:
  [[noreturn]] static void die() {
    ::kill(::getpid(), SIGKILL);
    for (;;)
      ::pause();
  }
  // Counts the call; dies when the kill comes before it. Its number.
  int step(const std::string& operation) {
    const int call = ++calls_[operation];
    if (operation == point_.operation && call == point_.call && !point_.after)
      die();
    return call;
  }
  void stepAfter(const std::string& operation, int call) {
    if (operation == point_.operation && call == point_.call && point_.after)
      die();
  }

  KillPoint point_;
  std::map<std::string, int> calls_;
};

EngineTuning quietTuning() {
  EngineTuning tuning;
  tuning.offlineBodies = false;
  tuning.prefetchBodyCount = 0;
  tuning.syncRetryDelays = {};
  return tuning;
}

const AccountID accountID("first-sync-store");

/// Stores the user's account under accountID in the harness's store, without a sync of its own.
void storeAccount(EngineHarness& harness, const std::string& user) {
  AddAccountRequest request = harness.servers().request(user);
  request.syncWindow = SyncWindow::everything;
  harness.store->saveAccount(AccountsUnit::accountConfig(request, accountID, Date(700000000.0)));
  harness.credentialStore->setCredentials(request.credentials, accountID);
}

/// The store's rows without what depends on when the sync ran, nor the folders that hold no
/// message (Trash, Drafts: their ids follow the order in which the server lists them, which
/// Dovecot does not keep from one session to the next).
std::vector<std::string> rowsOf(SQLiteMailStore& store) {
  store.write([](SQLiteDatabase& db) {
    db.run("UPDATE folders SET last_synced_at = NULL");
    db.run("DELETE FROM folders WHERE id NOT IN (SELECT folder_id FROM messages)");
  });
  return storedRows(store);
}

/// As rowsOf, each message known by its UID instead of its id, without the threads: what two
/// first syncs of the folder store whatever order they stored the messages in. A sync resumed
/// after an interruption takes them in other chunks, so in another order, and the subject
/// fallback of threading depends on the order (the thread with the newest same-subject message
/// so far).
std::vector<std::string> rowsByUID(SQLiteMailStore& store) {
  rowsOf(store);
  std::vector<std::string> rows;
  store.read([&](SQLiteDatabase& db) {
    const auto columnsOf = [&](const std::string& table, const std::string& alias,
                               const std::set<std::string>& left) {
      std::string columns = "''";
      for (const std::string& column :
           db.query("SELECT name FROM pragma_table_info(?)", {table},
                    [](const SQLRow& row) { return row.text(0); })) {
        if (!left.contains(column))
          columns += " || '|' || quote(" + alias + ".\"" + column + "\")";
      }
      return columns;
    };
    const auto add = [&](const std::string& label, const std::string& sql) {
      for (const std::string& line :
           db.query(sql, {}, [](const SQLRow& row) { return row.text(0); }))
        rows.push_back(label + ": " + line);
    };
    add("messages", "SELECT " + columnsOf("messages", "m", {"id", "thread_id"}) +
                        " FROM messages m");
    for (const std::string table : {"message_refs", "participants", "attachments", "bodies"}) {
      add(table, "SELECT m.uid || " + columnsOf(table, "t", {"message_id"}) + " FROM " + table +
                     " t JOIN messages m ON m.id = t.message_id");
    }
    add("message_search", "SELECT m.uid || " + columnsOf("message_search", "s", {}) +
                              " FROM message_search s JOIN messages m ON m.id = s.rowid");
    add("settings", "SELECT CASE WHEN m.id IS NULL THEN s.key ELSE substr(s.key, 1, "
                    "instr(s.key, ':')) || 'uid ' || m.uid END || '|' || quote(s.value) FROM "
                    "settings s LEFT JOIN messages m ON m.id = CAST(substr(s.key, instr(s.key, "
                    "':') + 1) AS INTEGER) AND instr(s.key, ':') > 0");
    add("folders", "SELECT " + columnsOf("folders", "f", {}) + " FROM folders f");
  });
  std::sort(rows.begin(), rows.end());
  return rows;
}

/// The lines of one list that the other lacks, each side's first few: what a failure shows.
std::vector<std::string> differences(const std::vector<std::string>& got,
                                     const std::vector<std::string>& expected) {
  std::vector<std::string> lines;
  for (const auto& [from, to, sign] :
       {std::tuple(&got, &expected, "+ "), std::tuple(&expected, &got, "- ")}) {
    const std::set<std::string> other(to->begin(), to->end());
    std::size_t shown = 0;
    for (const std::string& line : *from) {
      if (other.contains(line) || ++shown > 5) continue;
      lines.push_back(sign + line.substr(0, 600));
    }
  }
  return lines;
}

int64_t unindexed(SQLiteMailStore& store) {
  return store.read([](SQLiteDatabase& db) {
    return mailstore_test::countRows(db, "SELECT count(*) FROM messages m WHERE NOT EXISTS "
                                         "(SELECT 1 FROM message_search s WHERE s.rowid = m.id)");
  });
}

class FirstSyncStorePeerTest : public ::testing::Test {
protected:
  // u1: 2,000 generated messages; u2: the first 500 of them.
  static void SetUpTestSuite() {
    servers_ = new EngineServers(
        2, testsupport::DovecotHarness::hidingCapabilities({"IDLE"}));
    const std::vector<testsupport::GeneratedMessage> mailbox = testsupport::generateMailbox(2000);
    for (const auto& [user, count] : {std::pair<std::string, std::size_t>{"u1", 2000},
                                      std::pair<std::string, std::size_t>{"u2", 500}}) {
      std::vector<std::string> raw;
      for (std::size_t i = 0; i < count; ++i)
        raw.emplace_back(mailbox[i].bytes.begin(), mailbox[i].bytes.end());
      servers_->dovecot().fillInbox(user, raw);
      servers_->dovecot().doveadm({"import", "-u", user, "maildir:~/Maildir", "", "mailbox",
                                   "INBOX", "all"});
    }
  }
  static void TearDownTestSuite() { delete servers_; }

  /// The store a first sync of the user's account leaves with every chunk's search rows written
  /// in the chunk's transaction.
  static std::vector<std::string> atOnceRows(const std::string& user, bool byUID = false) {
    EngineHarness harness(*servers_, quietTuning());
    harness.makeStore = [](const std::filesystem::path& file) {
      return std::make_shared<AtOnceStore>(StoreLocation::file(file));
    };
    harness.restart();
    storeAccount(harness, user);
    harness.engine->start();
    harness.engine->core().sync().syncAndWait(accountID, SyncScope::allFolders());
    EXPECT_EQ(unindexed(*harness.store), 0);
    return byUID ? rowsByUID(*harness.store) : rowsOf(*harness.store);
  }

  static EngineServers* servers_;
};

EngineServers* FirstSyncStorePeerTest::servers_ = nullptr;

TEST_F(FirstSyncStorePeerTest, StoresWhatTheSyncStoresWithEachChunksSearchRows) {
  EngineHarness harness(*servers_, quietTuning());
  storeAccount(harness, "u1");
  harness.engine->start();
  harness.engine->core().sync().syncAndWait(accountID, SyncScope::allFolders());
  EXPECT_EQ(harness.store->localServerCount(
                testsupport::storedFolder(*harness.store, accountID, "INBOX").id),
            2000);
  EXPECT_EQ(unindexed(*harness.store), 0);
  const std::vector<std::string> rows = rowsOf(*harness.store);
  harness.engine->stop();
  const std::vector<std::string> expected = atOnceRows("u1");
  EXPECT_EQ(rows.size(), expected.size());
  EXPECT_EQ(differences(rows, expected), std::vector<std::string>{});
}

TEST_F(FirstSyncStorePeerTest, AKillAtEachDurableStepLeavesAStoreThatCompletesToTheSame) {
  // Run before any engine of this process: a child is forked from it.
  const std::vector<KillPoint> points = {
      {"before the second rows transaction", "storeSummariesSearchLater", 2, false},
      {"after the second rows transaction, before its cursor", "storeSummariesSearchLater", 2,
       true},
      {"before the cursor that completes the folder", "completeCursor", 1, false},
      {"after the folder is complete, before its search rows", "completeCursor", 1, true},
      {"after the search rows", "writeAwaitingSearchRows", 1, true},
  };
  std::vector<std::vector<std::string>> resumed;
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.name);
    testsupport::TempFolder data;
    {
      ForkedChild child([&](ProcessLink&) {
        EngineHarness harness(*servers_, quietTuning(), ConnectionTimeouts{10, 20, 1500, 20, 40},
                              true, false, {}, false, data.path());
        harness.makeStore = [&](const std::filesystem::path& file) {
          return std::make_shared<KillingStore>(file, point);
        };
        harness.restart();
        storeAccount(harness, "u2");
        harness.engine->start();
        harness.engine->core().sync().syncAndWait(accountID, SyncScope::allFolders());
        return 0; // the kill point never came
      });
      EXPECT_EQ(child.wait(), 128 + SIGKILL);
    }
    // The next launch over the same data folder: the store opens, the sync completes the folder.
    EngineHarness harness(*servers_, quietTuning(), ConnectionTimeouts{10, 20, 1500, 20, 40}, true,
                          false, {}, false, data.path());
    EXPECT_EQ(unindexed(*harness.store), 0) << "the open writes the search rows left awaiting";
    harness.credentialStore->setCredentials(harness.servers().request("u2").credentials,
                                            accountID);
    harness.engine->start();
    harness.engine->core().sync().syncAndWait(accountID, SyncScope::allFolders());
    const FolderRecord inbox = testsupport::storedFolder(*harness.store, accountID, "INBOX");
    EXPECT_TRUE(inbox.cursor.initialWindowComplete);
    EXPECT_EQ(harness.store->localServerCount(inbox.id), 500);
    EXPECT_EQ(unindexed(*harness.store), 0);
    EXPECT_EQ(harness.store->read(
                  [](SQLiteDatabase& db) { return mailstore_test::invariantViolations(db); }),
              std::vector<std::string>{});
    resumed.push_back(rowsByUID(*harness.store));
    harness.engine->stop();
  }
  const std::vector<std::string> expected = atOnceRows("u2", true);
  for (std::size_t i = 0; i < points.size(); ++i)
    EXPECT_EQ(differences(resumed[i], expected), std::vector<std::string>{}) << points[i].name;
}

// The most frequent ASCII word of five letters or more in the subjects of the first count
// generated messages: a search that a first sync of them answers many times over.
std::string commonSubjectWord(std::size_t count) {
  std::map<std::string, int> seen;
  const std::vector<testsupport::GeneratedMessage> mailbox = testsupport::generateMailbox(count);
  for (const testsupport::GeneratedMessage& message : mailbox) {
    std::string word;
    for (const char c : message.subject + " ") {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        word += static_cast<char>(c | 0x20);
        continue;
      }
      if (word.size() >= 5) ++seen[word];
      word.clear();
    }
  }
  std::string best;
  for (const auto& [word, times] : seen) {
    if (best.empty() || times > seen[best]) best = word;
  }
  return best;
}

// A search the user keeps showing while a first sync lists the folder (the app's standing
// search) runs again when the engine says the search finds more: it asks on newMail and on
// searchRowsStored, as the app does. The folder is listed before its search rows are written, and
// a first sync announces no new mail, so without searchRowsStored the standing search kept the
// answer it had while the rows waited. The event comes once the rows are written (the search run
// on it finds every match the store holds), once, after the folder was listed.
TEST_F(FirstSyncStorePeerTest, AStandingSearchRunsAgainWhenTheFirstSyncsSearchRowsLand) {
  const std::string word = commonSubjectWord(500);
  ASSERT_FALSE(word.empty());
  EngineHarness harness(*servers_, quietTuning());
  storeAccount(harness, "u2");
  SearchQuery query;
  query.text = word;
  query.accountID = accountID;
  query.limit = 1000;
  auto answered = [&] { return harness.engine->search(query, SearchScope::localOnly).size(); };

  // The standing search: its answer before the sync, then again on every event that asks.
  std::shared_ptr<Channel<EngineEvent>> listened = harness.engine->events();
  std::shared_ptr<Channel<EngineEvent>> logged = harness.engine->events();
  std::atomic<std::size_t> shown = answered();
  std::atomic<int> reruns = 0;
  std::thread standing([&] {
    while (const std::optional<EngineEvent> event = listened->next()) {
      if (event->kind() != EngineEvent::Case::newMail &&
          event->kind() != EngineEvent::Case::searchRowsStored)
        continue;
      shown = answered();
      ++reruns;
      if (event->kind() == EngineEvent::Case::searchRowsStored) return;
    }
  });
  struct Join {
    std::thread& thread;
    std::shared_ptr<Channel<EngineEvent>>& channel;
    ~Join() {
      if (!thread.joinable()) return;
      channel->cancel(); // wakes the listener when the event never came
      thread.join();
    }
  } join{standing, listened};
  EXPECT_EQ(shown, 0u);

  harness.engine->start();
  harness.engine->core().sync().syncAndWait(accountID, SyncScope::allFolders());
  const FolderRecord inbox = testsupport::storedFolder(*harness.store, accountID, "INBOX");
  ASSERT_EQ(harness.store->localServerCount(inbox.id), 500);
  const std::size_t held = answered();
  ASSERT_GE(held, 10u) << word;

  const std::vector<EngineEvent> events = testsupport::eventsSoFar(*logged);
  ASSERT_EQ(testsupport::countOf(events, EngineEvent::Case::searchRowsStored), 1u);
  const auto told = std::find_if(events.begin(), events.end(), [](const EngineEvent& event) {
    return event.kind() == EngineEvent::Case::searchRowsStored;
  });
  EXPECT_EQ(*told->as<EngineEvent::SearchRowsStored>(),
            (EngineEvent::SearchRowsStored{accountID, {inbox.id}}));
  EXPECT_GT(testsupport::countOf({events.begin(), told}, EngineEvent::Case::foldersChanged), 0u)
      << "the folder was listed before";
  standing.join(); // it returns on the event, which came before the sync ended
  EXPECT_EQ(shown, held) << "the standing search shows what the store holds";
  EXPECT_EQ(reruns, 1);
}

} // namespace zarodido::first_sync_store_peer
