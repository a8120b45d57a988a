// The IMAP lanes against a scripted server (fault injection): which failures cost the pooled
// session, the one forced token refresh of a refused OAuth login, stale sessions, the order of
// bodies on one lane, cancellation while queued, and the lane after the engine stopped.

#include "support/EngineErrors.h"
#include "support/EngineFakes.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>

namespace zarodido::engine_sessions_test {

using testsupport::EngineFixture;
using testsupport::Signal;
using testsupport::thrownBy;

// One row pairs the error that a lane body throws with whether the lane's pooled session must
// outlive it.
struct ErrorCase {
  const char* name;
  MailError error;
  bool keepsSession;
};

// The rows split on whether the connection is still usable. A refusal, a missing message or a
// local storage failure leaves the protocol stream in step, so the session stays. After garbled or
// oversized data, a lost connection or a cancel, the next reply could belong to an earlier
// command, so the session goes.
TEST(EngineSessions, WhichBodyFailuresDropTheLanesSession) {
  const std::vector<ErrorCase> cases = {
      {"storage", MailError::storage(StorageFailureKind::notFound, "x"), true},
      {"capability", MailError::unsupportedCapability("MOVE"), true},
      {"rejected", MailError::protocolViolation(ProtocolIssueKind::commandRejected, "x"), true},
      {"missingData", MailError::protocolViolation(ProtocolIssueKind::missingRequiredData, "x"),
       true},
      {"gone", MailError::protocolViolation(ProtocolIssueKind::messageGone, "x"), true},
      {"badInput", MailError::protocolViolation(ProtocolIssueKind::invalidInput, "x"), true},
      {"garbled", MailError::protocolViolation(ProtocolIssueKind::malformedResponse, "x"), false},
      {"unexpected", MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse, "x"),
       false},
      {"tooLarge", MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, "x"), false},
      {"closed", MailError::protocolViolation(ProtocolIssueKind::serverClosed, "x"), false},
      {"network", MailError::network(NetworkFailureKind::connectionLost, "x"), false},
      {"tls", MailError::tls(TLSFailureKind::handshakeFailed, "x"), false},
      {"auth", MailError::auth(false, "x"), false},
      {"rateLimited", MailError::rateLimited(30), false},
      {"cancelled", MailError::cancelled(), false},
      {"offline", MailError::offline(), false},
  };
  for (const ErrorCase& c : cases) {
    // A fresh fixture for each row keeps a session dropped in one row out of the counts of the
    // next.
    EngineFixture fixture;
    const AccountID id = fixture.storedAccount("ann").id;
    fixture.startWithoutPush();
    // This call fills the fetch lane, so the body below fails on a pooled session and not on one
    // opened for it.
    fixture.engine->core().withIMAP(id, IMAPLane::fetch,
                                    [](IMAPSession&, const IMAPCapabilities&) {});
    // The body's error has to reach the caller unchanged, whether or not the session is kept.
    EXPECT_EQ(thrownBy([&] {
                fixture.engine->core().withIMAP(
                    id, IMAPLane::fetch,
                    [&](IMAPSession&, const IMAPCapabilities&) { throw c.error; });
              }),
              c.error)
        << c.name;
    // The count is taken after the failure, so the difference shows what the next call found. For
    // "storage" it finds the pooled session and makes none (0); for "network" the lane is empty
    // and it makes one (1).
    const int before = fixture.imap->sessionsMade;
    fixture.engine->core().withIMAP(id, IMAPLane::fetch,
                                    [](IMAPSession&, const IMAPCapabilities&) {});
    EXPECT_EQ(fixture.imap->sessionsMade - before, c.keepsSession ? 0 : 1) << c.name;
  }
}

// Both rows expect two logins: the first with the stored token, the second with the token from the
// forced refresh. They differ in whether the second login is accepted.
TEST(EngineSessions, ARefusedOAuthTokenGetsExactlyOneForcedRefresh) {
  struct Case {
    const char* name;
    bool refreshedAccepted;
    int authentications;
    bool succeeds;
  };
  for (const Case& c : {Case{"acceptedAfterRefresh", true, 2, true},
                        Case{"refusedAgain", false, 2, false}}) {
    EngineFixture fixture;
    const AccountID id = fixture.storedAccount("ann", ProviderAuth::oauth).id;
    // The two credentials differ only in the access token, which is how the authenticator below
    // tells the attempts apart.
    fixture.provider->stored = Credentials::oauth("old-token", "refresh", Date(0));
    fixture.provider->refreshed = Credentials::oauth("new-token", "refresh", Date(0));
    std::atomic<int> attempts{0};
    fixture.imap->setAuthenticator([&](const std::string&, const Credentials& credentials) {
      ++attempts;
      const auto* oauth = credentials.as<Credentials::OAuth>();
      // "old-token" is refused in both rows. "new-token" passes in the first row and is refused in
      // the second, so there the second refusal is what the caller sees.
      if (oauth->accessToken != "new-token" || !c.refreshedAccepted)
        throw MailError::auth(true, "token refused");
    });
    fixture.startWithoutPush();
    auto body = [&] {
      fixture.engine->core().withIMAP(id, IMAPLane::sync,
                                      [](IMAPSession&, const IMAPCapabilities&) {});
    };
    if (c.succeeds) {
      EXPECT_NO_THROW(body()) << c.name;
    } else {
      EXPECT_EQ(thrownBy(body), MailError::auth(true, "token refused")) << c.name;
    }
    EXPECT_EQ(attempts.load(), c.authentications) << c.name;
    // One forced call even when the new token is refused too: a second refusal ends the attempt,
    // so a revoked account cannot loop between refresh and login.
    EXPECT_EQ(fixture.provider->forcedCalls.load(), 1) << c.name;
  }
}

// Neither a password account nor credentials handed in by the caller may trigger the forced
// refresh, because a new token from the provider would not be the secret that was refused.
TEST(EngineSessions, PasswordsAndSuppliedCredentialsAreNeverRetried) {
  EngineFixture fixture;
  const AccountConfig password = fixture.storedAccount("ann");
  std::atomic<int> attempts{0};
  fixture.imap->setAuthenticator([&](const std::string&, const Credentials&) {
    ++attempts;
    // The error carries the same true flag as in the OAuth test above, so the missing retry comes
    // from the kind of login and not from the error.
    throw MailError::auth(true, "refused");
  });
  fixture.startWithoutPush();
  EXPECT_EQ(thrownBy([&] {
              fixture.engine->core().withIMAP(password.id, IMAPLane::sync,
                                       [](IMAPSession&, const IMAPCapabilities&) {});
            }).errorCase(),
            MailError::Case::auth);
  EXPECT_EQ(attempts.load(), 1);
  // A copy of the stored account switched to OAuth. Its token is passed straight to openIMAP, so
  // the account kind alone must not cause a refresh.
  AccountConfig oauth = password;
  oauth.authKind = ProviderAuth::oauth;
  EXPECT_THROW(
      fixture.engine->core().openIMAP(oauth, Credentials::oauth("typed", std::nullopt, Date(0))),
      MailError);
  // The counter runs on from the password login: one attempt there and one here.
  EXPECT_EQ(attempts.load(), 2);
  EXPECT_EQ(fixture.provider->forcedCalls.load(), 0);
  // Every failed open was logged out: no session is handed out half-open.
  EXPECT_EQ(fixture.imap->logouts.load(), fixture.imap->sessionsMade.load());
}

TEST(EngineSessions, FailedCapabilityQueryFallsBackToTheGreeting) {
  EngineFixture fixture;
  const AccountConfig config = fixture.storedAccount("ann");
  // The hook fails the capability query alone; login and the other operations go through, so
  // openIMAP must still succeed.
  fixture.imap->setHook([](const std::string& operation) {
    if (operation == "capabilities")
      throw MailError::protocolViolation(ProtocolIssueKind::commandRejected, "no");
  });
  const EngineCore::OpenedSession opened = fixture.engine->core().openIMAP(config, std::nullopt);
  EXPECT_EQ(opened.capabilities, fixture.imap->greetingCapabilities);
  // openIMAP was called directly and not through a lane, so the test logs the session out itself.
  opened.session->logout();
}

TEST(EngineSessions, AStaleSessionIsLoggedOutAndReplaced) {
  // Each of these states means the pooled session can no longer run commands for the account,
  // "connected" included, because it is not logged in.
  for (IMAPSessionState stale : {IMAPSessionState::connected, IMAPSessionState::loggedOut,
                                 IMAPSessionState::disconnected}) {
    EngineFixture fixture;
    const AccountID id = fixture.storedAccount("ann").id;
    fixture.startWithoutPush();
    IMAPSession* first = nullptr;
    fixture.engine->core().withIMAP(
        id, IMAPLane::sync,
        [&](IMAPSession& session, const IMAPCapabilities&) { first = &session; });
    // The state changes between two calls, as when a server drops an idle connection, so the lane
    // can notice it only when it next takes the session.
    static_cast<testsupport::FakeIMAPSession*>(first)->forceState(stale);
    IMAPSession* second = nullptr;
    fixture.engine->core().withIMAP(
        id, IMAPLane::sync,
        [&](IMAPSession& session, const IMAPCapabilities&) { second = &session; });
    EXPECT_NE(first, second);
    EXPECT_EQ(fixture.imap->sessionsMade.load(), 2);
    // The one logout belongs to the stale session, which gets it even when already disconnected.
    // The replacement stays pooled and is not logged out.
    EXPECT_EQ(fixture.imap->logouts.load(), 1);
  }
}

// The expected order 0, 1, 2 proves two things at once: the fetch body finishes while the sync
// lane is held, and the second sync body waits for the first.
TEST(EngineSessions, OneLaneRunsBodiesInCallOrderWhileTheOtherLaneRuns) {
  EngineFixture fixture;
  const AccountID id = fixture.storedAccount("ann").id;
  fixture.startWithoutPush();
  Signal release;
  // Counted down inside the first body, so waiting on it guarantees that the sync lane is taken
  // before the second call starts.
  std::latch holding(1);
  std::mutex orderMutex;
  std::vector<int> order;
  auto first = std::async(std::launch::async, [&] {
    fixture.engine->core().withIMAP(id, IMAPLane::sync, [&](IMAPSession&, const IMAPCapabilities&) {
      holding.count_down();
      release.wait();
      // Bodies of different lanes run on different threads, so the shared vector needs its own
      // lock.
      std::lock_guard lock(orderMutex);
      order.push_back(1);
    });
  });
  holding.wait();
  auto second = std::async(std::launch::async, [&] {
    fixture.engine->core().withIMAP(id, IMAPLane::sync, [&](IMAPSession&, const IMAPCapabilities&) {
      std::lock_guard lock(orderMutex);
      order.push_back(2);
    });
  });
  // The fetch lane is free while the sync lane is held.
  fixture.engine->core().withIMAP(id, IMAPLane::fetch, [&](IMAPSession&, const IMAPCapabilities&) {
    std::lock_guard lock(orderMutex);
    order.push_back(0);
  });
  // Opened only after the fetch body has returned. If the two lanes shared a gate, the fetch call
  // above would block and this line would not be reached.
  release.open();
  first.get();
  second.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(EngineSessions, ACallerCancelledWhileQueuedLeavesTheLaneFree) {
  EngineFixture fixture;
  const AccountID id = fixture.storedAccount("ann").id;
  fixture.startWithoutPush();
  Signal release;
  std::latch holding(1);
  auto holder = std::async(std::launch::async, [&] {
    fixture.engine->core().withIMAP(id, IMAPLane::sync, [&](IMAPSession&, const IMAPCapabilities&) {
      holding.count_down();
      release.wait();
    });
  });
  holding.wait();
  std::atomic<bool> ran{false};
  TaskHandle queued = TaskHandle::spawnDetached([&] {
    fixture.engine->core().withIMAP(id, IMAPLane::sync,
                             [&](IMAPSession&, const IMAPCapabilities&) { ran = true; });
  });
  // The cancel may arrive before the task reaches the lane or while it waits there; both must end
  // as cancelled without running the body.
  queued.cancel();
  // The wait comes before the release on purpose. The holder still has the lane, so the task can
  // end only through its cancellation.
  queued.wait();
  EXPECT_EQ(MailError::wrapping(queued.error()), MailError::cancelled());
  release.open();
  holder.get();
  EXPECT_FALSE(ran);
  // A place in the queue left behind by the cancelled caller would block this call.
  EXPECT_NO_THROW(fixture.engine->core().withIMAP(id, IMAPLane::sync,
                                                  [](IMAPSession&, const IMAPCapabilities&) {}));
}

TEST(EngineSessions, UnknownAccountsAndTheLaneAfterStop) {
  EngineFixture fixture;
  const AccountID id = fixture.storedAccount("ann").id;
  EXPECT_EQ(thrownBy([&] {
              fixture.engine->core().withIMAP(AccountID("nobody"), IMAPLane::sync,
                                       [](IMAPSession&, const IMAPCapabilities&) {});
            }),
            MailError::storage(StorageFailureKind::notFound, "unknown account"));
  // The account is looked up before any connection is made, so an unknown id costs no session.
  EXPECT_EQ(fixture.imap->sessionsMade.load(), 0);
  fixture.startWithoutPush();
  fixture.engine->stop();
  // After the stop a call still works, and its session is logged out at the end.
  EXPECT_EQ(fixture.engine->core().withIMAP(id, IMAPLane::fetch,
                                     [](IMAPSession&, const IMAPCapabilities&) { return 42; }),
            42);
  // Equal counts mean that no session stays in a lane once the engine has stopped.
  EXPECT_EQ(fixture.imap->logouts.load(), fixture.imap->sessionsMade.load());
}

TEST(EngineSessions, DroppingSessionsTakesBothGatesAndLogsBothOut) {
  EngineFixture fixture;
  const AccountID id = fixture.storedAccount("ann").id;
  fixture.startWithoutPush();
  // Dropping must cope with empty lanes and not log out something that was never opened.
  fixture.engine->core().dropSessions(
      fixture.engine->core().runtime(id)); // nothing open: nothing to do
  EXPECT_EQ(fixture.imap->logouts.load(), 0);
  fixture.engine->core().withIMAP(id, IMAPLane::sync, [](IMAPSession&, const IMAPCapabilities&) {});
  fixture.engine->core().withIMAP(id, IMAPLane::fetch,
                                  [](IMAPSession&, const IMAPCapabilities&) {});
  fixture.engine->core().dropSessions(fixture.engine->core().runtime(id));
  EXPECT_EQ(fixture.imap->logouts.load(), 2);
  fixture.engine->core().withIMAP(id, IMAPLane::sync, [](IMAPSession&, const IMAPCapabilities&) {});
  // Two sessions from before the drop plus one for the sync lane. The fetch lane is not reopened
  // until somebody uses it.
  EXPECT_EQ(fixture.imap->sessionsMade.load(), 3);
}

} // namespace zarodido::engine_sessions_test
