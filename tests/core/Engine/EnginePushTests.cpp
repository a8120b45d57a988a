// Push, polling and reachability over the scripted server, on the virtual clock: the reconnect
// back-off table, sign-in failures ending push, the poll interval and its transport back-off,
// the debounce of IDLE notices, and the network going away and coming back.

#include "support/EngineFakes.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

namespace zarodido::engine_push_test {

using testsupport::EngineFixture;
using testsupport::awaitDeadlineIn;

// Waits until n operations named `entry` ran on the scripted server. False after 60 s.
bool awaitLog(testsupport::FakeIMAPServer& server, const std::string& entry, std::size_t n) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server.count(entry) < n) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(EnginePush, FailedConnectionsBackOffByTheTable) {
  // The poll beside the IDLE loop stays far beyond the test.
  EngineFixture fixture([](EngineTuning& tuning) { tuning.pollInterval = 86400; });
  fixture.storedAccount("ann");
  fixture.imap->setHook([](const std::string& operation) {
    if (operation == "connect")
      throw MailError::network(NetworkFailureKind::connectionRefused, "no");
  });
  fixture.engine->start();
  // The loop sleeps its waits in steps of the table's first (to look, between them, whether a
  // change has begun to wait for the server): the clock moves step by step, and the attempts
  // come 5, 15, 60, 300 and 300 s apart.
  ASSERT_TRUE(awaitDeadlineIn(*fixture.clock, 5.0));
  std::vector<double> attempts;
  int seen = fixture.imap->sessionsMade;
  for (double elapsed = 5; elapsed <= 680; elapsed += 5) {
    fixture.clock->advance(5);
    ASSERT_TRUE(awaitDeadlineIn(*fixture.clock, 5.0)) << elapsed;
    if (fixture.imap->sessionsMade != seen) attempts.push_back(elapsed);
    seen = fixture.imap->sessionsMade;
  }
  EXPECT_EQ(attempts, (std::vector<double>{5, 20, 80, 380, 680}));
}

TEST(EnginePush, ASignInThatNeedsTheUserEndsPush) {
  EngineFixture fixture;
  const AccountID id = fixture.storedAccount("ann").id;
  fixture.imap->setAuthenticator([](const std::string&, const Credentials&) {
    throw MailError::auth(true, "password changed");
  });
  auto events = fixture.engine->events();
  fixture.engine->start();
  auto changed = testsupport::nextMatching(*events, [](const EngineEvent& event) {
    return event.kind() == EngineEvent::Case::accountChanged;
  });
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->as<EngineEvent::AccountChanged>()->summary.status,
            AccountStatus::needsReauth());
  testsupport::pushTaskOf(*fixture.engine, id).wait();
  EXPECT_EQ(fixture.imap->sessionsMade.load(), 1);
  EXPECT_FALSE(fixture.clock->nextDeadline()); // nothing waits to try again
}

// IDLE watches the inbox only: beside it, the poll syncs every folder every pollInterval (on the
// virtual clock), so that what other clients did elsewhere arrives without a refresh.
TEST(EnginePush, WithIdleUpThePollStillSyncsEveryFolderOnItsInterval) {
  EngineFixture fixture;
  fixture.storedAccount("ann");
  fixture.engine->start();
  ASSERT_TRUE(awaitLog(*fixture.imap, "idle", 1));
  ASSERT_TRUE(awaitDeadlineIn(*fixture.clock, 300));
  const std::size_t lists = fixture.imap->count("listFolders");
  const std::size_t sent = fixture.imap->count("select Sent") + fixture.imap->count("status Sent");
  fixture.clock->advance(300);
  ASSERT_TRUE(awaitLog(*fixture.imap, "listFolders", lists + 1));
  EXPECT_TRUE(awaitDeadlineIn(*fixture.clock, 300)) << "the next poll waits its interval again";
  EXPECT_GT(fixture.imap->count("select Sent") + fixture.imap->count("status Sent"), sent)
      << "not only the inbox";
  EXPECT_EQ(fixture.imap->count("idle"), 1u) << "the IDLE connection stays";
}

TEST(EnginePush, WithoutIdleThePollWaitsItsIntervalOrTheTransportBackOff) {
  struct Case {
    int64_t transportFailures;
    double wait;
  };
  for (const Case& c : {Case{0, 300}, Case{3, 300}, Case{4, 300}, Case{5, 900}, Case{9, 900}}) {
    EngineFixture fixture;
    const AccountID id = fixture.storedAccount("ann").id;
    fixture.imap->capabilities = IMAPCapabilities(std::set<std::string>{"IMAP4REV1"});
    fixture.engine->start();
    ASSERT_TRUE(awaitDeadlineIn(*fixture.clock, 300)); // the first poll comes after the interval
    // The poll's wait begins beside the push connection, which may not be closed yet.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fixture.imap->logouts.load() < 1 && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(fixture.imap->count("idle"), 0u);
    EXPECT_EQ(fixture.imap->logouts.load(), 1); // the connection without IDLE was closed
    auto runtime = fixture.engine->core().runtime(id);
    fixture.engine->core().isolated([&](const ActorMutex::Held& held) {
      runtime->transportFailures(held) = c.transportFailures;
    });
    fixture.engine->core().push().startPush(id);
    EXPECT_TRUE(awaitDeadlineIn(*fixture.clock, c.wait)) << c.transportFailures;
  }
}

TEST(EnginePush, APollSyncsTheInbox) {
  EngineFixture fixture;
  fixture.storedAccount("ann");
  fixture.imap->capabilities = IMAPCapabilities(std::set<std::string>{"IMAP4REV1"});
  fixture.engine->start();
  ASSERT_TRUE(awaitDeadlineIn(*fixture.clock, 300));
  EXPECT_EQ(fixture.imap->count("listFolders"), 0u); // start runs no sync of its own
  fixture.clock->advance(300);
  ASSERT_TRUE(awaitLog(*fixture.imap, "listFolders", 1)); // the inbox sync of the poll
  ASSERT_TRUE(awaitDeadlineIn(*fixture.clock, 300));
}

TEST(EnginePush, TenNoticesMakeOneInboxSyncAfterTheLast) {
  EngineFixture fixture;
  fixture.storedAccount("ann");
  fixture.engine->start();
  ASSERT_TRUE(awaitLog(*fixture.imap, "idle", 1));
  // The catch-up sync of the new IDLE cycle runs at once.
  ASSERT_TRUE(awaitLog(*fixture.imap, "listFolders", 1));
  for (int i = 0; i < 10; ++i) {
    fixture.imap->notifyIdlers(IMAPIdleEvent::exists(i + 1));
    ASSERT_TRUE(awaitDeadlineIn(*fixture.clock, 1.0));
    fixture.clock->advance(0.05);
  }
  ASSERT_TRUE(awaitDeadlineIn(*fixture.clock, 1.0 - 0.05));
  EXPECT_EQ(fixture.imap->count("listFolders"), 1u);
  fixture.clock->advance(1.0);
  ASSERT_TRUE(awaitLog(*fixture.imap, "listFolders", 2)); // catch-up, then the debounced sync
}

TEST(EnginePush, ADroppedIdleReconnectsAndSyncsAtOnce) {
  EngineFixture fixture;
  fixture.storedAccount("ann");
  fixture.engine->start();
  ASSERT_TRUE(awaitLog(*fixture.imap, "idle", 1));
  fixture.imap->failIdlers(
      MailError::protocolViolation(ProtocolIssueKind::serverClosed, "server said BYE"));
  ASSERT_TRUE(awaitDeadlineIn(*fixture.clock, 5));
  fixture.clock->advance(5);
  ASSERT_TRUE(awaitLog(*fixture.imap, "idle", 2));
}

TEST(EnginePush, AnIdleThatLastedStartsTheBackOffOver) {
  EngineFixture fixture;
  const AccountID id = fixture.storedAccount("ann").id;
  fixture.engine->start();
  ASSERT_TRUE(awaitLog(*fixture.imap, "idle", 1));
  const MailError lost = MailError::network(NetworkFailureKind::timeout, "command deadline exceeded");
  // Fails the running IDLE and returns how long the loop waited before it idled again: it sleeps
  // its waits in steps of the table's first (5 s), so the clock moves step by step. Each cycle's
  // catch-up sync is over first, so that no wait of its own is taken for the back-off's.
  std::size_t idles = 1;
  const auto stepPending = [&] {
    const std::optional<Date> next = fixture.clock->nextDeadline();
    return next && std::abs(next->timeIntervalSince(fixture.clock->now()) - 5) < 1e-6;
  };
  const auto reconnectWait = [&]() -> double {
    if (!testsupport::accountSettles(*fixture.engine, id)) return -1;
    fixture.imap->failIdlers(lost);
    double waited = 0;
    while (fixture.imap->count("idle") == idles) {
      if (waited > 600 || !awaitDeadlineIn(*fixture.clock, 5)) return -1;
      fixture.clock->advance(5);
      waited += 5;
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // Either the next step's wait or the new connection's IDLE.
      while (fixture.imap->count("idle") == idles && !stepPending()) {
        if (std::chrono::steady_clock::now() > limit) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    ++idles;
    return waited;
  };
  // Connections that fail at once: the waits grow by the table.
  for (double wait : {5.0, 15.0, 60.0}) EXPECT_EQ(reconnectWait(), wait);
  // One that idled for the longest wait (300 s) was sound: the next wait is the first again.
  ASSERT_TRUE(testsupport::accountSettles(*fixture.engine, id));
  fixture.clock->advance(300);
  EXPECT_EQ(reconnectWait(), 5.0);
}

TEST(EngineReachability, TheNetworkGoesAndComesBack) {
  EngineFixture fixture;
  const AccountID ann = fixture.storedAccount("ann").id;
  const AccountID bob = fixture.storedAccount("bob").id;
  AccountConfig disabled = fixture.storedAccount("cid");
  disabled.isEnabled = false;
  fixture.store->saveAccount(disabled);
  fixture.engine->start();
  ASSERT_TRUE(awaitLog(*fixture.imap, "idle", 2));
  // The IDLE cycles' catch-up syncs end first: one cut short by the network going would wait to
  // be tried again on the clock beside the debounce, at the same moment.
  for (const AccountID& id : {ann, bob}) ASSERT_TRUE(testsupport::accountSettles(*fixture.engine, id));
  fixture.engine->core().accounts().setStatus(fixture.engine->core().runtime(bob),
                                              AccountStatus::needsReauth());

  fixture.reachability->set(false);
  auto offline = [&] {
    for (const AccountID& id : {ann, disabled.id}) {
      if (testsupport::statusOf(*fixture.engine, id) != AccountStatus::offline()) return false;
    }
    return !fixture.engine->core().isOnline();
  };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!offline() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(offline());
  EXPECT_EQ(testsupport::statusOf(*fixture.engine, bob), AccountStatus::needsReauth());
  EXPECT_FALSE(testsupport::pushTaskOf(*fixture.engine, ann));

  // Back: nothing happens during the two seconds of debounce.
  const std::size_t idles = fixture.imap->count("idle");
  fixture.reachability->set(true);
  ASSERT_TRUE(awaitDeadlineIn(*fixture.clock, 2.0));
  EXPECT_EQ(testsupport::statusOf(*fixture.engine, ann), AccountStatus::offline());
  fixture.clock->advance(2.0);
  ASSERT_TRUE(awaitLog(*fixture.imap, "idle", idles + 1)); // ann only: bob needs sign-in
  EXPECT_NE(testsupport::statusOf(*fixture.engine, ann), AccountStatus::offline());
  EXPECT_EQ(testsupport::statusOf(*fixture.engine, disabled.id), AccountStatus::offline());
  EXPECT_EQ(testsupport::statusOf(*fixture.engine, bob), AccountStatus::needsReauth());
}

TEST(EngineReachability, ANetworkThatDropsAgainWithinTheDebounceRestartsNothing) {
  EngineFixture fixture;
  const AccountID ann = fixture.storedAccount("ann").id;
  fixture.engine->start();
  ASSERT_TRUE(awaitLog(*fixture.imap, "idle", 1));
  fixture.reachability->set(false);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fixture.engine->core().isOnline() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  fixture.reachability->set(true);
  ASSERT_TRUE(awaitDeadlineIn(*fixture.clock, 2.0));
  fixture.reachability->set(false);
  fixture.clock->advance(2.0);
  // The watcher looks again after the debounce, finds the network gone, and restarts nothing.
  fixture.engine->stop();
  EXPECT_EQ(fixture.imap->count("idle"), 1u);
  EXPECT_EQ(testsupport::statusOf(*fixture.engine, ann), AccountStatus::offline());
}

} // namespace zarodido::engine_push_test
