// The send pipeline over an engine that keeps its drafts and sends in memory: which account a
// From address sends through (never a fallback to the first), one send per composer at a time,
// "sent" only when the engine reports it (never at the end of the undo window's timer), Undo of a
// queued send reopening its draft, a failed save, and undone drafts' attachment copies kept in
// the user's private data folder.

#include "Bridge/EngineDriver.h"
#include "app/support/AppStateTestAccess.h"
#include "Contracts/EngineEvent.h"
#include "Operations/Operations.h"
#include "Operations/SendFailureText.h"
#include "app/Operations/SendTestEngine.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::spinUntil;
using testsupport::StoreFixture;

class SendPipeline : public ::testing::Test {
protected:
  void SetUp() override {
    fixture_ = testsupport::fixtureInFreshFolder("brisvane-send", dataDir_);
    store_ = fixture_->make();
    engine_ = testsupport::attachSendEngine(
        *store_, {testsupport::sendAccountSummary("a1", "me@one.test"), testsupport::sendAccountSummary("a2", "me@two.test")},
        dataDir_);
  }
  void TearDown() override {
    engine_->releaseSaves(); // a test that stopped early leaves no engine call waiting
    engine_->releaseCancels();
    store_.reset();
    std::filesystem::remove_all(dataDir_);
  }

  ComposerState message(const std::string& from) const {
    ComposerState cmp;
    cmp.from = from;
    cmp.subject = "Plans";
    cmp.body = "See you at noon.";
    cmp.lists[RecipientField::to] = {Recipient{QUuid::createUuid(), "Ann", "ann@example.test"}};
    return cmp;
  }

  std::filesystem::path dataDir_;
  std::unique_ptr<StoreFixture> fixture_;
  std::unique_ptr<AppStore> store_;
  std::shared_ptr<testsupport::SendTestEngine> engine_;
  std::vector<ComposeRequest> reopened_;
  testsupport::ScopedHook<std::function<void(const ComposeRequest&)>> opener_{
      WindowOpeners::compose(), [this](const ComposeRequest& request) { reopened_.push_back(request); }};
};

TEST_F(SendPipeline, TheFromAddressPicksItsAccountAndAStrangerSendsThroughNone) {
  struct Case {
    const char* from;
    std::optional<std::string> account;
  } cases[] = {
      {"me@one.test", "a1"},
      {"ME@Two.Test", "a2"},
      {"stranger@elsewhere.test", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = store_->operations().sendAccount(c.from);
    ASSERT_EQ(found.has_value(), c.account.has_value()) << c.from;
    if (found) {
      EXPECT_EQ(found->summary.config.id.rawValue(), *c.account) << c.from;
    }
  }
  // With only one account, an address it does not own still sends through nothing.
  AppStateTestAccess::cache(*store_).summaries.resize(1);
  EXPECT_FALSE(store_->operations().sendAccount("stranger@elsewhere.test"));

  bool settled = false;
  EXPECT_FALSE(store_->operations().engineSend(message("stranger@elsewhere.test"), std::nullopt, false,
                                               [&](SendSettlement) { settled = true; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(engine_->saves.load(), 0) << "nothing reaches the engine";
  EXPECT_TRUE(engine_->sendList().empty());
  EXPECT_FALSE(settled);
}

TEST_F(SendPipeline, ASaveOfAStrangersAddressIsKeptUnderTheFirstAccountButNeverSent) {
  std::optional<DraftRecord> saved;
  bool heard = false;
  ASSERT_TRUE(store_->operations().engineSend(message("stranger@elsewhere.test"), std::nullopt, true, nullptr,
                                              [&](std::optional<DraftRecord> record) {
                                                saved = record;
                                                heard = true;
                                              }));
  ASSERT_TRUE(spinUntil([&] { return heard; }));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->accountID.rawValue(), "a1");
  EXPECT_TRUE(engine_->sendList().empty());
}

TEST_F(SendPipeline, OneComposerSendsOnceAndSentWaitsForTheEngine) {
  fixture_->settings->setUndoSendSeconds(5);
  const QUuid composer = QUuid::createUuid();
  std::vector<SendSettlement> outcomes;
  auto settled = [&](SendSettlement outcome) { outcomes.push_back(outcome); };
  ASSERT_TRUE(store_->operations().engineSend(message("me@two.test"), std::nullopt, false, settled, nullptr, nullptr,
                                              composer));
  EXPECT_TRUE(store_->operations().sendInFlight(composer));
  EXPECT_FALSE(store_->operations().engineSend(message("me@two.test"), std::nullopt, false, settled, nullptr, nullptr,
                                               composer))
      << "a second Send of the same composer is refused while the first runs";
  ASSERT_TRUE(spinUntil([&] { return engine_->sendList().size() == 1; }));
  const auto sent = engine_->sendList().front();
  EXPECT_NEAR(sent.undoWindow, 5.0, 0.01) << "the engine holds the send for the undo window";
  EXPECT_EQ(engine_->drafts(AccountID("a2")).size(), 1u) << "the draft record belongs to the From account";

  // The window's end is not a send: the pipeline, waiting for the engine's report, looks at the
  // outbox once the window is over (however late it got to wait), finds the item still there and
  // settles nothing.
  ASSERT_TRUE(spinUntil([&] {
    fixture_->clock.advance(0.5);
    return engine_->outboxReads.load() > 0;
  }));
  testsupport::waitForEngineCalls();
  EXPECT_TRUE(outcomes.empty()) << "nothing is settled while the engine has not reported the send";
  EXPECT_TRUE(store_->operations().sendInFlight(composer));

  store_->operations().engineEvent(EngineEvent::sendResult(
      SendResult{sent.item, AccountID("a2"), InternetMessageID("<m1@two.test>"), SendResult::Outcome::sent({})}));
  ASSERT_EQ(outcomes, std::vector<SendSettlement>{SendSettlement::sent});
  EXPECT_FALSE(store_->operations().sendInFlight(composer));
  // A late duplicate report changes nothing.
  store_->operations().engineEvent(EngineEvent::sendResult(
      SendResult{sent.item, AccountID("a2"), InternetMessageID("<m1@two.test>"), SendResult::Outcome::sent({})}));
  EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(SendPipeline, AnItemThatLeftTheOutboxCountsAsSentAndAGivenUpSendFails) {
  fixture_->settings->setUndoSendSeconds(0);
  std::vector<SendSettlement> outcomes;
  ASSERT_TRUE(store_->operations().engineSend(message("me@one.test"), std::nullopt, false,
                                              [&](SendSettlement o) { outcomes.push_back(o); }));
  ASSERT_TRUE(spinUntil([&] { return engine_->sendList().size() == 1; }));
  engine_->deliver(engine_->sendList().front().item);
  ASSERT_TRUE(spinUntil([&] {
    fixture_->clock.advance(0.25);
    return !outcomes.empty();
  }));
  EXPECT_EQ(outcomes, std::vector<SendSettlement>{SendSettlement::sent});

  outcomes.clear();
  ASSERT_TRUE(store_->operations().engineSend(message("me@one.test"), std::nullopt, false,
                                              [&](SendSettlement o) { outcomes.push_back(o); }));
  ASSERT_TRUE(spinUntil([&] { return engine_->sendList().size() == 2; }));
  const auto item = engine_->sendList().back().item;
  // A failure the outbox will retry is still on its way; one it gave up on is a failure. (The
  // report is repeated until the pipeline, resuming on the main thread, waits for it.)
  ASSERT_TRUE(spinUntil([&] {
    store_->operations().engineEvent(EngineEvent::sendResult(SendResult{
        item, AccountID("a1"), InternetMessageID("<m2@one.test>"),
        SendResult::Outcome::failed(MailError::unsupportedCapability("x"), false)}));
    return !outcomes.empty();
  }));
  EXPECT_EQ(outcomes, std::vector<SendSettlement>{SendSettlement::failed});
}

TEST_F(SendPipeline, UndoWithdrawsTheQueuedSendAndReopensItsDraft) {
  fixture_->settings->setUndoSendSeconds(5);
  std::vector<SendSettlement> outcomes;
  ComposerState cmp = message("me@one.test");
  ASSERT_TRUE(store_->operations().engineSend(cmp, std::nullopt, false,
                                              [&](SendSettlement o) { outcomes.push_back(o); }));
  ASSERT_TRUE(spinUntil([&] { return engine_->sendList().size() == 1; }));
  QCoreApplication::processEvents();
  store_->undo();
  ASSERT_TRUE(spinUntil([&] { return !outcomes.empty() && !reopened_.empty(); }));
  EXPECT_EQ(outcomes, std::vector<SendSettlement>{SendSettlement::undone});
  EXPECT_TRUE(engine_->sendList().front().cancelled);
  EXPECT_FALSE(engine_->sendList().front().delivered);
  ASSERT_EQ(reopened_.size(), 1u);
  EXPECT_EQ(reopened_[0].subject, std::optional<std::string>("Plans"));
  ASSERT_EQ(reopened_[0].to.size(), 1u);
  EXPECT_NE(reopened_[0].to[0].find("ann@example.test"), std::string::npos);
  EXPECT_TRUE(reopened_[0].restoredDraftID.has_value());
}

// The withdrawal takes the send out of the outbox before the engine answers Undo; the outbox
// change it announces makes the pipeline look at the outbox, which no longer lists the send. Only
// Undo's answer may settle it: the message was withdrawn, not sent.
TEST_F(SendPipeline, AnOutboxWithoutTheSendWhileUndoIsAnsweredIsNotASend) {
  fixture_->settings->setUndoSendSeconds(5);
  std::vector<SendSettlement> outcomes;
  ASSERT_TRUE(store_->operations().engineSend(message("me@one.test"), std::nullopt, false,
                                              [&](SendSettlement o) { outcomes.push_back(o); }));
  ASSERT_TRUE(spinUntil([&] { return engine_->sendList().size() == 1; }));
  QCoreApplication::processEvents();
  engine_->holdCancels();
  store_->undo();
  ASSERT_TRUE(spinUntil([&] { return engine_->cancels.load() == 1; }));
  store_->operations().engineEvent(EngineEvent::outboxChanged(AccountID("a1")));
  // Every engine call the change started has answered; only the held withdrawal still runs.
  ASSERT_TRUE(spinUntil([] { return enginePool().activeThreadCount() <= 1; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(outcomes.empty()) << "an outbox read while Undo waits settles nothing";
  engine_->releaseCancels();
  ASSERT_TRUE(spinUntil([&] { return !outcomes.empty() && !reopened_.empty(); }));
  EXPECT_EQ(outcomes, std::vector<SendSettlement>{SendSettlement::undone});
}

TEST_F(SendPipeline, UndoBeforeTheEngineQueuedTheSendSendsNothing) {
  fixture_->settings->setUndoSendSeconds(5);
  std::vector<SendSettlement> outcomes;
  // The engine holds the draft's save, so Undo surely comes before the send is queued: an engine
  // that answers at once can otherwise have composed, saved and queued it before engineSend
  // even returns.
  engine_->holdSaves();
  ASSERT_TRUE(store_->operations().engineSend(message("me@one.test"), std::nullopt, false,
                                              [&](SendSettlement o) { outcomes.push_back(o); }));
  ASSERT_TRUE(spinUntil([&] { return engine_->saves.load() == 1; }));
  store_->undo(); // the draft is not even saved yet
  engine_->releaseSaves();
  ASSERT_TRUE(spinUntil([&] { return !outcomes.empty() && !reopened_.empty(); }));
  EXPECT_EQ(outcomes, std::vector<SendSettlement>{SendSettlement::undone});
  EXPECT_TRUE(engine_->sendList().empty()) << "nothing was handed to the outbox, not even to withdraw it";
  ASSERT_EQ(reopened_.size(), 1u);
  EXPECT_EQ(reopened_[0].subject, std::optional<std::string>("Plans"));
}

TEST_F(SendPipeline, AFailedSaveSaysSoAndSettlesFailed) {
  engine_->failSave = true;
  std::vector<SendSettlement> outcomes;
  ASSERT_TRUE(store_->operations().engineSend(message("me@one.test"), std::nullopt, false,
                                              [&](SendSettlement o) { outcomes.push_back(o); }));
  ASSERT_TRUE(spinUntil([&] { return !outcomes.empty(); }));
  EXPECT_EQ(outcomes, std::vector<SendSettlement>{SendSettlement::failed});
  EXPECT_FALSE(store_->toast().empty());
  EXPECT_TRUE(engine_->sendList().empty());
}

TEST_F(SendPipeline, DraftSavedOnlyForAMessageTheEngineCanUpload) {
  struct Case {
    const char* name;
    std::string address;
    bool saved;
    std::string toast;
  } cases[] = {
      {"plain address", "ann@example.test", true, "Draft saved"},
      {"non-ASCII local part", "oskar.l\xC3\xB3pez@example.org", true, "Draft saved"},
      // A message that cannot be built would never reach the server's Drafts folder.
      {"unusable address", "ann@", false, "Could not save the draft."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComposerState cmp = message("me@one.test");
    cmp.lists[RecipientField::to] = {Recipient{QUuid::createUuid(), "", c.address}};
    const int savesBefore = engine_->saves.load();
    std::optional<std::optional<DraftRecord>> heard;
    ASSERT_TRUE(store_->operations().engineSend(
        cmp, std::nullopt, true, nullptr,
        [&](std::optional<DraftRecord> record) { heard = std::move(record); }));
    ASSERT_TRUE(spinUntil([&] { return heard.has_value(); }));
    EXPECT_EQ(heard->has_value(), c.saved);
    EXPECT_EQ(engine_->saves.load() - savesBefore, c.saved ? 1 : 0);
    EXPECT_EQ(store_->toast(), c.toast);
  }
}

TEST_F(SendPipeline, FailureSentencesNameWhatFailedAndWhy) {
  const std::string noSMTPUTF8 =
      "Your outgoing mail server doesn't accept addresses with non-English letters before the @ "
      "(it doesn't offer SMTPUTF8).";
  struct Case {
    MailError error;
    bool saveOnly;
    std::string text;
  } cases[] = {
      {MailError::unsupportedCapability("SMTPUTF8"), false, "Could not send the message. " + noSMTPUTF8},
      {MailError::unsupportedCapability("SMTPUTF8"), true, "Could not save the draft. " + noSMTPUTF8},
      // The refusal names what needs SMTPUTF8: the address, or the message's own id.
      {MailError::unsupportedCapability("SMTPUTF8 for jos\xC3\xA9@example.test"), false,
       "Could not send the message. Your outgoing mail server doesn't accept jos\xC3\xA9@example.test: it has "
       "non-English letters before the @ (the server doesn't offer SMTPUTF8)."},
      {MailError::unsupportedCapability("SMTPUTF8 for its Message-ID"), true,
       "Could not save the draft. Its Message-ID has non-English letters, which your outgoing mail server "
       "doesn't accept (it doesn't offer SMTPUTF8)."},
      {MailError::unsupportedCapability("SMTPUTF8X"), false, "Could not send the message."},
      {MailError::unsupportedCapability("MOVE"), false, "Could not send the message."},
      {MailError::protocolViolation(ProtocolIssueKind::invalidInput, "invalid address"), true,
       "Could not save the draft."},
      {MailError::network(NetworkFailureKind::timeout, "read timed out"), false,
       "Could not reach the server."},
  };
  for (const Case& c : cases) EXPECT_EQ(sendFailureText(c.error, c.saveOnly), c.text) << c.error;
}

TEST_F(SendPipeline, ASendTheOutboxGaveUpOnSaysWhyWhenTheUserCanAct) {
  // The outgoing server's refusal arrives as an engine event, long after the hand-over.
  const std::string noSMTPUTF8 =
      "Could not send the message. Your outgoing mail server doesn't accept addresses with "
      "non-English letters before the @ (it doesn't offer SMTPUTF8).";
  struct Case {
    MailError error;
    bool willRetry;
    std::string toast;
  } cases[] = {
      {MailError::unsupportedCapability("SMTPUTF8"), false, noSMTPUTF8},
      {MailError::unsupportedCapability("SMTPUTF8 for ann\xC3\xA9@example.test"), false,
       "Could not send the message. Your outgoing mail server doesn't accept ann\xC3\xA9@example.test: it has "
       "non-English letters before the @ (the server doesn't offer SMTPUTF8)."},
      {MailError::unsupportedCapability("SMTPUTF8"), true, "Send failed, will retry"},
      {MailError::unsupportedCapability("MOVE"), false, "Message could not be sent"},
      {MailError::network(NetworkFailureKind::timeout, "read timed out"), true,
       "Send failed, will retry"},
  };
  for (const Case& c : cases) {
    store_->driver().handle(EngineEvent::sendResult(
        SendResult{OutboxItemID("o1"), AccountID("a1"), InternetMessageID("<m@one.test>"),
                   SendResult::Outcome::failed(c.error, c.willRetry)}));
    EXPECT_EQ(store_->toast(), c.toast) << c.error;
  }
}

TEST_F(SendPipeline, UndoneAttachmentsAreCopiedIntoThePrivateDataFolder) {
  OutgoingAttachment data;
  data.filename = "../../report.pdf";
  data.mimeType = "application/pdf";
  data.source = OutgoingAttachment::Source::data(std::vector<uint8_t>{'%', 'P', 'D', 'F'});
  const auto paths = store_->operations().attachmentPaths({data}, DraftID("d-1"));
  ASSERT_EQ(paths.size(), 1u);
  const std::filesystem::path file = paths[0];
  EXPECT_EQ(file, dataDir_ / "Brisvane-undo" / "d-1" / "report.pdf") << "never a shared temporary folder";
  struct stat folder {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  struct stat copy {};
  ASSERT_EQ(::stat(file.c_str(), &copy), 0);
  EXPECT_EQ(copy.st_mode & 0777, 0600u);
  EXPECT_EQ(copy.st_size, 4);
  // A draft id that would name a path elsewhere gets no copy.
  EXPECT_TRUE(store_->operations().attachmentPaths({data}, DraftID("../escape")).empty());
}

TEST_F(SendPipeline, SubjectsLoseTheirLineBreaks) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb", "a b"},
      {"a\n\n\nb", "a b"},
      {"a\xC2\x85" "b", "a b"},
      {"a\xE2\x80\xA8\xE2\x80\xA9" "b", "a b"},
      {"plain", "plain"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Operations::cleanSubject(in), out) << in;
}

} // namespace
} // namespace brisvane
