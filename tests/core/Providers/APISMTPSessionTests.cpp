/*
 * Tests the SMTP-shaped session that sends through a provider API, with a FakeBackend in place of
 * the provider. A message is built and checked for recipients and size, then the caller's commit
 * action runs, and only then do the bytes go to sendRaw(). The tests pin that order by counting
 * runs of the action and looking at what the backend received. A session must be connected and
 * signed in before it sends, and connecting again drops the sign-in.
 */
#include "Providers/APISMTPSession.h"

#include "MIME/DefaultMessageBuilder.h"
#include "support/MailErrorCapture.h"
#include "FakeBackend.h"

#include "ProviderTestSupport.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

using testsupport::bytes;
using testsupport::failureOf;
using testsupport::flags;
using testsupport::text;

using testsupport::FakeBackend;

const Credentials smtpOAuth = Credentials::oauth("token-1", std::nullopt, Date(0));

// The message id and date are fixed, so equal arguments give messages of equal size. The size
// limit test depends on that.
OutgoingMessage outgoing(std::vector<MailAddress> to, std::vector<MailAddress> bcc = {},
                        std::string body = "Hello") {
  OutgoingMessage m;
  m.messageID = InternetMessageID("m1@example.test");
  m.from = MailAddress("Ann", "ann@example.test");
  m.to = std::move(to);
  m.bcc = std::move(bcc);
  m.subject = "Hi";
  m.textBody = std::move(body);
  m.date = Date(700'000'000);
  return m;
}

struct SMTPFixture {
  // Declared before the session because members are initialized in declaration order and the
  // session's initializer uses it.
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  APISMTPSession session{backend, std::make_shared<DefaultMessageBuilder>(), MIMELimits::standard()};
  // Connects first, since connect() clears a sign-in and would undo one made earlier.
  APISMTPSession& signedIn() {
    session.connect();
    session.authenticate("ann@example.test", smtpOAuth);
    return session;
  }
};


TEST(APISMTPSessionTest, ConnectingReportsFixedCapabilitiesAndResetsTheSignIn) {
  SMTPFixture f;
  const SMTPServerInfo info = f.session.connect();
  EXPECT_EQ(info.extensions, (std::set<std::string>{"X-PROVIDER-API", "SIZE"}));
  // The limit comes from the backend: 1000 is the default of FakeBackend::maxSend.
  EXPECT_EQ(info.maxMessageSize, 1000);
  EXPECT_EQ(info.authMechanisms, std::set<SASLMechanism>{SASLMechanism::xoauth2});
  f.session.authenticate("ann", smtpOAuth);
  EXPECT_TRUE(f.session.isAuthenticated());
  f.session.connect();
  EXPECT_FALSE(f.session.isAuthenticated());
}

TEST(APISMTPSessionTest, OnlyAValidatedOAuthSignInAuthenticates) {
  SMTPFixture f;
  f.signedIn();
  // The session was signed in before this call. A refused attempt also ends the earlier sign-in,
  // so the old account cannot go on sending by mistake.
  EXPECT_EQ(failureOf([&] { f.session.authenticate("ann", Credentials::password("pw")); }),
            MailError::auth(true, "the provider API adapter needs an OAuth token"));
  EXPECT_FALSE(f.session.isAuthenticated());
  f.backend->failures.emplace("validate", MailError::auth(true, "HTTP 401 from provider API"));
  EXPECT_TRUE(failureOf([&] { f.session.authenticate("bob", smtpOAuth); }));
  EXPECT_FALSE(f.session.isAuthenticated());
  // The name and token are still on the client after validation failed: they are put there before
  // validate() runs, and a failure does not remove them. quit() clears the token.
  EXPECT_EQ(f.backend->client()->username(), "bob");
  EXPECT_EQ(f.backend->client()->token(), "token-1");
  EXPECT_EQ(failureOf([&] { f.session.send(outgoing({MailAddress("b@example.test")})); }),
            MailError::network(NetworkFailureKind::connectionLost, "session is not authenticated"));
  f.session.quit();
  EXPECT_EQ(f.backend->client()->token(), std::nullopt);
}

TEST(APISMTPSessionTest, BlindCopiesTravelInTheHeadAndTheReceiptNamesEveryRecipient) {
  SMTPFixture f;
  // Raised from the default 1000 so that the size check plays no part in this test.
  f.backend->maxSend = 1'000'000;
  f.signedIn();
  int hookRuns = 0;
  const SMTPSendReceipt receipt =
      f.session.send(outgoing({}, {MailAddress("Secret", "hidden@example.test")}),
                     [&] { ++hookRuns; });
  EXPECT_EQ(hookRuns, 1);
  ASSERT_EQ(f.backend->sent.size(), 1u);
  // rfind() with position 0 tests whether the bytes start with this text. The Bcc line comes first
  // and holds the bare address, without the display name "Secret".
  EXPECT_EQ(f.backend->sent[0].rfind("Bcc: <hidden@example.test>\r\n", 0), 0u);
  EXPECT_EQ(receipt.acceptedRecipients, std::vector<std::string>{"hidden@example.test"});
  EXPECT_TRUE(receipt.rejectedRecipients.empty());
  EXPECT_EQ(receipt.serverReply, "accepted");
  EXPECT_EQ(receipt.messageID, InternetMessageID("m1@example.test"));
  const std::string transmitted(receipt.transmitted.data.begin(), receipt.transmitted.data.end());
  // The copy in the receipt leaves out the Bcc line that the backend was given, so the hidden
  // address does not show in it.
  EXPECT_EQ(transmitted.find("Bcc:"), std::string::npos);
}

TEST(APISMTPSessionTest, TheSizeLimitCountsTheBlindCopyLine) {
  const std::vector<MailAddress> bcc = {MailAddress("b@example.test")};
  SMTPFixture probe;
  probe.backend->maxSend = 1'000'000;
  probe.signedIn();
  probe.session.send(outgoing({MailAddress("c@example.test")}, bcc));
  // Measures the bytes handed to the backend, Bcc line included, so the two fixtures below can sit
  // exactly on the limit and one byte under it.
  const int64_t size = static_cast<int64_t>(probe.backend->sent.at(0).size());

  SMTPFixture exact;
  // A message as large as the limit still passes.
  exact.backend->maxSend = size;
  exact.signedIn();
  exact.session.send(outgoing({MailAddress("c@example.test")}, bcc));
  EXPECT_EQ(exact.backend->sent.size(), 1u);

  SMTPFixture over;
  over.backend->maxSend = size - 1;
  over.signedIn();
  int hookRuns = 0;
  EXPECT_EQ(failureOf([&] {
              over.session.send(outgoing({MailAddress("c@example.test")}, bcc), [&] { ++hookRuns; });
            }),
            MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                         "message is " + std::to_string(size) +
                                             " bytes; the provider API takes at most " +
                                             std::to_string(size - 1)));
  // The size is checked before the commit action, so a message that is too large leaves no trace
  // of a send.
  EXPECT_EQ(hookRuns, 0);
  EXPECT_TRUE(over.backend->sent.empty());
}

TEST(APISMTPSessionTest, AMessageWithoutRecipientsFailsBeforeTheCommitAction) {
  SMTPFixture f;
  f.backend->maxSend = 1'000'000;
  f.signedIn();
  int hookRuns = 0;
  // Neither to nor bcc has an entry. A message with bcc alone is accepted, as the blind copy test
  // shows.
  EXPECT_EQ(failureOf([&] { f.session.send(outgoing({}), [&] { ++hookRuns; }); }),
            MailError::protocolViolation(ProtocolIssueKind::invalidInput, "message has no recipients"));
  EXPECT_EQ(hookRuns, 0);
}

TEST(APISMTPSessionTest, ASendThatGotNoAnswerMayHaveBeenDelivered) {
  const MailError unknown =
      MailError::network(NetworkFailureKind::outcomeUnknown, "the provider API send did not answer");
  // The first four errors leave open whether the provider took the message, so they are reported
  // as an unknown outcome and a caller can avoid sending it twice. A rate limit or an HTTP 400 is
  // a clear refusal and passes unchanged.
  const std::vector<std::pair<MailError, MailError>> cases = {
      {MailError::network(NetworkFailureKind::timeout, "timed out"), unknown},
      {MailError::network(NetworkFailureKind::other, "HTTP 502 from provider API"), unknown},
      {MailError::cancelled(), unknown},
      {MailError::offline(), unknown},
      {MailError::rateLimited(3.0), MailError::rateLimited(3.0)},
      {MailError::protocolViolation(ProtocolIssueKind::commandRejected, "HTTP 400 from provider API: x"),
       MailError::protocolViolation(ProtocolIssueKind::commandRejected, "HTTP 400 from provider API: x")},
  };
  for (const auto& [thrown, reported] : cases) {
    SMTPFixture f;
    f.backend->maxSend = 1'000'000;
    // Only sendRaw fails: the sign-in that follows looks up "validate" and still works.
    f.backend->failures.emplace("sendRaw", thrown);
    f.signedIn();
    EXPECT_EQ(failureOf([&] { f.session.send(outgoing({MailAddress("c@example.test")})); }), reported)
        << thrown;
    // The session stays usable for a retry.
    f.backend->failures.clear();
    f.session.send(outgoing({MailAddress("c@example.test")}));
  }
}

TEST(APISMTPSessionTest, ACommitActionThatThrowsStopsTheSend) {
  SMTPFixture f;
  f.backend->maxSend = 1'000'000;
  f.signedIn();
  const MailError stored = MailError::storage(StorageFailureKind::diskFull, "full");
  EXPECT_EQ(failureOf([&] { f.session.send(outgoing({MailAddress("c@example.test")}), [&] { throw stored; }); }),
            stored);
  // The backend records the bytes even when it then fails, so an empty list proves that sendRaw()
  // was not called.
  EXPECT_TRUE(f.backend->sent.empty());
}

} // namespace
} // namespace zarodido

namespace zarodido {
namespace {

TEST(APISMTPSessionTest, ABlindCopyAddressCannotAddHeaderLines) {
  SMTPFixture f;
  f.backend->maxSend = 1'000'000;
  f.signedIn();
  MailAddress hostile("x@example.test");
  // Set on the field after construction. Written out as it is, the Bcc line would end after the
  // first address and "X-Injected: 1" would become a header of its own. The send must therefore
  // fail with invalidInput instead of passing the text on.
  hostile.email = "x@example.test>\r\nX-Injected: 1\r\n<y@example.test";
  const auto error = failureOf([&] { f.session.send(outgoing({MailAddress("c@example.test")}, {hostile})); });
  ASSERT_TRUE(error);
  ASSERT_TRUE(error->as<MailError::ProtocolViolation>());
  EXPECT_EQ(error->as<MailError::ProtocolViolation>()->kind, ProtocolIssueKind::invalidInput);
  EXPECT_TRUE(f.backend->sent.empty());
}

} // namespace
} // namespace zarodido
