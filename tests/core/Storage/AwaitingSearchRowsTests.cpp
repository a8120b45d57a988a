// A first sync's summaries stored with their search rows left awaiting, then the search rows
// written: the store ends exactly as when the same summaries are stored with their search rows at
// once, whatever happened between the two (a body saved, a message removed or updated, a
// restart), and a writer killed (SIGKILL) at each of its durable steps leaves a store that opens
// complete.

#include "ForkedChild.h"
#include "MailStoreTestSupport.h"
#include "Storage/AwaitingSearchRows.h"
#include "Storage/BackgroundCheckpoint.h"
#include "Storage/SQLiteMailStore.h"
#include "Storage/Threading.h"
#include "StorageTestSupport.h"
#include "Support/Concurrency/Cancellation.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zarodido {
namespace awaiting_search_rows_test {

using namespace mailstore_test;
using storage_test::ForkedChild;
using storage_test::ProcessLink;
using storage_test::TemporaryFolder;

const AccountID account("a");

// Message uid of a small conversation-shaped folder: named senders, a Cc now and then, replies
// to the message before, an attachment on every fourth.
SummaryToStore message(const FolderID& folder, uint32_t uid, const std::string& subject = "") {
  static const std::vector<MailAddress> people = {
      MailAddress(std::string("Ann Lee"), "ann@example.org"),
      MailAddress(std::nullopt, "bob@example.org"),
      MailAddress(std::string("Chloé Durand"), "chloe@example.fr")};
  SummaryToStore entry;
  MessageIndexFields& fields = entry.fields;
  fields.accountID = account;
  fields.folderID = folder;
  fields.uid = IMAPUID(uid);
  fields.subject = subject.empty() ? (uid % 3 == 0 ? "Re: " : "") + std::string("Plan ") +
                                         std::to_string(uid / 3)
                                   : subject;
  fields.threading.normalizedSubject = Threading::normalizeSubject(fields.subject);
  fields.threading.messageID = InternetMessageID("m" + std::to_string(uid) + "@example.org");
  if (uid % 3 == 0)
    fields.threading.inReplyTo = {InternetMessageID("m" + std::to_string(uid - 1) + "@example.org")};
  fields.from = {people[uid % people.size()]};
  fields.to = {MailAddress(std::string("Me"), "me@example.org")};
  if (uid % 2 == 0)
    fields.cc = {people[(uid + 1) % people.size()]};
  fields.date = Date(700000000.0 + 60.0 * uid);
  fields.size = 1000 + static_cast<int64_t>(uid);
  if (uid % 4 == 0) {
    AttachmentInfo pdf;
    pdf.partID = PartID("2");
    pdf.filename = "plan-" + std::to_string(uid) + ".pdf";
    pdf.mimeType = "application/pdf";
    pdf.size = 500;
    entry.attachments = {pdf};
    fields.hasAttachments = true;
  }
  entry.sideRecords = {MessageSideRecord{"auth:", {1}}};
  return entry;
}

std::vector<SummaryToStore> messages(const FolderID& folder, uint32_t first, uint32_t last) {
  std::vector<SummaryToStore> chunk;
  for (uint32_t uid = first; uid <= last; ++uid)
    chunk.push_back(message(folder, uid));
  return chunk;
}

FolderID makeInbox(SQLiteMailStore& store) {
  store.saveAccount(makeAccount("a", "me@example.org"));
  return store.reconcileFolders(account, {listedFolder("INBOX", FolderRole::inbox)})
      .folders.at(0)
      .id;
}

// How many stored messages have no search row.
int64_t unindexed(SQLiteMailStore& store) {
  return store.read([](SQLiteDatabase& db) {
    return countRows(db, "SELECT count(*) FROM messages m WHERE NOT EXISTS (SELECT 1 FROM "
                         "message_search s WHERE s.rowid = m.id)");
  });
}

bool noted(SQLiteMailStore& store) {
  return store.read([](SQLiteDatabase& db) { return AwaitingSearchRows::any(db); });
}

// The same history in two stores: `atOnce` stores every chunk with storeSummaries, `later` with
// storeSummariesSearchLater; what happens between the chunks and the search rows is done to both.
struct Case {
  std::string name;
  // Chunks of UIDs (first, last), stored in this order, after `stored` (immediately, in both).
  std::vector<std::pair<uint32_t, uint32_t>> chunks;
  std::vector<std::pair<uint32_t, uint32_t>> stored = {};
  // Done to each store after the chunks, before the search rows are written.
  std::function<void(SQLiteMailStore&, const FolderID&)> between = {};
  // Search rows written per call.
  std::size_t limit = 5000;
  // The later store reopened before the search rows are written (its kept texts gone).
  bool reopen = false;
};

TEST(AwaitingSearchRows, LeaveTheStoreAsTheSearchRowsWrittenAtOnce) {
  const auto bodyOf = [](SQLiteMailStore& store, const FolderID& inbox, uint32_t uid) {
    const MessageID id = store.localEntries(inbox, IMAPUID(uid)).at(0).id;
    StoredBody body;
    body.messageID = id;
    body.text = "The plan for Tuesday, in full.";
    body.fetchedAt = Date(800000000.0);
    body.snippet = "The plan for Tuesday";
    store.saveBody(body);
  };
  const std::vector<Case> cases = {
      {"new messages in two chunks", {{1, 40}, {41, 240}}},
      {"the newest chunk first, as a first sync stores them", {{201, 240}, {1, 200}}},
      {"a chunk that updates stored messages beside new ones", {{3, 12}}, {{1, 5}}},
      {"a body saved before the search rows",
       {{1, 20}},
       {},
       [&](SQLiteMailStore& store, const FolderID& inbox) { bodyOf(store, inbox, 7); }},
      {"messages removed before the search rows",
       {{1, 20}},
       {},
       [](SQLiteMailStore& store, const FolderID& inbox) {
         store.removeMessages(inbox, {IMAPUID(4), IMAPUID(20)});
       }},
      {"a message updated by another summary before the search rows",
       {{1, 20}},
       {},
       [](SQLiteMailStore& store, const FolderID& inbox) {
         store.storeSummaries({message(inbox, 9, "Changed plans")});
       }},
      {"written a few at a time", {{1, 20}, {21, 30}}, {}, {}, 3},
      {"written by the next open, the texts kept by the connection gone",
       {{1, 20}, {21, 60}},
       {},
       [&](SQLiteMailStore& store, const FolderID& inbox) { bodyOf(store, inbox, 30); },
       5000,
       true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TemporaryFolder folder;
    SQLiteMailStore atOnce(StoreLocation::file(folder.file("at-once.sqlite")));
    auto later = std::make_unique<SQLiteMailStore>(StoreLocation::file(folder.file("later.sqlite")));
    for (SQLiteMailStore* store : {&atOnce, later.get()}) {
      const FolderID inbox = makeInbox(*store);
      for (const auto& [first, last] : test.stored)
        store->storeSummaries(messages(inbox, first, last));
      for (const auto& [first, last] : test.chunks) {
        const std::vector<SummaryToStore> chunk = messages(inbox, first, last);
        if (store == &atOnce)
          store->storeSummaries(chunk);
        else
          store->storeSummariesSearchLater(chunk);
      }
      if (test.between)
        test.between(*store, inbox);
    }
    EXPECT_TRUE(noted(*later));
    EXPECT_GT(unindexed(*later), 0);
    if (test.reopen) {
      later.reset();
      later = std::make_unique<SQLiteMailStore>(StoreLocation::file(folder.file("later.sqlite")));
      EXPECT_FALSE(noted(*later)) << "the open writes them";
    }
    int calls = 0;
    while (later->writeAwaitingSearchRows(test.limit))
      ++calls;
    if (test.limit == 3) {
      EXPECT_EQ(calls, 9); // 30 messages, 3 a call: true nine times, then false
    }
    EXPECT_FALSE(later->writeAwaitingSearchRows(test.limit)) << "nothing more to write";
    EXPECT_EQ(unindexed(*later), 0);
    EXPECT_FALSE(noted(*later));
    EXPECT_EQ(storedRows(*later), storedRows(atOnce));
    EXPECT_EQ(later->read([](SQLiteDatabase& db) { return invariantViolations(db); }),
              std::vector<std::string>{});
  }
}

// The log copier's copies wait while search rows await (a first sync's rows going in) and go on
// once the last of them is written, or as soon as a writing finds none; storing with the search
// rows at once holds nothing.
TEST(AwaitingSearchRows, HoldTheLogCopierUntilTheLastIsWritten) {
  struct Step {
    std::string name;
    std::function<void(SQLiteMailStore&, const FolderID&)> run;
    bool held;
  };
  const auto write = [](std::size_t limit) {
    return [limit](SQLiteMailStore& store, const FolderID&) {
      (void)store.writeAwaitingSearchRows(limit);
    };
  };
  // UIDs first to last stored with their search rows awaiting, or at once.
  const auto chunk = [](uint32_t first, uint32_t last, bool searchLater) {
    return [=](SQLiteMailStore& store, const FolderID& inbox) {
      if (searchLater)
        store.storeSummariesSearchLater(messages(inbox, first, last));
      else
        store.storeSummaries(messages(inbox, first, last));
    };
  };
  const std::vector<Step> steps = {
      {"nothing awaits: a writing holds nothing", write(5000), false},
      {"stored with their search rows at once", chunk(1, 10, false), false},
      {"a first sync's chunk", chunk(11, 30, true), true},
      {"a second chunk", chunk(31, 40, true), true},
      {"some of the search rows written, others still awaiting", write(10), true},
      {"the rest written", write(5000), false},
      {"another first sync's chunk", chunk(41, 50, true), true},
      {"its search rows written past the store's call (as an open writes them)",
       [](SQLiteMailStore& store, const FolderID&) {
         store.write([](SQLiteDatabase& db) { return AwaitingSearchRows::write(db, 5000); });
       },
       true},
      {"a writing that finds none", write(5000), false},
  };
  TemporaryFolder folder;
  SQLiteMailStore store(StoreLocation::file(folder.file("mail.sqlite")));
  const FolderID inbox = makeInbox(store);
  const auto held = [&] {
    return store.read(
        [](SQLiteDatabase& db) { return db.logCopier() != nullptr && db.logCopier()->held(); });
  };
  ASSERT_TRUE(store.read([](SQLiteDatabase& db) { return db.logCopier() != nullptr; }));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.run(store, inbox);
    EXPECT_EQ(held(), step.held);
  }
  EXPECT_EQ(unindexed(store), 0);
}

TEST(AwaitingSearchRows, AreFoundByTheSearchOnlyOnceWritten) {
  TemporaryFolder folder;
  SQLiteMailStore store(StoreLocation::file(folder.file("mail.sqlite")));
  const FolderID inbox = makeInbox(store);
  store.storeSummariesSearchLater(messages(inbox, 1, 10));
  SearchQuery query;
  query.text = "Chloé";
  query.limit = 50;
  EXPECT_TRUE(store.search(query).empty());
  while (store.writeAwaitingSearchRows(4)) {
  }
  // From her: 2, 5 and 8; with her in Cc: 4 and 10.
  EXPECT_EQ(store.search(query).size(), 5u);
}

TEST(AwaitingSearchRows, AnUnreadableNoteNamesEveryMessageAndRewritesNone) {
  TemporaryFolder folder;
  SQLiteMailStore reference(StoreLocation::file(folder.file("reference.sqlite")));
  SQLiteMailStore store(StoreLocation::file(folder.file("mail.sqlite")));
  for (SQLiteMailStore* each : {&reference, &store}) {
    const FolderID inbox = makeInbox(*each);
    each->storeSummaries(messages(inbox, 1, 10));
  }
  const FolderID inbox = store.folders(account).at(0).id;
  store.storeSummariesSearchLater(messages(inbox, 11, 20));
  reference.storeSummaries(messages(reference.folders(account).at(0).id, 11, 20));
  // A row that no longer matches its message: a rewrite would be seen.
  for (SQLiteMailStore* each : {&reference, &store}) {
    each->write([](SQLiteDatabase& db) {
      db.run("UPDATE message_search SET subject = 'kept as it is' WHERE rowid = 3");
    });
  }
  for (const std::string unreadable : {"1-", "5-3", "x", "2-4,3-9", "1-2,"}) {
    SCOPED_TRACE(unreadable);
    store.write([&](SQLiteDatabase& db) {
      db.run("UPDATE settings SET value = ? WHERE key = ?",
             {std::vector<uint8_t>(unreadable.begin(), unreadable.end()),
              AwaitingSearchRows::noteKey});
    });
    while (store.writeAwaitingSearchRows(7)) {
    }
    EXPECT_EQ(unindexed(store), 0);
    EXPECT_EQ(storedRows(store), storedRows(reference));
    // The next round starts from the same state.
    store.write([&](SQLiteDatabase& db) {
      db.run("DELETE FROM message_search WHERE rowid > 10");
      db.run("INSERT INTO settings(key, value) VALUES (?, x'')", {AwaitingSearchRows::noteKey});
    });
  }
}

TEST(AwaitingSearchRows, ACancelledWriteLeavesTheNote) {
  TemporaryFolder folder;
  SQLiteMailStore store(StoreLocation::file(folder.file("mail.sqlite")));
  const FolderID inbox = makeInbox(store);
  store.storeSummariesSearchLater(messages(inbox, 1, 10));
  std::stop_source stop;
  stop.request_stop();
  {
    const StopTokenScope scope(stop.get_token());
    EXPECT_EQ(storage_test::thrownMailError([&] { store.writeAwaitingSearchRows(100); }),
              MailError::cancelled());
  }
  EXPECT_TRUE(noted(store));
  EXPECT_EQ(unindexed(store), 10);
}

// ---- A writer killed at each of its durable steps -----------------------------------------------

// The steps of the writer: the row transactions of four chunks, then the search rows three to a
// transaction.
const std::vector<std::pair<uint32_t, uint32_t>> killChunks = {{21, 24}, {13, 20}, {1, 12}, {25, 25}};
constexpr std::size_t killSearchLimit = 3;

// The child: each step in turn, reporting it once committed, then waiting for "go".
int stepWriter(const std::string& path, ProcessLink& link) {
  SQLiteMailStore store(StoreLocation::file(path));
  const FolderID inbox = makeInbox(store);
  for (const auto& [first, last] : killChunks) {
    store.storeSummariesSearchLater(messages(inbox, first, last));
    link.send("rows " + std::to_string(first) + "-" + std::to_string(last));
    if (link.receive() != "go")
      return 1;
  }
  for (bool more = true; more;) {
    more = store.writeAwaitingSearchRows(killSearchLimit);
    link.send("search rows");
    if (link.receive() != "go")
      return 1;
  }
  link.send("done");
  return link.receive() == "go" ? 0 : 1;
}

TEST(AwaitingSearchRowsKill, AWriterKilledAtAnyStepLeavesAStoreThatOpensComplete) {
  // 25 messages: four row transactions, then nine search-row transactions (the last one ends the
  // note); the writer is killed after each in turn, before the next begins.
  const int steps = static_cast<int>(killChunks.size()) + 9;
  for (int killAfter = 1; killAfter <= steps; ++killAfter) {
    SCOPED_TRACE("killed after step " + std::to_string(killAfter));
    TemporaryFolder folder;
    const std::string path = folder.file("mail.sqlite");
    std::vector<std::pair<uint32_t, uint32_t>> stored;
    {
      ForkedChild child([&](ProcessLink& link) { return stepWriter(path, link); });
      for (int step = 1;; ++step) {
        const std::string line = child.receive();
        ASSERT_NE(line, "<closed>");
        ASSERT_NE(line, "done") << "fewer steps than counted";
        if (line.rfind("rows ", 0) == 0)
          stored.push_back(killChunks[stored.size()]);
        if (step == killAfter)
          break;
        child.send("go");
      }
      child.signal(SIGKILL);
      EXPECT_EQ(child.wait(), 128 + SIGKILL);
    }
    // What the same chunks stored at once hold.
    SQLiteMailStore reference(StoreLocation::file(folder.file("reference.sqlite")));
    const FolderID referenceInbox = makeInbox(reference);
    for (const auto& [first, last] : stored)
      reference.storeSummaries(messages(referenceInbox, first, last));

    SQLiteMailStore reopened(StoreLocation::file(path));
    EXPECT_FALSE(noted(reopened));
    EXPECT_EQ(unindexed(reopened), 0);
    EXPECT_EQ(storedRows(reopened), storedRows(reference));
    EXPECT_EQ(reopened.read([](SQLiteDatabase& db) { return invariantViolations(db); }),
              std::vector<std::string>{});
  }
}

} // namespace awaiting_search_rows_test
} // namespace zarodido
