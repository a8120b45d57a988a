// A change of an account's servers or login name, and what sending makes of a wrong one, against
// Dovecot and the SMTP test server with the engine's clock virtual: sends waiting out their
// back-off after a wrong port go at once when the right one is saved, in the order they were
// sent; a send still trying the old server when the right one is saved goes on the new one at
// once, before a later one; a sync hanging on the old incoming server holds the change neither
// for sends nor for the new server's sync; a wrong login name corrected reconnects with the
// stored password (the account no longer waits for a sign-in, the held send goes); a send that
// stalls holds the next one no longer than its own time-out; and each failed send names where it
// stopped and the server.

#include "support/EngineHarness.h"
#include "support/EngineOutboxFakes.h"
#include "support/EngineOutboxPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace zarodido::server_change_peer {

using testsupport::EngineHarness;
using testsupport::EngineServers;
using testsupport::EventLog;
using testsupport::OutboxPeer;
using testsupport::SMTPServerHarness;
using testsupport::StallingProxy;

/// The position in the server's transcript of the message whose text holds `marker`, if any.
std::optional<std::size_t> deliveredAt(const SMTPServerHarness& smtp, const std::string& marker) {
  const std::vector<std::string> messages = smtp.receivedMessages();
  for (std::size_t i = 0; i < messages.size(); ++i)
    if (messages[i].find(marker) != std::string::npos) return i;
  return std::nullopt;
}

/// A draft to one recipient whose subject and body carry `marker`, stored without an upload.
DraftRecord draft(DefaultMailEngine& engine, MailStore& store, const AccountID& account,
                  const std::string& marker) {
  DraftRecord record = engine.compose(ComposeKind::new_(), account);
  record.message.to.push_back(MailAddress("friend@example.test"));
  record.message.subject = marker;
  record.message.textBody = "Body of " + marker;
  store.saveDraft(record);
  return record;
}

std::optional<OutboxItem> item(MailStore& store, const AccountID& account, const OutboxItemID& id) {
  for (const OutboxItem& each : store.items(account))
    if (each.id == id) return each;
  return std::nullopt;
}

AccountConfig configOf(MailStore& store, const AccountID& account) {
  for (const AccountConfig& config : store.accounts())
    if (config.id == account) return config;
  throw std::runtime_error("no such account");
}

AccountStatus statusOf(DefaultMailEngine& engine, const AccountID& account) {
  return engine.core().accounts().summary(engine.core().runtime(account)).status;
}

/// The detail of a network or TLS error (empty for the other cases).
std::string detailOf(const MailError& error) {
  if (const auto* network = error.as<MailError::Network>()) return network->detail;
  if (const auto* tls = error.as<MailError::TLS>()) return tls->detail;
  return "";
}

/// Waits until `done` holds, looking every 20 ms; false after a minute (a hang guard for a broken
/// engine, not a deadline the work must beat).
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class ServerChangePeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(4); }
  static void TearDownTestSuite() { delete servers_; }
  static EngineServers* servers_;
};

EngineServers* ServerChangePeerTest::servers_ = nullptr;

/// Starts the peer's account on the right servers, then saves `wrong` of them; returns the right
/// ones.
AccountConfig savedWrong(OutboxPeer& peer, const std::function<void(AccountUpdate&)>& wrong) {
  peer.start();
  const AccountConfig right = configOf(*peer.harness.store, peer.account);
  AccountUpdate update = AccountUpdate::of(right);
  wrong(update);
  peer.harness.engine->updateAccount(peer.account, update);
  return right;
}

TEST_F(ServerChangePeerTest, SendsWaitingAfterAWrongPortGoAtOnceInTheirOrderWhenTheRightOneIsSaved) {
  OutboxPeer peer(*servers_, "u1");
  const uint16_t closed = testsupport::freeLoopbackPort(); // nothing listens there
  const AccountConfig right = savedWrong(peer, [&](AccountUpdate& update) { update.smtp.port = closed; });
  DefaultMailEngine& engine = *peer.harness.engine;
  MailStore& store = *peer.harness.store;

  // The first message fails at the wrong port four times; its back-off has grown to minutes.
  EventLog events(engine);
  const DraftRecord first = draft(engine, store, peer.account, "Waiting first u1");
  const OutboxItemID firstID = engine.send(first.id, 0);
  engine.core().outbox().drainOutbox(peer.account, std::nullopt);
  for (int attempt = 2; attempt <= 4; ++attempt) {
    const auto waiting = item(store, peer.account, firstID);
    ASSERT_TRUE(waiting && waiting->state == OutboxState::queued);
    peer.harness.clock->advance(waiting->notBefore.timeIntervalSince(peer.harness.clock->now()));
    engine.core().outbox().drainOutbox(peer.account, std::nullopt);
  }
  const auto failures = events.of<SendResult>();
  ASSERT_EQ(failures.size(), 4u);
  const auto* failed = failures.back().outcome.as<SendResult::Outcome::Failed>();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->willRetry);
  EXPECT_EQ(failed->error, MailError::network(NetworkFailureKind::connectionRefused,
                                              "Couldn't connect to 127.0.0.1 port " +
                                                  std::to_string(closed)));
  // A later message fails once: it would be due again long before the first.
  const DraftRecord second = draft(engine, store, peer.account, "Waiting second u1");
  const OutboxItemID secondID = engine.send(second.id, 0);
  engine.core().outbox().drainOutbox(peer.account, std::nullopt);
  ASSERT_LT(item(store, peer.account, secondID)->notBefore, item(store, peer.account, firstID)->notBefore);
  EXPECT_GT(item(store, peer.account, firstID)->notBefore.timeIntervalSince(peer.harness.clock->now()), 60);

  // The right port saved: both go without the clock moving, the first one first.
  engine.updateAccount(peer.account, AccountUpdate::of(right));
  engine.core().outbox().drainOutbox(peer.account, std::nullopt);
  const auto firstAt = deliveredAt(servers_->smtp(), "Waiting first u1");
  const auto secondAt = deliveredAt(servers_->smtp(), "Waiting second u1");
  ASSERT_TRUE(firstAt) << "the waiting message goes when the fixed server is saved";
  ASSERT_TRUE(secondAt);
  EXPECT_LT(*firstAt, *secondAt) << "in the order the user sent them";
  EXPECT_TRUE(store.items(peer.account).empty());
}

TEST_F(ServerChangePeerTest, AWrongLoginNameCorrectedReconnectsWithTheStoredPassword) {
  OutboxPeer peer(*servers_, "u2");
  const AccountConfig right = savedWrong(peer, [](AccountUpdate& update) { update.username = "nobody"; });
  DefaultMailEngine& engine = *peer.harness.engine;
  MailStore& store = *peer.harness.store;
  EXPECT_THROW(engine.core().sync().syncAndWait(peer.account, SyncScope::allFolders()), MailError);
  ASSERT_EQ(statusOf(engine, peer.account).kind(), AccountStatus::Case::needsReauth)
      << "the servers refuse the login name";
  const DraftRecord waiting = draft(engine, store, peer.account, "Held by the login u2");
  engine.send(waiting.id, 0);
  engine.core().outbox().drainOutbox(peer.account, std::nullopt);
  EXPECT_FALSE(deliveredAt(servers_->smtp(), "Held by the login u2"));

  // The right login name, no password typed: the stored one signs in again at once.
  const auto password = peer.harness.credentialStore->credentials(peer.account);
  engine.updateAccount(peer.account, AccountUpdate::of(right));
  EXPECT_NE(statusOf(engine, peer.account).kind(), AccountStatus::Case::needsReauth);
  engine.core().outbox().drainOutbox(peer.account, std::nullopt);
  EXPECT_TRUE(deliveredAt(servers_->smtp(), "Held by the login u2")) << "the held send went";
  EXPECT_NO_THROW(engine.core().sync().syncAndWait(peer.account, SyncScope::allFolders()));
  EXPECT_EQ(statusOf(engine, peer.account).kind(), AccountStatus::Case::idle);
  EXPECT_EQ(peer.harness.credentialStore->credentials(peer.account), password);
}

/// One engine whose account sends through `smtp` at `smtpEndpoint`; its incoming server is a port
/// where nothing listens (no push or sync traffic). Time-outs are short and real.
struct SendingEngine {
  SendingEngine(EngineServers& servers, const std::string& user, ServerEndpoint smtpEndpoint,
                ConnectionTimeouts timeouts = ConnectionTimeouts{5, 0.2, 1500, 0.2, 5})
      : harness(servers, EngineTuning(), timeouts, true, true) {
    AddAccountRequest request = servers.request(user);
    request.imap.port = testsupport::freeLoopbackPort();
    request.smtp = smtpEndpoint;
    const AccountConfig stored = AccountsUnit::accountConfig(request, AccountID::generate(), Date::now());
    harness.store->saveAccount(stored);
    harness.credentialStore->setCredentials(request.credentials, stored.id);
    harness.engine->start();
    account = stored.id;
  }
  EngineHarness harness;
  AccountID account;
};

TEST_F(ServerChangePeerTest, ASendThatStallsHoldsTheNextOneNoLongerThanItsOwnTimeOut) {
  nlohmann::json config = servers_->smtpConfig();
  config["silent_auth_times"] = 1;
  SMTPServerHarness smtp(config);
  SendingEngine sending(*servers_, "u3", ServerEndpoint{"127.0.0.1", smtp.port(), TransportSecurity::startTLS});
  DefaultMailEngine& engine = *sending.harness.engine;
  const DraftRecord stalled = draft(engine, *sending.harness.store, sending.account, "Stalls u3");
  const DraftRecord next = draft(engine, *sending.harness.store, sending.account, "Goes next u3");
  const OutboxItemID stalledID = engine.send(stalled.id, 0);
  sending.harness.clock->advance(1); // the next one is sent a moment later
  engine.send(next.id, 0);
  // One pass, the clock still: the first stalls at sign-in until its time-out, the second goes.
  engine.core().outbox().drainOutbox(sending.account, std::nullopt);
  EXPECT_TRUE(deliveredAt(smtp, "Goes next u3"));
  EXPECT_FALSE(deliveredAt(smtp, "Stalls u3"));
  const auto left = item(*sending.harness.store, sending.account, stalledID);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->state, OutboxState::queued) << "retried later";
  ASSERT_TRUE(left->lastError);
  EXPECT_EQ(detailOf(*left->lastError), "The server stopped answering after sign-in");
}

TEST_F(ServerChangePeerTest, EachFailedSendNamesTheStepAndTheServer) {
  const uint16_t closed = testsupport::freeLoopbackPort();
  const auto otherName = servers_->issue("elsewhere", "DNS:mail.elsewhere.test");
  const nlohmann::json otherCertificate = {{"cert", otherName.certificate.string()}, {"key", otherName.key.string()}};
  struct Case {
    std::string name;
    nlohmann::json script;
    bool serverRuns;
    std::string host;
    TransportSecurity security;
    MailError::Case errorCase;
    std::string detail; // "<port>" stands for the server's port
    bool willRetry;
  } cases[] = {
      {"nothing listens on the port", {}, false, "127.0.0.1", TransportSecurity::startTLS, MailError::Case::network,
       "Couldn't connect to 127.0.0.1 port <port>", true},
      {"the server's name is not found", {}, false, "no-such-host.invalid", TransportSecurity::startTLS,
       MailError::Case::network, "Couldn't connect to no-such-host.invalid port <port>", true},
      {"the server is silent after AUTH", {{"silent_after_auth", true}}, true, "127.0.0.1",
       TransportSecurity::startTLS, MailError::Case::network, "The server stopped answering after sign-in", true},
      {"STARTTLS set, the server speaks TLS from the first byte", {{"implicit_tls", true}}, true, "127.0.0.1",
       TransportSecurity::startTLS, MailError::Case::network,
       "The server's security doesn't match the setting (SSL/TLS or STARTTLS)", true},
      {"SSL/TLS set, the server starts in plain text", {}, true, "127.0.0.1", TransportSecurity::implicitTLS,
       MailError::Case::tls, "The server's security doesn't match the setting (SSL/TLS or STARTTLS)", false},
      // Greeted in the set security: the setting is right, whatever the server does next.
      {"the server closes the connection at EHLO", {{"drop_after_ehlo", true}}, true, "127.0.0.1",
       TransportSecurity::startTLS, MailError::Case::network, "The server stopped answering before sign-in", true},
      {"the server is silent after EHLO", {{"silent_after_ehlo", true}}, true, "127.0.0.1",
       TransportSecurity::startTLS, MailError::Case::network, "The server stopped answering before sign-in", true},
      {"the server's certificate is for another name", {{"tls", otherCertificate}}, true, "127.0.0.1",
       TransportSecurity::startTLS, MailError::Case::tls,
       "Couldn't verify the security certificate of 127.0.0.1: certificate does not match host", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json config = servers_->smtpConfig();
    for (const auto& [key, value] : c.script.items()) config[key] = value;
    std::optional<SMTPServerHarness> smtp;
    if (c.serverRuns) smtp.emplace(config);
    const uint16_t port = smtp ? smtp->port() : closed;
    SendingEngine sending(*servers_, "u4", ServerEndpoint{c.host, port, c.security});
    DefaultMailEngine& engine = *sending.harness.engine;
    EventLog events(engine);
    const DraftRecord message = draft(engine, *sending.harness.store, sending.account, "Named " + std::to_string(n++));
    engine.send(message.id, 0);
    engine.core().outbox().drainOutbox(sending.account, std::nullopt);
    const auto results = events.of<SendResult>();
    ASSERT_EQ(results.size(), 1u);
    const auto* failed = results[0].outcome.as<SendResult::Outcome::Failed>();
    ASSERT_TRUE(failed);
    std::string detail = c.detail;
    if (auto at = detail.find("<port>"); at != std::string::npos) detail.replace(at, 6, std::to_string(port));
    EXPECT_EQ(failed->error.errorCase(), c.errorCase) << failed->error;
    EXPECT_EQ(detailOf(failed->error), detail) << failed->error;
    EXPECT_EQ(failed->willRetry, c.willRetry);
  }
}

TEST_F(ServerChangePeerTest, ASendStillTryingTheOldServerWhenTheRightOneIsSavedGoesOnItAtOnceAndFirst) {
  // The old server takes the connection and never greets (a wrong security setting does that for
  // a minute); the right one is saved meanwhile.
  auto old = std::make_unique<StallingProxy>(servers_->smtp().port());
  old->freeze(true);
  SendingEngine sending(*servers_, "u1", ServerEndpoint{"127.0.0.1", old->port(), TransportSecurity::startTLS},
                        ConnectionTimeouts{120, 120, 1500, 120, 120});
  DefaultMailEngine& engine = *sending.harness.engine;
  MailStore& store = *sending.harness.store;
  const DraftRecord first = draft(engine, store, sending.account, "Tried on the old server u1");
  engine.send(first.id, 0);
  std::thread draining([&] { engine.core().outbox().drainOutbox(sending.account, std::nullopt); });
  const bool reached = eventually([&] { return old->accepted() > 0; });
  if (!reached) old.reset();
  if (!reached) draining.join();
  ASSERT_TRUE(reached) << "the send reached the old server";
  AccountUpdate fixed = AccountUpdate::of(configOf(store, sending.account));
  fixed.smtp = servers_->smtpEndpoint();
  engine.updateAccount(sending.account, fixed);
  const DraftRecord later = draft(engine, store, sending.account, "Sent after the fix u1");
  sending.harness.clock->advance(1);
  engine.send(later.id, 0);
  // The old attempt ends (the old server goes away): the message goes on the new server without
  // the clock moving, before the later one.
  old.reset();
  draining.join();
  engine.core().outbox().drainOutbox(sending.account, std::nullopt);
  const auto firstAt = deliveredAt(servers_->smtp(), "Tried on the old server u1");
  const auto laterAt = deliveredAt(servers_->smtp(), "Sent after the fix u1");
  ASSERT_TRUE(firstAt) << "not left to a back-off on the old server's failure";
  ASSERT_TRUE(laterAt);
  EXPECT_LT(*firstAt, *laterAt);
  EXPECT_TRUE(store.items(sending.account).empty());
}

TEST_F(ServerChangePeerTest, ASyncHangingOnTheOldIncomingServerHoldsTheChangeNeitherForSendsNorForTheNewServer) {
  auto oldIMAP = std::make_unique<StallingProxy>(servers_->dovecot().implicitTLSPort());
  oldIMAP->freeze(true);
  EngineHarness harness(*servers_, EngineTuning(), ConnectionTimeouts{120, 120, 1500, 120, 120}, true, true);
  AddAccountRequest request = servers_->request("u3");
  request.imap = ServerEndpoint{"127.0.0.1", oldIMAP->port(), TransportSecurity::implicitTLS};
  request.smtp.port = testsupport::freeLoopbackPort(); // nothing listens there
  const AccountConfig stored = AccountsUnit::accountConfig(request, AccountID::generate(), Date::now());
  harness.store->saveAccount(stored);
  harness.credentialStore->setCredentials(request.credentials, stored.id);
  harness.engine->start();
  DefaultMailEngine& engine = *harness.engine;
  const DraftRecord waiting = draft(engine, *harness.store, stored.id, "Behind a hanging sync u3");
  engine.send(waiting.id, 0);
  engine.core().outbox().drainOutbox(stored.id, std::nullopt);
  ASSERT_FALSE(deliveredAt(servers_->smtp(), "Behind a hanging sync u3"));
  std::thread syncing([&] {
    try {
      engine.core().sync().syncAndWait(stored.id, SyncScope::allFolders());
    } catch (const MailError&) {
      // ended by the change
    }
  });
  // Two connections hang there: the push loop's and the sync's (which holds the sync lane).
  const bool reached = eventually([&] { return oldIMAP->accepted() >= 2; });
  if (!reached) oldIMAP.reset();
  if (!reached) engine.stop();
  if (!reached) syncing.join();
  ASSERT_TRUE(reached) << "the sync reached the old server";

  // Both servers corrected while the old incoming one still hangs.
  std::atomic<bool> saved{false};
  std::thread saving([&] {
    AccountUpdate fixed = AccountUpdate::of(stored);
    fixed.imap = servers_->imapEndpoint();
    fixed.smtp = servers_->smtpEndpoint();
    engine.updateAccount(stored.id, fixed);
    saved = true;
  });
  EXPECT_TRUE(eventually([&] { return deliveredAt(servers_->smtp(), "Behind a hanging sync u3").has_value(); }))
      << "the waiting send goes at once";
  EXPECT_TRUE(eventually([&] { return !engine.folders(stored.id).empty(); })) << "the new incoming server synced";
  EXPECT_TRUE(saved);
  oldIMAP.reset(); // whatever still hangs there ends
  saving.join();
  engine.stop(); // a sync still retrying on the virtual clock ends too
  syncing.join();
}

} // namespace zarodido::server_change_peer
