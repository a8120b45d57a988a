// Stopping the engine and removing an account while work runs: a sync and a body fetch blocked on
// a server that stopped answering, and an IDLE waiting on a live one. The session time-outs are
// set far beyond the test's run, so only the engine's own cancellation can end those waits: a
// stop that waited for the server would hang the test. Afterwards no engine thread is left.

#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <future>

namespace zarodido::engine_shutdown_peer {

using testsupport::EngineHarness;
using testsupport::EngineServers;
using testsupport::StallingProxy;
using testsupport::nextMatching;
using testsupport::plainMessage;

// Time-outs no test waits for: connect 600 s, read 600 s, commands 600 s.
const ConnectionTimeouts patient{600, 600, 1500, 600, 600};

class EngineShutdownPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Polling servers keep the push task off the network between polls, so that every
    // connection through the proxy belongs to a lane.
    polling_ = new EngineServers(4, testsupport::DovecotHarness::hidingCapabilities({"IDLE"}));
    idling_ = new EngineServers(4);
    (void)TimerThread::shared(); // a process-wide thread that outlives every engine
  }
  static void TearDownTestSuite() {
    delete polling_;
    delete idling_;
  }

  // An account whose IMAP traffic goes through proxy, synced once, with two messages of which
  // the first has its body fetched (so the fetch lane holds a session).
  static std::pair<AccountID, std::vector<MessageID>> stalledAccount(EngineHarness& harness,
                                                                     StallingProxy& proxy,
                                                                     const std::string& user) {
    polling_->deliver(user, plainMessage("First", user + "-1@example.test"));
    polling_->deliver(user, plainMessage("Second", user + "-2@example.test"));
    AddAccountRequest request = polling_->request(user);
    request.imap.port = proxy.port();
    auto events = harness.engine->events();
    const AccountID id = harness.engine->addAccount(request).config.id;
    EXPECT_TRUE(nextMatching(*events, [](const EngineEvent& event) {
      const auto* changed = event.as<EngineEvent::AccountChanged>();
      return changed && changed->summary.lastSyncedAt.has_value();
    }));
    std::vector<MessageID> ids;
    for (const MessageListRow& row :
         harness.engine->messages(testsupport::accountQuery(id, 10)).rows)
      ids.push_back(row.id);
    EXPECT_EQ(ids.size(), 2u);
    harness.engine->message(ids.at(0), BodyFetchPolicy::ifMissing);
    return {id, ids};
  }

  // Freezes the proxy, then starts a sync and a body fetch and waits until both have sent their
  // first command into the silence.
  static std::pair<std::shared_ptr<Channel<SyncProgress>>, std::future<MailError>>
  blockedWork(EngineHarness& harness, StallingProxy& proxy, const AccountID& id,
              const MessageID& unfetched) {
    proxy.freeze(true);
    const std::size_t lists = harness.trace->count("LIST");
    // The fetch lane keeps the inbox open from the first body: the second goes straight to it.
    const std::size_t bodies = harness.trace->count("(BODY.PEEK[])");
    auto progress = harness.engine->sync(id, SyncScope::allFolders());
    std::future<MailError> fetch = std::async(std::launch::async, [&harness, unfetched] {
      try {
        harness.engine->message(unfetched, BodyFetchPolicy::ifMissing);
      } catch (const MailError& error) {
        return error;
      }
      return MailError::network(NetworkFailureKind::other, "the fetch was not stopped");
    });
    EXPECT_TRUE(harness.trace->waitFor("LIST", lists + 1));
    EXPECT_TRUE(harness.trace->waitFor("(BODY.PEEK[])", bodies + 1));
    return {progress, std::move(fetch)};
  }

  static MailError endOf(Channel<SyncProgress>& progress) {
    try {
      while (progress.next()) {
      }
    } catch (const MailError& error) {
      return error;
    }
    return MailError::network(NetworkFailureKind::other, "the sync finished");
  }

  static EngineServers* polling_;
  static EngineServers* idling_;
};

EngineServers* EngineShutdownPeerTest::polling_ = nullptr;
EngineServers* EngineShutdownPeerTest::idling_ = nullptr;

TEST_F(EngineShutdownPeerTest, StopEndsASyncAndABodyFetchStuckOnASilentServer) {
  StallingProxy proxy(polling_->dovecot().implicitTLSPort());
  const std::size_t baseline = testsupport::processThreadCount();
  {
    EngineHarness harness(*polling_, testsupport::noBackgroundBodies(), patient);
    harness.engine->start();
    auto [id, ids] = stalledAccount(harness, proxy, "u1");
    auto [progress, fetch] = blockedWork(harness, proxy, id, ids.at(1));

    harness.engine->stop();
    EXPECT_EQ(fetch.get(), MailError::cancelled());
    EXPECT_EQ(endOf(*progress), MailError::cancelled());
    // Stopped for good: new syncs are refused, reads from the store still work.
    EXPECT_EQ(endOf(*harness.engine->sync(id, SyncScope::allFolders())), MailError::cancelled());
    EXPECT_TRUE(harness.engine->message(ids.at(0), BodyFetchPolicy::cachedOnly).body);
    // start again picks up from there.
    proxy.freeze(false);
    harness.engine->start();
    EXPECT_EQ(harness.engine->core().accountOrder(), std::vector<AccountID>{id});
    harness.engine->core().sync().syncAndWait(id, SyncScope::inboxOnly());
  }
  EXPECT_TRUE(testsupport::settlesToThreadCount(baseline));
}

TEST_F(EngineShutdownPeerTest, RemovalEndsTheAccountsStuckWork) {
  StallingProxy proxy(polling_->dovecot().implicitTLSPort());
  const std::size_t baseline = testsupport::processThreadCount();
  {
    EngineHarness harness(*polling_, testsupport::noBackgroundBodies(), patient);
    harness.engine->start();
    auto [id, ids] = stalledAccount(harness, proxy, "u2");
    auto [progress, fetch] = blockedWork(harness, proxy, id, ids.at(1));

    harness.engine->removeAccount(id);
    EXPECT_EQ(fetch.get(), MailError::cancelled());
    EXPECT_EQ(endOf(*progress), MailError::cancelled());
    EXPECT_TRUE(harness.store->accounts().empty());
    EXPECT_TRUE(harness.engine->core().accountOrder().empty());
  }
  EXPECT_TRUE(testsupport::settlesToThreadCount(baseline));
}

TEST_F(EngineShutdownPeerTest, StopAndRemovalWhileIdling) {
  const std::size_t baseline = testsupport::processThreadCount();
  {
    EngineHarness harness(*idling_, EngineTuning(), patient);
    harness.engine->start();
    const AccountID first = harness.engine->addAccount(idling_->request("u1")).config.id;
    const AccountID second = harness.engine->addAccount(idling_->request("u2")).config.id;
    ASSERT_TRUE(harness.trace->waitFor("IDLE", 2));
    harness.engine->removeAccount(first);
    EXPECT_EQ(harness.engine->core().accountOrder(), std::vector<AccountID>{second});
    harness.engine->stop();
    harness.engine->stop(); // a second stop does nothing
  }
  EXPECT_TRUE(testsupport::settlesToThreadCount(baseline));
}

} // namespace zarodido::engine_shutdown_peer
