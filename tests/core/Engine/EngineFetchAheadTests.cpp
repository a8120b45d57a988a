// Summary chunks fetched ahead of the store: the queue that runs a producer a bounded number of
// values ahead (order, bound, a failure after the values made before it, cancellation and the
// holder's going), and a first sync over the scripted server cancelled or cut off while chunks
// wait to be stored: what is stored and the cursor agree, no task is left running, and the next
// sync fetches exactly what was not stored.

#include "Engine/Sync/Ahead.h"

#include "support/EngineErrors.h"
#include "support/EngineInternals.h"
#include "support/EngineSyncFakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

namespace zarodido::engine_fetch_ahead_test {

using testsupport::Signal;
using testsupport::SyncFixture;
using testsupport::thrownBy;

namespace {

// Sets its flag when it goes: how a test learns that a body it blocked has ended.
struct EndMark {
  std::atomic<bool>& flag;
  ~EndMark() { flag = true; }
};

} // namespace

TEST(AheadQueue, HandsOutValuesInOrderAndRunsAtMostDepthAhead) {
  constexpr int depth = 3;
  constexpr int count = 12;
  std::atomic<int> calls{0};
  std::atomic<int> takesStarted{0};
  std::atomic<int> overrun{0};
  Signal filled;
  engine::AheadQueue<int> queue(depth, [&]() -> std::optional<int> {
    const int call = ++calls;
    // Room appears only when a take removes a value, and takes are counted before they start.
    if (call > takesStarted.load() + depth) ++overrun;
    if (call == depth) filled.open();
    if (call > count) return std::nullopt;
    return call;
  });
  // It runs ahead on its own, before anything is taken.
  filled.wait();
  std::vector<int> taken;
  for (;;) {
    ++takesStarted;
    std::optional<int> value = queue.take();
    if (!value) break;
    taken.push_back(*value);
  }
  std::vector<int> expected;
  for (int i = 1; i <= count; ++i) expected.push_back(i);
  EXPECT_EQ(taken, expected);
  EXPECT_EQ(overrun.load(), 0);
  EXPECT_EQ(queue.take(), std::nullopt); // the end stays the end
}

TEST(AheadQueue, AFailureComesAfterTheValuesMadeBeforeIt) {
  int calls = 0;
  engine::AheadQueue<int> queue(4, [&]() -> std::optional<int> {
    if (++calls == 3) throw MailError::network(NetworkFailureKind::connectionLost, "gone");
    return calls;
  });
  EXPECT_EQ(queue.take(), 1);
  EXPECT_EQ(queue.take(), 2);
  EXPECT_EQ(thrownBy([&] { queue.take(); }),
            MailError::network(NetworkFailureKind::connectionLost, "gone"));
  EXPECT_EQ(queue.take(), std::nullopt);
  EXPECT_EQ(calls, 3);
}

TEST(AheadQueue, TakeReadyHandsOutOnlyWhatIsMadeAndLeavesTheFailureToTake) {
  Signal fourthStarted;
  Signal release;
  int calls = 0; // the producer's own
  engine::AheadQueue<int> queue(3, [&]() -> std::optional<int> {
    if (++calls == 4) {
      fourthStarted.open();
      release.wait();
      throw MailError::network(NetworkFailureKind::connectionLost, "gone");
    }
    return calls;
  });
  EXPECT_EQ(queue.take(), 1);
  // The fourth value is begun only after the first was taken, and 2 and 3 were handed over
  // before it: they are there, and nothing more until the producer is let go.
  fourthStarted.wait();
  EXPECT_EQ(queue.takeReady(), 2);
  EXPECT_EQ(queue.takeReady(), 3);
  EXPECT_EQ(queue.takeReady(), std::nullopt);
  release.open();
  // Whether or not the failure has arrived yet, takeReady has nothing and throws nothing.
  EXPECT_EQ(queue.takeReady(), std::nullopt);
  EXPECT_EQ(thrownBy([&] { queue.take(); }),
            MailError::network(NetworkFailureKind::connectionLost, "gone"));
  EXPECT_EQ(queue.takeReady(), std::nullopt);
  EXPECT_EQ(queue.take(), std::nullopt);
}

TEST(AheadQueue, TheHoldersGoingOrCancellationEndsTheProducerFirst) {
  enum class Stop { holderGoesWhileProducing, holderGoesWhileWaitingForRoom, takerCancelled };
  for (Stop stop :
       {Stop::holderGoesWhileProducing, Stop::holderGoesWhileWaitingForRoom, Stop::takerCancelled}) {
    std::atomic<bool> producing{false};
    std::atomic<bool> producerEnded{false};
    Signal entered;
    Signal never; // opened by no one: only a cancellation ends a wait on it
    auto produce = [&]() -> std::optional<int> {
      // Waiting for room (depth 1, nothing taken) leaves the second call never made.
      if (stop != Stop::holderGoesWhileWaitingForRoom || producing.exchange(true)) {
        EndMark ended{producerEnded};
        entered.open();
        never.wait();
        return 0;
      }
      entered.open();
      return 1;
    };
    if (stop == Stop::takerCancelled) {
      std::optional<MailError> failure;
      TaskHandle taker = TaskHandle::spawnDetached([&] {
        engine::AheadQueue<int> queue(1, produce);
        entered.wait();
        try {
          queue.take();
        } catch (const MailError& error) {
          failure = error;
        }
      });
      entered.wait();
      taker.cancel();
      taker.wait();
      EXPECT_EQ(failure, MailError::cancelled());
      EXPECT_TRUE(producerEnded);
    } else {
      {
        engine::AheadQueue<int> queue(1, produce);
        entered.wait();
      }
      // The holder waited for the producer: it is not left running.
      EXPECT_EQ(producerEnded.load(), stop == Stop::holderGoesWhileProducing);
      EXPECT_FALSE(never.isOpen());
    }
  }
}

namespace {

std::vector<std::string> summaryFetches(const std::vector<std::string>& log) {
  std::vector<std::string> picked;
  for (const std::string& entry : log) {
    if (entry.starts_with("fetchSummaries")) picked.push_back(entry);
  }
  return picked;
}

// The fetches of chunks below `lowest` (exclusive), highest first, in chunks of 10.
std::vector<std::string> fetchesBelow(uint32_t lowest) {
  std::vector<std::string> fetches;
  for (uint32_t top = lowest - 1; top >= 10; top -= 10)
    fetches.push_back("fetchSummaries " + std::to_string(top - 9) + ":" + std::to_string(top) +
                      " 63");
  return fetches;
}

// An INBOX of 100 messages, UIDs 1-100, first synced in chunks of 10 from the top (91-100,
// 81-90, ...), with hooks at the second chunk's way into the store and at the fifth summary
// request's arrival at the server.
class TenChunks {
public:
  TenChunks(std::function<void()> atSecondStore, std::function<void()> atFifthFetch,
            std::function<void(const std::string&)> beforeEach = {})
      : fixture_([](EngineTuning& tuning) {
          tuning.firstChunkSize = 10;
          tuning.summaryChunkSize = 10;
        }) {
    for (int i = 0; i < 100; ++i)
      fixture_.imap->append(
          "INBOX", testsupport::rawMessage("m" + std::to_string(i), std::to_string(i) + "@x"),
          fixture_.clock->now());
    id_ = fixture_.start();
    fixture_.store->setHook([this, atSecondStore](const std::string& operation) {
      if (operation == "storeSummariesSearchLater" && ++stores == 2) atSecondStore();
    });
    fixture_.imap->setHook([this, atFifthFetch, beforeEach](const std::string& operation) {
      if (beforeEach) beforeEach(operation);
      if (operation == "fetchSummaries" && ++fetches == 5) atFifthFetch();
    });
    logStart_ = fixture_.imap->log().size();
  }

  void sync() {
    SyncTracker tracker;
    testsupport::defaultSyncUnit(*fixture_.engine)
        .syncFolder(id_, fixture_.folder(id_, "INBOX"), SyncScope::allFolders(), tracker,
                    std::make_shared<SyncRun>(SyncScope::allFolders()));
  }

  // The summary requests the server answered since the hooks were set.
  std::vector<std::string> answeredFetches() const {
    return summaryFetches(fixture_.logFrom(logStart_));
  }

  // The stopped sync stored only the chunks down to `lowestStored`, and its cursor says so;
  // the next sync (without hooks) fetches exactly the chunks below and leaves all 100 stored
  // once each.
  void expectStoredDownToThenResumed(uint32_t lowestStored) {
    const FolderID inbox = fixture_.folder(id_, "INBOX").id;
    EXPECT_EQ(fixture_.store->localEntries(inbox, std::nullopt).size(), 101u - lowestStored);
    const FolderSyncCursor cursor = fixture_.folder(id_, "INBOX").cursor;
    EXPECT_EQ(cursor.lowestSyncedUID, IMAPUID(lowestStored));
    EXPECT_FALSE(cursor.initialWindowComplete);

    fixture_.imap->setHook({});
    fixture_.store->setHook({});
    const std::size_t before = fixture_.imap->log().size();
    sync();
    EXPECT_EQ(summaryFetches(fixture_.logFrom(before)), fetchesBelow(lowestStored));
    std::set<uint32_t> uids;
    const std::vector<LocalUIDEntry> entries = fixture_.store->localEntries(inbox, std::nullopt);
    for (const LocalUIDEntry& entry : entries) uids.insert(entry.uid.rawValue());
    EXPECT_EQ(entries.size(), 100u);
    EXPECT_EQ(uids.size(), 100u);
    EXPECT_TRUE(fixture_.folder(id_, "INBOX").cursor.initialWindowComplete);
  }

  std::atomic<int> stores{0};
  std::atomic<int> fetches{0};

private:
  SyncFixture fixture_;
  AccountID id_;
  std::size_t logStart_ = 0;
};

} // namespace

// The second chunk is held on its way into the store while the requests for the next ones go out;
// the sync is cancelled while the fifth request is at the server. The held chunk's transaction
// sees the cancellation and writes nothing, the queued chunks are dropped, the request at the
// server ends before the sync returns, and the cursor names the first chunk only.
TEST(EngineFetchAhead, AFirstSyncCancelledWhileChunksWaitKeepsTheCursorAtTheLastStoredChunk) {
  std::atomic<bool> fetchAtServerEnded{false};
  Signal fifthFetchAtServer, secondStoreHeld, release;
  TenChunks chunks(
      [&] {
        Uninterruptible hold;
        secondStoreHeld.open();
        release.wait();
      },
      [&] {
        EndMark ended{fetchAtServerEnded};
        fifthFetchAtServer.open();
        Signal().wait(); // until the sync is cancelled
      });
  std::optional<MailError> failure;
  TaskHandle sync = TaskHandle::spawnDetached([&] {
    try {
      chunks.sync();
    } catch (const MailError& error) {
      failure = error;
    }
  });
  // Chunks 3 and 4 are fetched and wait while chunk 2 is held; chunk 5 is at the server. The
  // fetches run far enough ahead that chunk 5 can reach the server before chunk 1 is stored: both
  // are waited for.
  fifthFetchAtServer.wait();
  secondStoreHeld.wait();
  sync.cancel();
  release.open();
  sync.wait();

  EXPECT_EQ(failure, MailError::cancelled());
  EXPECT_TRUE(fetchAtServerEnded);
  EXPECT_EQ(chunks.answeredFetches(),
            (std::vector<std::string>{"fetchSummaries 91:100 63", "fetchSummaries 81:90 63",
                                      "fetchSummaries 71:80 63", "fetchSummaries 61:70 63"}));
  EXPECT_EQ(chunks.stores.load(), 2);
  chunks.expectStoredDownToThenResumed(91);
}

// The server goes away at the fifth request (the connection is lost, and no new one can be had)
// while chunk 2 is on its way into the store and chunks 3 and 4 wait: those three are stored
// before the sync fails, and the next sync starts below them. Chunks waiting together when the
// store is free share a transaction: chunk 1 alone, then chunks 2 to 4 in one or two
// transactions, as they were there when the store came for them.
TEST(EngineFetchAhead, AConnectionLostWhileChunksWaitStoresThoseFetchedBeforeIt) {
  Signal lost;
  std::atomic<bool> down{false};
  const MailError dropped = MailError::network(NetworkFailureKind::connectionLost, "dropped");
  TenChunks chunks([&] { lost.wait(); },
                   [&] {
                     down = true;
                     lost.open();
                     throw dropped;
                   },
                   [&](const std::string& operation) {
                     if (down && operation == "connect") throw dropped;
                   });
  EXPECT_EQ(thrownBy([&] { chunks.sync(); }), dropped);
  EXPECT_GE(chunks.stores.load(), 2);
  EXPECT_LE(chunks.stores.load(), 3);
  chunks.expectStoredDownToThenResumed(61);
}

} // namespace zarodido::engine_fetch_ahead_test

namespace zarodido::engine_fetch_ahead_test {

// A first sync that stored the whole folder and marked it complete, but whose search rows were
// not written (their write failed, or the sync was stopped there), leaves the folder listed and
// its messages unsearchable only until the account's next folder step, which writes them: not
// until the store's next open, however long the app runs.
TEST(EngineFetchAhead, SearchRowsLeftAwaitingByAFirstSyncAreWrittenByTheNextFolderStep) {
  const struct {
    const char* name;
    MailError thrown;
  } cases[] = {
      {"the write failed", MailError::storage(StorageFailureKind::ioError, "disk I/O error")},
      {"the sync was stopped", MailError::cancelled()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncFixture fixture([](EngineTuning& tuning) {
      tuning.firstChunkSize = 10;
      tuning.summaryChunkSize = 10;
    });
    for (int i = 0; i < 30; ++i)
      fixture.imap->append(
          "INBOX", testsupport::rawMessage("m" + std::to_string(i), std::to_string(i) + "@x"),
          fixture.clock->now());
    const AccountID id = fixture.start();
    const auto sync = [&] {
      SyncTracker tracker;
      testsupport::defaultSyncUnit(*fixture.engine)
          .syncFolder(id, fixture.folder(id, "INBOX"), SyncScope::allFolders(), tracker,
                      std::make_shared<SyncRun>(SyncScope::allFolders()));
    };
    const auto unindexed = [&] {
      return fixture.store->read([](SQLiteDatabase& db) {
        return db.scalarInt("SELECT count(*) FROM messages m WHERE NOT EXISTS (SELECT 1 FROM "
                            "message_search s WHERE s.rowid = m.id)");
      });
    };
    fixture.store->setHook([&](const std::string& operation) {
      if (operation == "writeAwaitingSearchRows") throw c.thrown;
    });
    EXPECT_EQ(thrownBy(sync), c.thrown);
    const FolderRecord inbox = fixture.folder(id, "INBOX");
    EXPECT_TRUE(inbox.cursor.initialWindowComplete);
    EXPECT_EQ(fixture.store->localEntries(inbox.id, std::nullopt).size(), 30u);
    EXPECT_EQ(unindexed(), 30);

    // The next step is an incremental pass (the folder is complete), and writes them.
    fixture.store->setHook({});
    sync();
    EXPECT_EQ(fixture.store->localEntries(inbox.id, std::nullopt).size(), 30u);
    EXPECT_EQ(unindexed(), 0);
  }
}

} // namespace zarodido::engine_fetch_ahead_test
