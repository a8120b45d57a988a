// Drafts and sending against Dovecot and the SMTP test server, with the engine's clock virtual: a
// draft's one server copy replaced by each save and removed on discard; a send undone inside its
// window reaches no server; after the window one delivery and one Sent copy whose UID the local
// row takes; the SMTP server's refusals (421, 451, 452 over quota, 535, 554, a refused recipient)
// as the engine classifies them; a Sent copy refused by a full mailbox waits as a pending record,
// is retried by the next syncs and warns at the third failure; a server that refuses the search
// for a Message-ID still has the draft's one copy replaced and removed, and a Sent copy whose
// answer was lost found rather than filed twice.

#include "support/EngineFaultyAnswers.h"
#include "support/EngineHarness.h"
#include "support/EngineOutboxFakes.h"
#include "support/EngineOutboxPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace zarodido::outbox_send_peer {

using testsupport::EngineServers;
using testsupport::EventLog;
using testsupport::OutboxPeer;
using testsupport::SMTPServerHarness;

/// The DATA transactions of a server transcript that carry the Message-ID.
std::size_t deliveries(const SMTPServerHarness& smtp, const InternetMessageID& messageID) {
  std::size_t count = 0;
  for (const std::string& message : smtp.receivedMessages())
    count += message.find(messageID.headerForm()) != std::string::npos ? 1 : 0;
  return count;
}

/// A new draft, saved through the engine (which uploads its copy) or only into the store.
DraftRecord draftTo(OutboxPeer& peer, std::vector<std::string> recipients,
                    const std::string& subject, bool upload = true) {
  DraftRecord draft = peer.harness.engine->compose(ComposeKind::new_(), peer.account);
  for (const std::string& recipient : recipients)
    draft.message.to.push_back(MailAddress(recipient));
  draft.message.subject = subject;
  draft.message.textBody = "Body of " + subject;
  if (upload) {
    peer.harness.engine->saveDraft(draft);
  } else {
    peer.harness.store->saveDraft(draft);
  }
  return draft;
}

/// Starts the peer's engine on the user's account as a previous run stored it, sending through
/// `smtp` (a server with the same users and a scripted behaviour), and syncs every folder.
void startSendingThrough(OutboxPeer& peer, EngineServers& servers, const std::string& user,
                         const SMTPServerHarness& smtp) {
  AddAccountRequest request = servers.request(user);
  request.smtp.port = smtp.port();
  const AccountConfig stored =
      AccountsUnit::accountConfig(request, AccountID::generate(), Date::now());
  peer.harness.store->saveAccount(stored);
  peer.harness.credentialStore->setCredentials(request.credentials, stored.id);
  peer.harness.engine->start();
  peer.account = stored.id;
  peer.harness.engine->core().sync().syncAndWait(peer.account, SyncScope::allFolders());
}

class OutboxSendPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(6); }
  static void TearDownTestSuite() { delete servers_; }
  static EngineServers* servers_;
};

EngineServers* OutboxSendPeerTest::servers_ = nullptr;

/// A draft saved twice and then discarded through the started peer (the user's account): each
/// save leaves one server copy in Drafts, the latest, and the discard removes it and the draft.
void expectEachSaveReplacesTheCopyAndDiscardRemovesIt(OutboxPeer& peer, EngineServers& servers,
                                                     const std::string& user) {
  DraftRecord draft = draftTo(peer, {}, "First version");
  peer.settle();
  auto copies = [&] {
    return servers.dovecot().doveadm({"-f", "flow", "fetch", "-u", user, "uid hdr.subject",
                                       "mailbox", "Drafts", "header", "Message-ID",
                                       draft.message.messageID.headerForm()});
  };
  EXPECT_NE(copies().find("First version"), std::string::npos) << copies();
  draft.message.subject = "Second version";
  peer.harness.engine->saveDraft(draft);
  peer.settle();
  const std::string secondCopies = copies();
  EXPECT_EQ(secondCopies.find("First version"), std::string::npos) << secondCopies;
  EXPECT_NE(secondCopies.find("Second version"), std::string::npos) << secondCopies;
  EXPECT_EQ(std::count(secondCopies.begin(), secondCopies.end(), '\n'), 1) << secondCopies;

  // Each upload starts a sync of Drafts that nothing waits for, which the test's request may join.
  const auto secondRow = [&]() -> std::optional<MessageID> {
    for (const StoredMessage& row :
         peer.harness.store->messages(peer.account, draft.message.messageID)) {
      if (row.fields.subject == "Second version")
        return row.id;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(peer.syncUntil(SyncScope::folder(peer.folder("Drafts").id),
                              [&] { return secondRow().has_value(); }));
  const std::optional<MessageID> second = secondRow();
  ASSERT_TRUE(second);
  EventLog events(*peer.harness.engine);
  peer.harness.engine->discardDraft(draft.id);
  // The discard's own removal, which follows the server copy's: a sync may remove the first
  // copy's row meanwhile.
  EXPECT_TRUE(events.await<EngineEvent::MessagesRemoved>([&](const auto& removed) {
    return std::find(removed.messageIDs.begin(), removed.messageIDs.end(), *second) !=
           removed.messageIDs.end();
  }));
  EXPECT_EQ(copies(), "");
  EXPECT_TRUE(peer.harness.engine->drafts(peer.account).empty());
}

TEST_F(OutboxSendPeerTest, EachSaveReplacesTheDraftsServerCopyAndDiscardRemovesIt) {
  OutboxPeer peer(*servers_, "u1");
  peer.start();
  expectEachSaveReplacesTheCopyAndDiscardRemovesIt(peer, *servers_, "u1");
}

// A server that refuses the search for a Message-ID (it cannot read the search, or the charset
// of one in UTF-8): the draft's copies are found by each message's own Message-ID instead, so a
// save still replaces the one copy and a discard still removes it.
TEST_F(OutboxSendPeerTest, ADraftsCopyIsReplacedAndRemovedWhereTheServerRefusesTheMessageIDSearch) {
  auto searches = std::make_shared<testsupport::FaultyAnswers>(testsupport::FaultyAnswers::Rule{
      [](const std::string& command) {
        return command.find(" UID SEARCH ") != std::string::npos &&
               command.find(" HEADER Message-ID ") != std::string::npos;
      },
      [](int) { return true; }, "$T BAD search not understood", true, false, false});
  OutboxPeer peer(*servers_, "u6", EngineTuning(),
                  [searches](std::shared_ptr<const ByteStreamFactory> inner) {
                    return testsupport::faultyStreams(std::move(inner), searches);
                  });
  peer.start();
  expectEachSaveReplacesTheCopyAndDiscardRemovesIt(peer, *servers_, "u6");
  EXPECT_GE(searches->faulted(), 1) << "the Message-ID search was not refused";
}

TEST_F(OutboxSendPeerTest, UndoInsideTheWindowSendsNothingAfterItOneDeliveryAndOneSentCopy) {
  OutboxPeer peer(*servers_, "u2");
  peer.start();
  const DraftRecord draft = draftTo(peer, {"friend@example.test"}, "Undo me");
  peer.settle(); // its upload to Drafts
  const OutboxItemID held = peer.harness.engine->send(draft.id, 10);
  peer.harness.clock->advance(5);
  EXPECT_TRUE(peer.harness.engine->cancelSend(held));
  peer.harness.clock->advance(10);
  peer.settle();
  EXPECT_EQ(deliveries(servers_->smtp(), draft.message.messageID), 0u);
  ASSERT_EQ(peer.harness.engine->drafts(peer.account).size(), 1u);

  EventLog events(*peer.harness.engine);
  const OutboxItemID id = peer.harness.engine->send(draft.id, 10);
  peer.harness.clock->advance(10); // the outbox timer takes it now
  const auto result = events.await<SendResult>([&](auto& r) { return r.outboxItemID == id; });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, SendResult::Outcome::sent({}));
  peer.settle();
  EXPECT_EQ(deliveries(servers_->smtp(), draft.message.messageID), 1u);
  const std::string sent = servers_->dovecot().doveadm(
      {"-f", "flow", "fetch", "-u", "u2", "uid", "mailbox", "Sent", "header", "Message-ID",
       draft.message.messageID.headerForm()});
  ASSERT_EQ(std::count(sent.begin(), sent.end(), '\n'), 1) << sent;
  const uint32_t uid = static_cast<uint32_t>(std::stoul(sent.substr(sent.find("uid=") + 4)));
  // The local row in Sent took the copy's UID (APPENDUID).
  const auto rows = peer.harness.store->messages(peer.account, draft.message.messageID);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().fields.folderID, peer.folder("Sent").id);
  EXPECT_EQ(rows.front().fields.uid, IMAPUID(uid));
  // The draft and its server copy are gone.
  EXPECT_TRUE(peer.harness.engine->drafts(peer.account).empty());
  EXPECT_EQ(servers_->dovecot().doveadm({"-f", "flow", "fetch", "-u", "u2", "uid", "mailbox",
                                          "Drafts", "all"}),
            "");
  EXPECT_TRUE(peer.harness.store->items(peer.account).empty());
}

struct ReplyCase {
  const char* name;
  nlohmann::json script;
  std::optional<OutboxState> state; // none: the send was committed
  std::optional<SendPhase> phase;
  std::optional<bool> willRetry;
  std::vector<std::string> refused;
  bool sendsPaused;
};

TEST_F(OutboxSendPeerTest, TheSubmissionServersRefusalsAreClassified) {
  const std::vector<ReplyCase> cases = {
      {"closing421", {{"data_reply", "421 4.3.2 Service shutting down"}}, OutboxState::queued,
       SendPhase::ready, true, {}, false},
      {"temporary451", {{"data_reply", "451 4.3.0 Temporary local problem"}}, OutboxState::queued,
       SendPhase::ready, true, {}, false},
      {"quota452", {{"data_reply", "452 4.2.2 Mailbox quota exceeded"}}, OutboxState::queued,
       SendPhase::ready, std::nullopt, {}, true},
      {"signIn535", {{"auth_reply", "535 5.7.8 Authentication credentials invalid"}},
       OutboxState::queued, SendPhase::awaitingSignIn, std::nullopt, {}, false},
      {"rejected554", {{"data_reply", "554 5.7.1 Message refused"}}, OutboxState::failed,
       SendPhase::ready, false, {}, false},
      {"refusedRecipient", {{"rcpt_replies", {{"nobody@example.test", "550 5.1.1 No such user"}}}},
       std::nullopt, std::nullopt, std::nullopt, {"nobody@example.test"}, false},
  };
  for (const ReplyCase& c : cases) {
    nlohmann::json config = servers_->smtpConfig();
    for (const auto& [key, value] : c.script.items()) config[key] = value;
    SMTPServerHarness smtp(config);
    OutboxPeer peer(*servers_, "u3");
    startSendingThrough(peer, *servers_, "u3", smtp);

    const DraftRecord draft =
        draftTo(peer, {"friend@example.test", "nobody@example.test"}, c.name, false);
    EventLog events(*peer.harness.engine);
    const OutboxItemID id = peer.harness.engine->send(draft.id, 0);
    peer.harness.engine->core().outbox().drainOutbox(peer.account, std::nullopt);
    std::optional<OutboxItem> left;
    for (const OutboxItem& item : peer.harness.store->items(peer.account)) {
      if (item.id == id) left = item;
    }
    EXPECT_EQ(left.has_value(), c.state.has_value()) << c.name;
    if (left && c.state) {
      EXPECT_EQ(left->state, *c.state) << c.name;
      EXPECT_EQ(left->sendPhase, c.phase) << c.name;
    }
    const auto results = events.of<SendResult>();
    if (!c.state) {
      ASSERT_EQ(results.size(), 1u) << c.name;
      EXPECT_EQ(results.front().outcome, SendResult::Outcome::sent(c.refused)) << c.name;
    } else if (c.willRetry) {
      ASSERT_EQ(results.size(), 1u) << c.name;
      const auto* failed = results.front().outcome.as<SendResult::Outcome::Failed>();
      ASSERT_TRUE(failed) << c.name;
      EXPECT_EQ(failed->willRetry, *c.willRetry) << c.name;
    } else {
      EXPECT_TRUE(results.empty()) << c.name;
    }
    auto runtime = peer.harness.engine->core().runtime(peer.account);
    const auto [imapPause, sendPause] =
        peer.harness.engine->core().isolated([&](const ActorMutex::Held& held) {
          return std::make_pair(runtime->pausedUntil(held), runtime->sendPausedUntil(held));
        });
    EXPECT_FALSE(imapPause) << c.name;
    EXPECT_EQ(sendPause.has_value(), c.sendsPaused) << c.name;
    EXPECT_EQ(peer.harness.engine->core().accounts().summary(runtime).sendingNeedsSignIn,
              c.phase == SendPhase::awaitingSignIn)
        << c.name;
    peer.harness.engine->removeAccount(peer.account);
  }
}

const std::string oskar = "oskar.l\xC3\xB3pez@example.org";

TEST_F(OutboxSendPeerTest, AReplyToANonASCIIAddressIsSavedSentWithSMTPUTF8AndFiled) {
  servers_->deliver("u4", "From: Oskar L\xC3\xB3pez <" + oskar +
                              ">\r\nTo: u4@example.test\r\nSubject: Hola\r\n"
                              "Message-ID: <hola.u4@example.test>\r\n"
                              "Date: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\nHola.\r\n");
  OutboxPeer peer(*servers_, "u4");
  peer.start();
  DraftRecord draft =
      peer.harness.engine->compose(ComposeKind::reply(peer.local("hola")), peer.account);
  ASSERT_EQ(draft.message.to.size(), 1u);
  EXPECT_EQ(draft.message.to[0].email, oskar);
  draft.message.textBody = "Gracias." + draft.message.textBody;
  peer.harness.engine->saveDraft(draft);
  peer.settle();
  // The upload went through: nothing is left failed, and the copy carries the address in UTF-8.
  EXPECT_TRUE(peer.harness.store->items(peer.account).empty());
  const std::string copy = servers_->dovecot().doveadm(
      {"-f", "flow", "fetch", "-u", "u4", "hdr", "mailbox", "Drafts", "header", "Message-ID",
       draft.message.messageID.headerForm()});
  EXPECT_NE(copy.find("<" + oskar + ">"), std::string::npos) << copy;

  EventLog events(*peer.harness.engine);
  const OutboxItemID id = peer.harness.engine->send(draft.id, 0);
  peer.settle();
  const auto result = events.await<SendResult>([&](auto& r) { return r.outboxItemID == id; });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, SendResult::Outcome::sent({}));
  EXPECT_EQ(deliveries(servers_->smtp(), draft.message.messageID), 1u);
  std::vector<nlohmann::json> mails;
  std::vector<std::string> recipients;
  for (const nlohmann::json& entry : servers_->smtp().transcript()) {
    if (entry.at("cmd") == "MAIL" && entry.at("arg") == "u4@example.test") mails.push_back(entry);
    if (entry.at("cmd") == "RCPT") recipients.push_back(entry.at("arg"));
  }
  ASSERT_FALSE(mails.empty());
  EXPECT_THAT(mails.back().at("options"), ::testing::Contains("SMTPUTF8"));
  EXPECT_THAT(mails.back().at("options"), ::testing::Contains("BODY=8BITMIME"));
  EXPECT_THAT(recipients, ::testing::Contains(oskar));
  EXPECT_EQ(servers_->dovecot().doveadm({"-f", "flow", "fetch", "-u", "u4", "uid", "mailbox",
                                          "Sent", "header", "Message-ID",
                                          draft.message.messageID.headerForm()})
                .find("uid="),
            0u);
  EXPECT_TRUE(peer.harness.engine->drafts(peer.account).empty());
}

TEST_F(OutboxSendPeerTest, AServerWithoutSMTPUTF8RefusesSuchAMessageForGoodBeforeMailFrom) {
  nlohmann::json config = servers_->smtpConfig();
  config["smtputf8"] = false;
  SMTPServerHarness smtp(config);
  OutboxPeer peer(*servers_, "u5");
  startSendingThrough(peer, *servers_, "u5", smtp);

  const DraftRecord draft = draftTo(peer, {"friend@example.test", oskar}, "No SMTPUTF8", false);
  EventLog events(*peer.harness.engine);
  const OutboxItemID id = peer.harness.engine->send(draft.id, 0);
  peer.harness.engine->core().outbox().drainOutbox(peer.account, std::nullopt);
  const auto results = events.of<SendResult>();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results.front().outcome,
            SendResult::Outcome::failed(MailError::unsupportedCapability("SMTPUTF8 for " + oskar), false))
      << "the refusal names the address that needs it";
  std::optional<OutboxItem> left;
  for (const OutboxItem& item : peer.harness.store->items(peer.account)) {
    if (item.id == id) left = item;
  }
  ASSERT_TRUE(left);
  EXPECT_EQ(left->state, OutboxState::failed);
  EXPECT_THAT(smtp.commands(), ::testing::Not(::testing::Contains("MAIL")));
}

TEST(OutboxSentCopyPeerTest, ACopyTheFullMailboxRefusesIsRetriedBySyncsAndWarnsAtTheThirdFailure) {
  // A mailbox quota far below one message: every APPEND to Sent is refused.
  EngineServers servers(1, "mail_plugins = $mail_plugins quota\n"
                           "plugin {\n  quota = count:User quota\n  quota_rule = *:storage=1B\n"
                           "  quota_vsizes = yes\n}\n");
  OutboxPeer peer(servers, "u1");
  peer.start();
  const DraftRecord draft = draftTo(peer, {"friend@example.test"}, "Over quota", false);
  EventLog events(*peer.harness.engine);
  peer.harness.engine->send(draft.id, 0);
  peer.settle();
  EXPECT_EQ(deliveries(servers.smtp(), draft.message.messageID), 1u);
  auto pending = [&] { return peer.harness.engine->pendingSentCopies(peer.account); };
  ASSERT_EQ(pending().size(), 1u);
  EXPECT_EQ(pending().front().attempts, 1);
  auto warnings = [&] {
    std::size_t count = 0;
    for (const auto& error : events.of<EngineEvent::SyncError>())
      count += isSentCopyFailure(error.error) ? 1 : 0;
    return count;
  };
  for (int64_t attempts = 2; attempts <= 4; ++attempts) {
    peer.harness.clock->advance(
        pending().front().willRetryAt.timeIntervalSince(peer.harness.clock->now()));
    // The request may join a run that passed the retry before the clock moved. A try moves the
    // next retry past the clock, so no later round tries again.
    peer.syncUntil(SyncScope::inboxOnly(), [&] {
      return pending().size() != 1u || pending().front().attempts >= attempts;
    }, 3);
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(pending().front().attempts, attempts);
    EXPECT_EQ(warnings(), attempts >= 3 ? 1u : 0u) << attempts;
  }
  EXPECT_EQ(servers.dovecot().doveadm({"-f", "flow", "fetch", "-u", "u1", "uid", "mailbox", "Sent",
                                       "all"}),
            "");
}

// The Sent copy's APPEND carried out and its answer lost, on a server that refuses the search for
// a Message-ID: the retry reads each message's own Message-ID, finds the copy and files no second
// one (refused, the look would fail every time and the copy be retried until given up).
TEST(OutboxSentCopyPeerTest, ACopyWhoseAnswerWasLostIsFoundWhereTheServerRefusesTheMessageIDSearch) {
  EngineServers servers(1);
  auto appends = std::make_shared<testsupport::FaultyAnswers>(testsupport::FaultyAnswers::Rule{
      [](const std::string& command) {
        return command.find(" APPEND ") != std::string::npos &&
               command.find("Sent") != std::string::npos;
      },
      [](int number) { return number == 1; }, "$T ZZZ garbled beyond reading", true, false,
      false});
  auto searches = std::make_shared<testsupport::FaultyAnswers>(testsupport::FaultyAnswers::Rule{
      [](const std::string& command) {
        return command.find(" UID SEARCH ") != std::string::npos &&
               command.find(" HEADER Message-ID ") != std::string::npos;
      },
      [](int) { return true; }, "$T BAD search not understood", true, false, false});
  OutboxPeer peer(servers, "u1", EngineTuning(),
                  [appends, searches](std::shared_ptr<const ByteStreamFactory> inner) {
                    return testsupport::faultyStreams(
                        testsupport::faultyStreams(std::move(inner), appends), searches);
                  });
  peer.start();
  const DraftRecord draft = draftTo(peer, {"friend@example.test"}, "Answer lost", false);
  peer.harness.engine->send(draft.id, 0);
  peer.settle();
  EXPECT_EQ(deliveries(servers.smtp(), draft.message.messageID), 1u);
  ASSERT_EQ(appends->faulted(), 1) << "the Sent copy's answer was not lost";
  auto pending = [&] { return peer.harness.engine->pendingSentCopies(peer.account); };
  ASSERT_EQ(pending().size(), 1u);
  peer.harness.clock->advance(
      pending().front().willRetryAt.timeIntervalSince(peer.harness.clock->now()));
  EXPECT_TRUE(peer.syncUntil(SyncScope::inboxOnly(), [&] { return pending().empty(); }, 3))
      << "the copy is still pending after " << pending().front().attempts << " attempts";
  EXPECT_GE(searches->faulted(), 1) << "the Message-ID search was not refused";
  const std::string copies = servers.dovecot().doveadm(
      {"-f", "flow", "fetch", "-u", "u1", "uid", "mailbox", "Sent", "header", "Message-ID",
       draft.message.messageID.headerForm()});
  EXPECT_EQ(std::count(copies.begin(), copies.end(), '\n'), 1) << copies;
}

} // namespace zarodido::outbox_send_peer
