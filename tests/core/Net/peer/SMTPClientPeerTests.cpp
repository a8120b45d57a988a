// The SMTP client against a real SMTP server (aiosmtpd) on 127.0.0.1, over the system's TLS
// transport with a test certificate authority: STARTTLS and implicit TLS, the three AUTH
// mechanisms, SIZE, refused recipients, 4xx and 5xx replies, multi-line replies, and a connection
// that drops right after the end of the message data.

#include "Net/NWByteStreamFactory.h"
#include "Net/Connections/NetConnectionFactory.h"
#include "support/SMTPServerHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zarodido {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::FixedMessageBuilder;
using testsupport::RecordingTracer;
using testsupport::sampleBuiltMessage;
using testsupport::SMTPServerHarness;

// Each test describes the server it needs in a JSON config, calls startServer, then drives session
// through connect, authenticate, send and quit, and compares the results with the commands and
// messages the server recorded. What goes out is taken from builder->built, which is why the tests
// pass an empty OutgoingMessage.
class SMTPClientPeerTest : public ::testing::Test {
protected:
  // The builder has a message from the start, so a test that sets none, such as
  // LOGINAndXOAUTH2SignIn, can still send.
  SMTPClientPeerTest() { builder->built = sampleBuiltMessage(); }

  // Certificates are issued once for the whole suite. The authority itself is a local that ends
  // here, so its PEM text and the issued identity are copied to the heap, where startServer finds
  // them for each test.
  static void SetUpTestSuite() {
    folder_ = new testsupport::TempFolder();
    testsupport::TestCertificates authority(folder_->path());
    identity_ = new testsupport::TestCertificates::Issued(
        authority.issue("smtp-server", "DNS:localhost,IP:127.0.0.1"));
    authorityPEM_ = new std::string(authority.authorityPEM());
  }
  // Deleted in the reverse order of creation: the folder the authority worked in goes last.
  static void TearDownTestSuite() {
    delete authorityPEM_;
    delete identity_;
    delete folder_;
  }

  // A server with STARTTLS (or implicit TLS) and the given extra configuration.
  void startServer(nlohmann::json config, bool implicitTLS = false) {
    // A default-constructed json is null and becomes an object at the first assignment by key, so
    // a test may pass a config it has not touched. The parameter is a copy; the caller's config
    // stays as it was.
    config["tls"] = {{"cert", identity_->certificate.string()}, {"key", identity_->key.string()}};
    if (implicitTLS)
      config["implicit_tls"] = true;
    // A second call within a test puts a new server in place of the previous one, so commands()
    // and transcript() start afresh. Tests that loop quit the old session first.
    server = std::make_unique<SMTPServerHarness>(std::move(config));
    auto streams = std::make_shared<NWByteStreamFactory>();
    // The server's certificate is issued by the test authority, so that authority has to be among
    // the roots for the TLS handshake to succeed.
    streams->testRoots = {*authorityPEM_};
    NetConnectionFactory factory(streams, nullptr, builder,
                                 std::make_shared<testsupport::TestSASLResponses>(),
                                 MIMELimits::standard(), "[127.0.0.1]", tracer);
    ServerEndpoint endpoint{"127.0.0.1", server->port(),
                            implicitTLS ? TransportSecurity::implicitTLS
                                        : TransportSecurity::startTLS};
    // The session is made with limits and timeouts as they stand now, so a test that wants other
    // values sets them before it calls startServer.
    session = factory.makeSMTPSession(endpoint, limits, timeouts);
  }

  // Returns the MailError that body throws, for comparison by value. An exception of another type
  // passes through and fails the test. When nothing is thrown, a non-fatal failure is recorded and
  // a default MailError returned, since a fatal assertion cannot be used in a function that
  // returns a value.
  template <class Body> MailError failureOf(Body&& body) {
    try {
      body();
    } catch (const MailError& error) {
      return error;
    }
    ADD_FAILURE() << "no MailError was thrown";
    return MailError();
  }

  // Nested pairs that start with a string become JSON objects, so "users" is {"alice": "s3cret"}.
  // The password serves PLAIN and LOGIN, the token XOAUTH2.
  static nlohmann::json withAuth(std::vector<std::string> mechanisms) {
    return {{"auth",
             {{"mechanisms", mechanisms},
              {"users", {{"alice", "s3cret"}}},
              {"tokens", {{"alice", "tok-123"}}}}}};
  }

  // Shared by all tests of the suite: null until SetUpTestSuite has run, and owned here until
  // TearDownTestSuite deletes them.
  static inline testsupport::TempFolder* folder_ = nullptr;
  static inline testsupport::TestCertificates::Issued* identity_ = nullptr;
  static inline std::string* authorityPEM_ = nullptr;

  // Shared with the session's factory, so assigning builder->built after startServer changes what
  // the next send transmits.
  std::shared_ptr<FixedMessageBuilder> builder = std::make_shared<FixedMessageBuilder>();
  // Not replaced by startServer: in a test with several servers, all() covers every session so
  // far.
  std::shared_ptr<RecordingTracer> tracer = std::make_shared<RecordingTracer>();
  ProtocolLimits limits{65536, 67108864, 100663296, 100000, 500, 16777216};
  // The fourth value bounds the sign-in as a whole; the silent-server test lowers it to 0.2.
  ConnectionTimeouts timeouts{10, 10, 1500, 20, 20};
  // Declared before session, so on destruction the session goes first, while its server still
  // exists.
  std::unique_ptr<SMTPServerHarness> server;
  std::unique_ptr<SMTPSession> session;
};

TEST_F(SMTPClientPeerTest, STARTTLSThenPLAINThenSend) {
  nlohmann::json config = withAuth({"PLAIN", "LOGIN"});
  config["size"] = 100000;
  startServer(config);
  // The line with a leading dot needs dot-stuffing: SMTP ends the data at a line holding a single
  // dot, so the client doubles a leading dot and the server removes the extra one. The received
  // message must equal the built bytes again.
  builder->built = sampleBuiltMessage("alice@example.test", {"bob@example.test"},
                                      "Hello Bob.\r\n.a line with a leading dot\r\n");
  // The info returned describes the second EHLO, the one sent inside TLS, which is why STARTTLS is
  // absent from it.
  SMTPServerInfo info = session->connect();
  EXPECT_EQ(info.maxMessageSize, 100000);
  EXPECT_THAT(info.extensions, Contains("AUTH"));
  EXPECT_THAT(info.extensions, Not(Contains("STARTTLS"))); // only offered in plain text
  EXPECT_EQ(info.authMechanisms,
            (std::set<SASLMechanism>{SASLMechanism::plain, SASLMechanism::login}));

  session->authenticate("alice", Credentials::password("s3cret"));
  SMTPSendReceipt receipt = session->send(OutgoingMessage{});
  session->quit();

  EXPECT_THAT(receipt.acceptedRecipients, ElementsAre("bob@example.test"));
  EXPECT_EQ(receipt.serverReply, "2.0.0 Queued as 1234");
  EXPECT_THAT(server->commands(),
              ElementsAre("EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT"));
  auto transcript = server->transcript();
  // Index 3 is the AUTH after EHLO, STARTTLS and EHLO. With PLAIN and LOGIN both offered, PLAIN is
  // chosen.
  EXPECT_EQ(transcript[3]["arg"], "PLAIN");
  EXPECT_EQ(transcript[3]["ok"], true);
  // SIZE counts the message as built, without the dot added by stuffing. ElementsAre also shows
  // that this ASCII message goes out with no further MAIL option.
  EXPECT_THAT(transcript[4]["options"],
              ElementsAre("SIZE=" + std::to_string(builder->built.data.size())));
  EXPECT_THAT(server->receivedMessages(),
              ElementsAre(std::string(builder->built.data.begin(), builder->built.data.end())));
  EXPECT_THAT(tracer->all(), Not(HasSubstr("s3cret")));
  EXPECT_THAT(tracer->all(), Not(HasSubstr("leading dot")));
}

TEST_F(SMTPClientPeerTest, AnInternationalMessageGoesWithSMTPUTF8AndNeverToAServerWithoutIt) {
  const std::string oskar = "oskar.l\xC3\xB3pez@example.org";
  const std::string data = "From: alice@example.test\r\nTo: =?UTF-8?B?T3NrYXIgTMOzcGV6?= <" +
                           oskar +
                           ">\r\nSubject: Re: Hola\r\nMessage-ID: <m1@example.test>\r\n\r\n"
                           "Hola.\r\n";
  for (bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "SMTPUTF8 offered" : "no SMTPUTF8");
    nlohmann::json config = withAuth({"PLAIN"});
    config["smtputf8"] = offered;
    startServer(config);
    // Assembled by hand because the To header has to carry the address as raw UTF-8 bytes, and the
    // envelope recipient must be the same address.
    builder->built = BuiltMessage{std::vector<uint8_t>(data.begin(), data.end()),
                                  InternetMessageID("m1@example.test"), "alice@example.test",
                                  {oskar}};
    EXPECT_EQ(session->connect().extensions.contains("SMTPUTF8"), offered);
    session->authenticate("alice", Credentials::password("s3cret"));
    if (offered) {
      EXPECT_THAT(session->send(OutgoingMessage{}).acceptedRecipients, ElementsAre(oskar));
      auto transcript = server->transcript();
      // Seven entries are EHLO, STARTTLS, EHLO, AUTH, MAIL, RCPT and DATA; the checks below index
      // MAIL at 4 and RCPT at 5.
      ASSERT_GE(transcript.size(), 7u);
      EXPECT_THAT(transcript[4]["options"], Contains("SMTPUTF8"));
      EXPECT_THAT(transcript[4]["options"], Contains("BODY=8BITMIME"));
      EXPECT_EQ(transcript[5]["arg"], oskar);
      EXPECT_THAT(server->receivedMessages(), ElementsAre(data));
    } else {
      EXPECT_EQ(failureOf([&] { session->send(OutgoingMessage{}); }),
                MailError::unsupportedCapability("SMTPUTF8"));
      // Refused before MAIL FROM; the connection still carries a plain message.
      builder->built = sampleBuiltMessage();
      EXPECT_NO_THROW(session->send(OutgoingMessage{}));
      // The single MAIL belongs to the plain message: the refused one left no command behind, not
      // even an RSET.
      EXPECT_THAT(server->commands(), ElementsAre("EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL",
                                                  "RCPT", "DATA"));
    }
    session->quit();
  }
}

TEST_F(SMTPClientPeerTest, AServerSilentAfterAUTHEndsTheSignInAtItsDeadline) {
  // Reads may wait long; the sign-in as a whole has 0.2 s, which a server that never answers
  // cannot meet however fast the machine is.
  timeouts = ConnectionTimeouts{10, 10, 1500, 0.2, 20};
  nlohmann::json config = withAuth({"PLAIN"});
  config["silent_after_auth"] = true;
  startServer(config);
  session->connect();
  EXPECT_EQ(failureOf([&] { session->authenticate("alice", Credentials::password("s3cret")); }),
            MailError::network(NetworkFailureKind::timeout, "command deadline exceeded"));
  // Missing the deadline also ends the connection. A late reply to AUTH could otherwise be taken
  // for the answer to the next command.
  EXPECT_EQ(failureOf([&] { session->send(OutgoingMessage{}); }),
            MailError::network(NetworkFailureKind::connectionLost, "not connected"));
  EXPECT_THAT(server->commands(), ElementsAre("EHLO", "STARTTLS", "EHLO", "AUTH"));
  // quit on a session that has already lost its connection must not throw; an exception here would
  // fail the test.
  session->quit();
}

TEST_F(SMTPClientPeerTest, ImplicitTLSSubmission) {
  startServer(withAuth({"PLAIN"}), true);
  builder->built = sampleBuiltMessage();
  session->connect();
  session->authenticate("alice", Credentials::password("s3cret"));
  EXPECT_THAT(session->send(OutgoingMessage{}).acceptedRecipients, ElementsAre("bob@example.test"));
  session->quit();
  // TLS is up before the first command, so there is no STARTTLS and one EHLO is enough.
  EXPECT_THAT(server->commands(), ElementsAre("EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT"));
}

TEST_F(SMTPClientPeerTest, LOGINAndXOAUTH2SignIn) {
  struct Case {
    const char* mechanism;
    Credentials good;
    Credentials bad;
  };
  const Case cases[] = {
      {"LOGIN", Credentials::password("s3cret"), Credentials::password("wrong")},
      {"XOAUTH2", Credentials::oauth("tok-123", std::nullopt, Date(0)),
       Credentials::oauth("expired", std::nullopt, Date(0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mechanism);
    // The server offers one mechanism per round, which leaves the client no other to choose.
    startServer(withAuth({c.mechanism}));
    session->connect();
    MailError refused = failureOf([&] { session->authenticate("alice", c.bad); });
    // as<> yields null for an error of another kind, so this has to stop the test before detail is
    // read through the pointer.
    ASSERT_NE(refused.as<MailError::Auth>(), nullptr) << refused;
    EXPECT_TRUE(refused.needsReauth());
    EXPECT_THAT(refused.as<MailError::Auth>()->detail, HasSubstr("SMTP 535: "));
    // A refusal keeps the connection: the right credentials work on it.
    EXPECT_NO_THROW(session->authenticate("alice", c.good));
    EXPECT_NO_THROW(session->send(OutgoingMessage{}));
    session->quit();
    auto transcript = server->transcript();
    std::vector<bool> outcomes;
    for (const auto& entry : transcript) {
      if (entry["cmd"] == "AUTH")
        outcomes.push_back(entry["ok"].get<bool>());
    }
    // Both attempts appear in one transcript, the refused one first, so they were made to the same
    // server.
    EXPECT_THAT(outcomes, ElementsAre(false, true));
    EXPECT_THAT(tracer->all(), Not(HasSubstr("s3cret")));
    EXPECT_THAT(tracer->all(), Not(HasSubstr("tok-123")));
  }
}

TEST_F(SMTPClientPeerTest, AuthRefusalsAreClassified) {
  // The reply code decides the kind of error and how the text is put together: 454 gives an auth
  // error reading "SMTP 454: 4.7.0 ...", while 504 gives a rejected command reading "AUTH: 504
  // 5.5.4 ...".
  const std::pair<const char*, MailError> cases[] = {
      {"454 4.7.0 Temporary authentication failure",
       MailError::auth(false, "SMTP 454: 4.7.0 Temporary authentication failure")},
      {"504 5.5.4 Unrecognized authentication type",
       MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                    "AUTH: 504 5.5.4 Unrecognized authentication type")},
  };
  for (const auto& [reply, expected] : cases) {
    SCOPED_TRACE(reply);
    nlohmann::json config = withAuth({"PLAIN"});
    config["auth_reply"] = reply;
    startServer(config);
    session->connect();
    EXPECT_EQ(failureOf([&] { session->authenticate("alice", Credentials::password("s3cret")); }),
              expected);
    session->quit();
  }
}

TEST_F(SMTPClientPeerTest, MessageOverTheAnnouncedSizeIsNotOffered) {
  nlohmann::json config;
  config["size"] = 500;
  startServer(config);
  // The body alone has 600 bytes, over the announced 500 whatever the headers add.
  builder->built = sampleBuiltMessage("a@x.test", {"b@x.test"}, std::string(600, 'z'));
  session->connect();
  EXPECT_EQ(failureOf([&] { session->send(OutgoingMessage{}); }),
            MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                         "message larger than the server's SIZE limit"));
  builder->built = sampleBuiltMessage("a@x.test", {"b@x.test"}, "short\r\n");
  EXPECT_NO_THROW(session->send(OutgoingMessage{}));
  session->quit();
  // One MAIL for two sends: the size is checked before the transaction opens, so the large message
  // sends nothing and the short one needs no RSET.
  EXPECT_THAT(server->commands(),
              ElementsAre("EHLO", "STARTTLS", "EHLO", "MAIL", "RCPT", "DATA", "QUIT"));
}

TEST_F(SMTPClientPeerTest, RefusedRecipientsAreReportedAndTemporaryOnesStayVisible) {
  nlohmann::json config;
  config["rcpt_replies"] = {{"gone@x.test", "550 5.1.1 No such user"},
                            {"busy@x.test", "450 4.2.1 Mailbox busy"}};
  config["ehlo_extra"] = {"PIPELINING"};
  startServer(config);
  builder->built = sampleBuiltMessage("a@x.test", {"gone@x.test", "ok@x.test", "busy@x.test"});
  EXPECT_THAT(session->connect().extensions, Contains("PIPELINING"));
  // One accepted recipient is enough for the send to go ahead; refusals are then listed in the
  // receipt instead of thrown.
  SMTPSendReceipt receipt = session->send(OutgoingMessage{});
  EXPECT_THAT(receipt.acceptedRecipients, ElementsAre("ok@x.test"));
  // In the order of the message's recipients, each reply split into code and text: "550 5.1.1 No
  // such user" becomes 550 and "5.1.1 No such user".
  EXPECT_THAT(receipt.rejectedRecipients,
              ElementsAre(SMTPSendReceipt::Rejection{"gone@x.test", 550, "5.1.1 No such user"},
                          SMTPSendReceipt::Rejection{"busy@x.test", 450, "4.2.1 Mailbox busy"}));
  session->quit();
  auto transcript = server->transcript();
  auto data = std::find_if(transcript.begin(), transcript.end(),
                           [](const auto& entry) { return entry["cmd"] == "DATA"; });
  ASSERT_NE(data, transcript.end());
  EXPECT_THAT((*data)["recipients"], ElementsAre("ok@x.test"));
}

TEST_F(SMTPClientPeerTest, EveryRecipientRefusedResetsAndKeepsTheConnection) {
  nlohmann::json config;
  config["rcpt_replies"] = {{"gone@x.test", "550 5.1.1 No such user"},
                            {"nobody@x.test", "553 5.1.3 Bad address"}};
  startServer(config);
  builder->built = sampleBuiltMessage("a@x.test", {"gone@x.test", "nobody@x.test"});
  session->connect();
  // With nobody left to deliver to, send throws, and the error carries the first refusal, the 550,
  // not the later 553.
  EXPECT_EQ(failureOf([&] { session->send(OutgoingMessage{}); }),
            MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                         "RCPT TO: 550 5.1.1 No such user"));
  builder->built = sampleBuiltMessage("a@x.test", {"ok@x.test"});
  EXPECT_NO_THROW(session->send(OutgoingMessage{}));
  session->quit();
  // RSET clears the open transaction, so the second MAIL can follow on the same connection without
  // a new EHLO.
  EXPECT_THAT(server->commands(), ElementsAre("EHLO", "STARTTLS", "EHLO", "MAIL", "RCPT", "RCPT",
                                              "RSET", "MAIL", "RCPT", "DATA", "QUIT"));
}

TEST_F(SMTPClientPeerTest, TransactionRefusalsMapByCode) {
  struct Case {
    const char* key;
    const char* reply;
    MailError expected;
    bool connectionKept;
  };
  // Two 4xx replies to the same command differ: 451 means rate limited and keeps the connection,
  // 452 becomes a network error and closes it. A 554 after the data rejects the message but keeps
  // the connection.
  const Case cases[] = {
      {"mail_reply", "451 4.7.1 Rate limit exceeded", MailError::rateLimited(), true},
      {"mail_reply", "452 4.3.1 Insufficient system storage",
       MailError::network(NetworkFailureKind::other,
                          "MAIL FROM: 452 4.3.1 Insufficient system storage"),
       false},
      {"data_reply", "554 5.6.0 Message rejected",
       MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                    "end of DATA: 554 5.6.0 Message rejected"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    nlohmann::json config;
    config[c.key] = c.reply;
    startServer(config);
    builder->built = sampleBuiltMessage();
    session->connect();
    EXPECT_EQ(failureOf([&] { session->send(OutgoingMessage{}); }), c.expected);
    // RSET is sent in all three cases, also for the 452, where the connection is closed
    // afterwards.
    EXPECT_THAT(server->commands(), Contains("RSET"));
    // connect throws on a session that is still connected, so calling it again tells whether the
    // refusal closed the connection.
    if (c.connectionKept) {
      EXPECT_THROW(session->connect(), MailError); // still connected
    } else {
      EXPECT_NO_THROW(session->connect()); // closed: a new connection opens
    }
    session->quit();
  }
}

TEST_F(SMTPClientPeerTest, MultiLineFinalReplyIsJoined) {
  nlohmann::json config;
  config["data_reply"] = "250-2.0.0 Accepted\r\n250 2.0.0 Queued as 77";
  startServer(config);
  builder->built = sampleBuiltMessage();
  session->connect();
  // The code and its separator are cut from each line and the texts joined with a space.
  EXPECT_EQ(session->send(OutgoingMessage{}).serverReply, "2.0.0 Accepted 2.0.0 Queued as 77");
  session->quit();
}

TEST_F(SMTPClientPeerTest, ConnectionDroppedAfterTheEndOfDataIsOutcomeUnknown) {
  nlohmann::json config;
  config["drop_after_data"] = true;
  startServer(config);
  builder->built = sampleBuiltMessage();
  session->connect();
  MailError error = failureOf([&] { session->send(OutgoingMessage{}); });
  // Once the message data has ended, a lost connection no longer shows whether the server took the
  // message. The error has a kind of its own, because sending again could deliver it twice.
  EXPECT_EQ(error, MailError::network(NetworkFailureKind::outcomeUnknown,
                                      "connection ended before the server's final reply; the "
                                      "message may have been delivered"));
  EXPECT_EQ(server->receivedMessages().size(), 1u); // the server did get the message
  EXPECT_THAT(server->commands(), Not(Contains("RSET")));
  EXPECT_NO_THROW(session->connect()); // the broken connection was dropped
  session->quit();
}

TEST_F(SMTPClientPeerTest, FailingCommitActionLeavesNothingForTheServerToAccept) {
  startServer(nlohmann::json::object());
  builder->built = sampleBuiltMessage();
  session->connect();
  bool ran = false;
  // Passed to send as its second argument. What it throws must come out of send unchanged, and ran
  // shows that it was really called.
  auto failing = [&] {
    ran = true;
    throw MailError::storage(StorageFailureKind::ioError, "outbox not writable");
  };
  EXPECT_EQ(failureOf([&] { session->send(OutgoingMessage{}, failing); }),
            MailError::storage(StorageFailureKind::ioError, "outbox not writable"));
  EXPECT_TRUE(ran);
  session->quit();
  // Give the server the chance to report anything it accepted: a new session's full send.
  session->connect();
  session->send(OutgoingMessage{});
  session->quit();
  // The one message is from the second session; had the aborted send been accepted as well, there
  // would be two.
  EXPECT_EQ(server->receivedMessages().size(), 1u);
}

TEST_F(SMTPClientPeerTest, PlainTextInjectedBehindTheSTARTTLSReplyIsIgnored) {
  nlohmann::json config = withAuth({"LOGIN"});
  config["inject_after_starttls"] = true;
  startServer(config);
  SMTPServerInfo info = session->connect();
  // Exactly the mechanism from the config: plain-text bytes kept across the switch to TLS would be
  // read as the reply to the second EHLO, and the sign-in below would get out of step with the
  // server.
  EXPECT_EQ(info.authMechanisms, std::set<SASLMechanism>{SASLMechanism::login});
  EXPECT_NO_THROW(session->authenticate("alice", Credentials::password("s3cret")));
  session->quit();
}

} // namespace
} // namespace zarodido
