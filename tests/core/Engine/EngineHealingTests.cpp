// One bad moment of the server, over the scripted server (fault injection) on the virtual clock:
// a first sync whose summary fetch meets a bad answer (garbled, over a limit, a BYE) or a network
// failure narrows that chunk on a new connection and ends with every summary stored in the same
// pass; a server that answers every fetch badly ends the run with its error after the bounded
// attempts, and the run comes again on the retry delays. The offline download that meets a
// dropped connection, or hears that the server is unavailable for now, goes on at once on a new
// connection; when no connection can be had it starts again after its own back-off in the same
// task, and gives up after a bounded number of attempts in a row that stored nothing.

#include "support/EngineHarness.h"
#include "support/EngineSyncFakes.h"

#include <gtest/gtest.h>

namespace zarodido::engine_healing_test {

using testsupport::countOf;
using testsupport::eventsSoFar;
using testsupport::rawMessage;
using testsupport::SyncFixture;

constexpr int messageCount = 12;

// A fixture whose inbox holds messageCount messages, in chunks of 4 on a first sync.
struct Inbox {
  explicit Inbox(std::function<void(EngineTuning&)> adjust = {})
      : fixture([adjust](EngineTuning& tuning) {
          tuning.firstChunkSize = 4;
          tuning.summaryChunkSize = 4;
          if (adjust) adjust(tuning);
        }) {
    for (int i = 0; i < messageCount; ++i)
      fixture.imap->append("INBOX",
                           rawMessage("M" + std::to_string(i), "m" + std::to_string(i) + "@x"),
                           fixture.clock->now());
  }
  std::size_t stored(const AccountID& id) {
    return fixture.store->localEntries(fixture.folder(id, "INBOX").id, std::nullopt).size();
  }
  std::size_t missingBodies(const AccountID& id) {
    return fixture.store->messagesMissingBody(fixture.folder(id, "INBOX").id, 100, 0).size();
  }
  bool offlineRunning(const AccountID& id) {
    auto runtime = fixture.engine->core().runtime(id);
    return fixture.engine->core().isolated(
        [&](const ActorMutex::Held& held) { return bool(runtime->offlineTask(held)); });
  }
  SyncFixture fixture;
};

const MailError garbled =
    MailError::protocolViolation(ProtocolIssueKind::malformedResponse, "unreadable FETCH");
const MailError oversized =
    MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, "literal too large");
const MailError bye = MailError::protocolViolation(ProtocolIssueKind::serverClosed, "BYE");
const MailError unavailable =
    MailError::network(NetworkFailureKind::other, "UID FETCH: server unavailable");
const MailError reset = MailError::network(NetworkFailureKind::connectionLost, "reset by peer");

TEST(EngineHealing, AFirstSyncThatMeetsOneBadAnswerStoresEverythingInTheSamePass) {
  struct Case {
    const char* name;
    MailError error;
    int failingFetch; // the summary fetch that fails, counted from 1
  };
  const std::vector<Case> cases = {
      {"garbled answer to the first chunk", garbled, 1},
      {"garbled answer in the middle", garbled, 2},
      {"a literal over the limit", oversized, 2},
      {"a BYE in the middle", bye, 3},
      {"a reset in the middle", reset, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No retry within the run: a pass that failed would end it at once with its error.
    Inbox inbox([](EngineTuning& tuning) { tuning.syncRetryDelays = {}; });
    const AccountID id = inbox.fixture.start();
    std::atomic<int> fetches{0};
    inbox.fixture.imap->setHook([&](const std::string& operation) {
      if (operation == "fetchSummaries" && ++fetches == c.failingFetch) throw c.error;
    });
    auto events = inbox.fixture.engine->events();
    const int sessions = inbox.fixture.imap->sessionsMade.load();
    // No wait of the virtual clock: the chunk is narrowed on the spot.
    auto stream = inbox.fixture.engine->sync(id, SyncScope::allFolders());
    auto [values, error] = SyncFixture::drain(*stream);
    EXPECT_FALSE(error) << error->errorDescription();
    EXPECT_EQ(inbox.stored(id), static_cast<std::size_t>(messageCount));
    EXPECT_TRUE(inbox.fixture.folder(id, "INBOX").cursor.initialWindowComplete);
    EXPECT_EQ(countOf(eventsSoFar(*events), EngineEvent::Case::syncError), 0u);
    EXPECT_EQ(testsupport::statusOf(*inbox.fixture.engine, id), AccountStatus::idle());
    EXPECT_EQ(inbox.fixture.engine->core().accounts()
                  .summary(inbox.fixture.engine->core().runtime(id))
                  .unreadableMessageCount,
              0);
    // The same session object signs in again in its lane: no new session for the sync.
    EXPECT_LE(inbox.fixture.imap->sessionsMade.load() - sessions, 1);
  }
}

// A server that answers every summary fetch badly: every message is asked for alone and in every
// way, none can be read, and none is pinned on (the server reads no message at all): three
// attempts (the first and one after each wait of the table), then the account shows the error
// once, and the run comes again after the first of the retry delays. An answer the server means
// (data it says is missing) is neither tried again within the run nor later.
TEST(EngineHealing, AServerThatKeepsAnsweringBadlyShowsTheErrorAndTriesAgainLater) {
  const MailError missing =
      MailError::protocolViolation(ProtocolIssueKind::missingRequiredData, "no such data");
  struct Case {
    const char* name;
    MailError error;
    std::vector<double> waits;
    bool retried;
  };
  const std::vector<Case> cases = {
      {"always garbled", garbled, {2, 6}, true},
      {"always over the limit", oversized, {2, 6}, true},
      {"a meant answer", missing, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inbox inbox;
    const AccountID id = inbox.fixture.start();
    std::atomic<int> fetches{0};
    inbox.fixture.imap->setHook([&](const std::string& operation) {
      if (operation == "fetchSummaries") {
        ++fetches;
        throw c.error;
      }
    });
    auto events = inbox.fixture.engine->events();
    auto stream = inbox.fixture.engine->sync(id, SyncScope::allFolders());
    for (double wait : c.waits) {
      ASSERT_TRUE(testsupport::awaitDeadlineIn(*inbox.fixture.clock, wait));
      inbox.fixture.clock->advance(wait);
    }
    auto [values, error] = SyncFixture::drain(*stream);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, c.error);
    EXPECT_EQ(inbox.stored(id), 0u) << "no placeholder for a server that reads nothing";
    EXPECT_EQ(testsupport::statusOf(*inbox.fixture.engine, id), AccountStatus::error(c.error));
    EXPECT_EQ(countOf(eventsSoFar(*events), EngineEvent::Case::syncError), 1u);

    auto runtime = inbox.fixture.engine->core().runtime(id);
    const bool pending = inbox.fixture.engine->core().isolated(
        [&](const ActorMutex::Held& held) { return bool(runtime->retryTask(held)); });
    EXPECT_EQ(pending, c.retried);
    const std::size_t lists = inbox.fixture.imap->count("listFolders");
    if (c.retried) {
      // The retry is a run of its own, whatever push does: it lists the folders again.
      ASSERT_TRUE(testsupport::awaitDeadlineIn(*inbox.fixture.clock, 10));
      inbox.fixture.imap->setHook({});
      inbox.fixture.clock->advance(10);
      ASSERT_TRUE(testsupport::accountSettles(*inbox.fixture.engine, id));
      EXPECT_GT(inbox.fixture.imap->count("listFolders"), lists);
      EXPECT_EQ(inbox.stored(id), static_cast<std::size_t>(messageCount));
      EXPECT_EQ(testsupport::statusOf(*inbox.fixture.engine, id), AccountStatus::idle());
    } else {
      const std::size_t requests = inbox.fixture.imap->log().size();
      inbox.fixture.clock->advance(3600);
      std::this_thread::sleep_for(std::chrono::milliseconds(50)); // a wrongly woken sync would show
      EXPECT_EQ(inbox.fixture.imap->log().size(), requests);
    }
  }
}

// The offline download after a reset in the middle of the bodies, or a connection that drops
// after every two bodies: it goes on at once on a new connection, every body stored and none
// marked as failed. When no connection can be had for a while (the server gone), or the server
// says three times in a row that it is unavailable for now, it waits its back-off and goes on in
// the same task (no new pass); attempts that stored a body start the count of fruitless ones
// again.
TEST(EngineHealing, TheOfflineCopyGoesOnAfterADroppedConnectionOrAnUnavailableServer) {
  struct Case {
    const char* name;
    MailError error;
    std::function<bool(int)> fails; // by the number of the body fetch, from 1
    int refusedConnects;             // connects refused after the first failed fetch
    std::vector<double> waits;
  };
  const std::vector<Case> cases = {
      {"a reset in the middle of the bodies", reset, [](int n) { return n == 5; }, 0, {}},
      {"unavailable three times", unavailable, [](int n) { return n >= 3 && n <= 5; }, 0,
       {2, 6, 30}},
      {"dropped after every two bodies", reset, [](int n) { return n % 3 == 0; }, 0, {}},
      {"the server gone for a while", reset, [](int n) { return n == 5; }, 2, {2, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inbox inbox([](EngineTuning& tuning) { tuning.offlineBodies = true; });
    const AccountID id = inbox.fixture.start();
    std::atomic<int> fetches{0};
    std::atomic<int> refusals{0};
    std::atomic<bool> failed{false};
    inbox.fixture.imap->setHook([&](const std::string& operation) {
      if (operation == "fetchMessage" && c.fails(++fetches)) {
        failed = true;
        throw c.error;
      }
      if (operation == "connect" && failed && refusals < c.refusedConnects) {
        ++refusals;
        throw MailError::network(NetworkFailureKind::connectionRefused, "refused");
      }
    });
    inbox.fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
    const std::size_t lists = inbox.fixture.imap->count("listFolders");
    for (double wait : c.waits) {
      ASSERT_TRUE(testsupport::awaitDeadlineIn(*inbox.fixture.clock, wait));
      EXPECT_TRUE(inbox.offlineRunning(id)) << "the same download waits";
      inbox.fixture.clock->advance(wait);
    }
    ASSERT_TRUE(testsupport::offlineDownloadEnds(*inbox.fixture.engine, id));
    EXPECT_EQ(inbox.missingBodies(id), 0u);
    EXPECT_EQ(inbox.fixture.imap->count("listFolders"), lists) << "no new pass";
    auto runtime = inbox.fixture.engine->core().runtime(id);
    EXPECT_TRUE(inbox.fixture.engine->core().isolated(
        [&](const ActorMutex::Held& held) { return runtime->offlineFailed(held).empty(); }));
  }
}

// A queued flag change that meets the inbox under a new UIDVALIDITY (the server rebuilt it): once
// the change is settled, the folder is reset and filled again in the same run, without waiting
// for the next pass.
TEST(EngineHealing, AFlagChangeThatMeetsAChangedUIDValidityHasTheFolderResynced) {
  Inbox inbox;
  const AccountID id = inbox.fixture.start();
  inbox.fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  const FolderID folder = inbox.fixture.folder(id, "INBOX").id;
  const std::vector<LocalUIDEntry> before = inbox.fixture.store->localEntries(folder, std::nullopt);
  ASSERT_EQ(before.size(), static_cast<std::size_t>(messageCount));
  inbox.fixture.imap->editMailbox("INBOX", [](auto& mailbox) { mailbox.uidValidity = 8; });
  inbox.fixture.engine->markRead({before.front().id}, true);
  inbox.fixture.engine->core().outbox().drainOutbox(id, std::nullopt);
  ASSERT_TRUE(testsupport::accountSettles(*inbox.fixture.engine, id));

  EXPECT_EQ(inbox.fixture.folder(id, "INBOX").cursor.uidValidity, UIDValidity(8));
  const std::vector<LocalUIDEntry> after = inbox.fixture.store->localEntries(folder, std::nullopt);
  EXPECT_EQ(after.size(), static_cast<std::size_t>(messageCount));
  for (const LocalUIDEntry& entry : after)
    EXPECT_NE(entry.id, before.front().id) << "the folder's messages were stored anew";
}

// A server that never gives a body: the download tries once and once after each wait of its
// table, then ends until the next pass, every body still missing and none marked as failed.
TEST(EngineHealing, AnOfflineCopyThatNeverGetsABodyEndsAfterItsBoundedAttempts) {
  Inbox inbox([](EngineTuning& tuning) { tuning.offlineBodies = true; });
  const AccountID id = inbox.fixture.start();
  std::atomic<int> fetches{0};
  inbox.fixture.imap->setHook([&](const std::string& operation) {
    if (operation == "fetchMessage") {
      ++fetches;
      throw unavailable;
    }
  });
  inbox.fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  for (double wait : {2.0, 6.0, 30.0, 60.0}) {
    ASSERT_TRUE(testsupport::awaitDeadlineIn(*inbox.fixture.clock, wait));
    inbox.fixture.clock->advance(wait);
  }
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*inbox.fixture.engine, id));
  EXPECT_EQ(fetches.load(), 5);
  EXPECT_EQ(inbox.missingBodies(id), static_cast<std::size_t>(messageCount));
  auto runtime = inbox.fixture.engine->core().runtime(id);
  EXPECT_TRUE(inbox.fixture.engine->core().isolated(
      [&](const ActorMutex::Held& held) { return runtime->offlineFailed(held).empty(); }));
  inbox.fixture.clock->advance(3600);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(fetches.load(), 5) << "nothing more until the next pass";

  // The next pass starts a new download, which gets everything once the server is back.
  inbox.fixture.imap->setHook({});
  inbox.fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*inbox.fixture.engine, id));
  EXPECT_EQ(inbox.missingBodies(id), 0u);
}

// Going offline while the download waits to go on ends it; the wait is not left behind.
TEST(EngineHealing, GoingOfflineDuringTheOfflineCopysWaitEndsIt) {
  Inbox inbox([](EngineTuning& tuning) { tuning.offlineBodies = true; });
  const AccountID id = inbox.fixture.start();
  std::atomic<int> fetches{0};
  // The connection drops at the first body and none can be had after it: the download waits.
  inbox.fixture.imap->setHook([&](const std::string& operation) {
    if (operation == "fetchMessage" && ++fetches == 1) throw reset;
    if (operation == "connect" && fetches > 0)
      throw MailError::network(NetworkFailureKind::connectionRefused, "refused");
  });
  inbox.fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  ASSERT_TRUE(testsupport::awaitDeadlineIn(*inbox.fixture.clock, 2));
  inbox.fixture.engine->core().push().goOffline();
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*inbox.fixture.engine, id));
  EXPECT_EQ(fetches.load(), 1);
}

} // namespace zarodido::engine_healing_test
