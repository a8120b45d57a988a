/*
 * Checks which path a sign-in takes: the provider API or an ordinary network session. An
 * APIRoutingConnectionFactory is built over a recording factory and a scripted HTTP transport, so
 * network calls end up as lines in one shared RoutingLog and API calls as requests in the
 * transport. A test looks at both to see where control went. The order of calls matters for the
 * IMAP routing session, which must be connected before authenticate() picks the inner session by
 * the kind of credentials. Until that choice the routing sessions answer from their own state.
 */
#include "Providers/APIRoutingConnectionFactory.h"

#include "MIME/DefaultMIMEParser.h"
#include "MIME/DefaultMessageBuilder.h"
#include "Providers/APIIMAPSession.h"
#include "Providers/APIRoutingIMAPSession.h"
#include "Providers/APIRoutingSMTPSession.h"
#include "Providers/APISMTPSession.h"
#include "Providers/InMemoryAPIAdapterStateStore.h"
#include "ScriptedTransport.h"

#include "ProviderTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

namespace zarodido {
namespace {

using testsupport::bytes;
using testsupport::failureOf;
using testsupport::flags;
using testsupport::text;

using testsupport::ScriptedTransport;

const Credentials routingOAuth = Credentials::oauth("token-1", std::nullopt, Date(0));

// Network sessions stand-ins: they log their calls to a shared log and can be told to fail.
struct RoutingLog {
  // Taken by add() only. The tests read lines and set the failures directly, after the calls under
  // test have returned.
  std::mutex mutex;
  std::vector<std::string> lines;
  std::optional<MailError> failConnect;
  std::optional<MailError> failAuthenticate;
  void add(std::string line) {
    std::lock_guard guard(mutex);
    lines.push_back(std::move(line));
  }
};

// Logs just the calls that show routing or clean-up. Most other operations return empty values, so
// a test that needs real data from them cannot use this class.
class RecordingIMAPSession final : public IMAPSession {
public:
  RecordingIMAPSession(std::shared_ptr<RoutingLog> log, std::string name) : log_(log), name_(name) {}
  IMAPSessionState state() noexcept override { return state_; }
  IMAPCapabilities connect() override {
    // The line is logged before the failure check, so a refused attempt still shows up in the log.
    // The state changes after the check, so a failed connect leaves it as it was.
    log_->add(name_ + " connect");
    if (log_->failConnect)
      throw *log_->failConnect;
    state_ = IMAPSessionState::connected;
    return IMAPCapabilities({"IMAP4REV1", "IDLE"});
  }
  void authenticate(const std::string& user, const Credentials&) override {
    log_->add(name_ + " authenticate " + user);
    if (log_->failAuthenticate)
      throw *log_->failAuthenticate;
    state_ = IMAPSessionState::authenticated;
  }
  // The greeting of the routing session has no IDLE, so finding IDLE here proves that the question
  // reached this object.
  IMAPCapabilities capabilities() override { return IMAPCapabilities({"IDLE"}); }
  std::vector<IMAPFolder> listFolders() override {
    log_->add(name_ + " listFolders");
    return {};
  }
  FolderStatus status(const std::string&) override { return {}; }
  FolderStatus select(const std::string&, bool) override {
    state_ = IMAPSessionState::selected;
    return {};
  }
  std::vector<IMAPUID> uidSearch(const IMAPSearchCriteria&) override { return {}; }
  std::vector<IMAPMessageSummary> fetchSummaries(const UIDSet&, SummaryFetchOptions) override { return {}; }
  IMAPFlagDelta fetchChanges(ModSeq, UIDValidity) override { return {}; }
  std::vector<uint8_t> fetchMessage(IMAPUID, int64_t) override { return {}; }
  std::vector<uint8_t> fetchPart(IMAPUID, const PartID&, int64_t) override { return {}; }
  void storeFlags(const UIDSet&, FlagOperation, const MessageFlags&, bool) override {}
  std::optional<IMAPUIDMapping> move(const UIDSet&, const std::string&) override { return {}; }
  std::optional<IMAPUIDMapping> copy(const UIDSet&, const std::string&) override { return {}; }
  std::optional<IMAPUIDMapping> append(const std::vector<uint8_t>&, const std::string&,
                                       const MessageFlags&, std::optional<Date>) override { return {}; }
  void createFolder(const std::string&) override {}
  void renameFolder(const std::string&, const std::string&) override {}
  void deleteFolder(const std::string&) override {}
  void expunge(const std::optional<UIDSet>&) override {}
  void noop() override {}
  // The event is queued and the channel finished before it is returned. A reader therefore gets
  // exists(3) at once, with no producing thread to wait for.
  std::shared_ptr<Channel<IMAPIdleEvent>> idle() noexcept override {
    auto channel = Channel<IMAPIdleEvent>::make();
    channel->yield(IMAPIdleEvent::exists(3));
    channel->finish();
    return channel;
  }
  // This line in the log is how a test sees that a discarded or finished session was closed.
  void logout() noexcept override {
    log_->add(name_ + " logout");
    state_ = IMAPSessionState::loggedOut;
  }
  void drop() { state_ = IMAPSessionState::disconnected; }

private:
  std::shared_ptr<RoutingLog> log_;
  std::string name_;
  IMAPSessionState state_ = IMAPSessionState::disconnected;
};

// Keeps no state of its own: the order of the logged lines is all that a test can check.
class RecordingSMTPSession final : public SMTPSession {
public:
  RecordingSMTPSession(std::shared_ptr<RoutingLog> log, std::string name) : log_(log), name_(name) {}
  SMTPServerInfo connect() override {
    log_->add(name_ + " connect");
    return {};
  }
  void authenticate(const std::string& user, const Credentials&) override {
    log_->add(name_ + " authenticate " + user);
    if (log_->failAuthenticate)
      throw *log_->failAuthenticate;
  }
  using SMTPSession::send;
  // An override hides the other base class overloads of the same name, so the using line above is
  // needed for calls to them through this type.
  SMTPSendReceipt send(const OutgoingMessage&) override {
    log_->add(name_ + " send");
    return {};
  }
  void quit() noexcept override { log_->add(name_ + " quit"); }

private:
  std::shared_ptr<RoutingLog> log_;
  std::string name_;
};

// Stands for the ordinary factory behind the routing one. Its "make" lines carry host and port,
// while each session it builds is called "net", so two sessions of one test differ in the log by
// their position alone.
class RecordingFactory final : public ConnectionFactory {
public:
  explicit RecordingFactory(std::shared_ptr<RoutingLog> log) : log_(log) {}
  std::unique_ptr<IMAPSession> makeIMAPSession(const ServerEndpoint& endpoint, const ProtocolLimits&,
                                               const ConnectionTimeouts&) const override {
    log_->add("make imap " + endpoint.host + ":" + std::to_string(endpoint.port));
    return std::make_unique<RecordingIMAPSession>(log_, "net");
  }
  std::unique_ptr<SMTPSession> makeSMTPSession(const ServerEndpoint& endpoint, const ProtocolLimits&,
                                               const ConnectionTimeouts&) const override {
    log_->add("make smtp " + endpoint.host + ":" + std::to_string(endpoint.port));
    return std::make_unique<RecordingSMTPSession>(log_, "net");
  }

private:
  std::shared_ptr<RoutingLog> log_;
};

// Each fixture has its own log, transport and state store, so nothing carries over from one
// fixture to the next.
struct RoutingFixture {
  // The body can use log and transport although they are declared further down, because member
  // initializers run before the constructor body.
  explicit RoutingFixture(std::set<APIAdapterKind> enabled = APIAdapterConfiguration::defaultEnabled()) {
    APIAdapterConfiguration configuration = APIAdapterConfiguration::application();
    configuration.enabled = std::move(enabled);
    factory = std::make_unique<APIRoutingConnectionFactory>(
        std::make_shared<RecordingFactory>(log),
        std::make_shared<APIMailboxRegistry>(std::make_shared<InMemoryAPIAdapterStateStore>()),
        transport, nullptr, configuration, std::make_shared<DefaultMIMEParser>(),
        std::make_shared<DefaultMessageBuilder>(), MIMELimits::standard());
  }
  std::unique_ptr<IMAPSession> imap(const std::string& host) {
    return factory->makeIMAPSession({host, 993, TransportSecurity::implicitTLS}, ProtocolLimits{},
                                    ConnectionTimeouts{});
  }
  std::unique_ptr<SMTPSession> smtp(const std::string& host) {
    return factory->makeSMTPSession({host, 465, TransportSecurity::implicitTLS}, ProtocolLimits{},
                                    ConnectionTimeouts{});
  }
  std::shared_ptr<RoutingLog> log = std::make_shared<RoutingLog>();
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::unique_ptr<APIRoutingConnectionFactory> factory;
};


TEST(APIAdapterKindTest, HostsAreClassifiedByExactName) {
  // The whole name must match, after ignoring case and dropping dots at both ends:
  // ".smtp.gmail.com." is compared as "smtp.gmail.com". A known name with something before or
  // after it does not match, and "..." gives the same answer as an empty host.
  const std::vector<std::pair<std::string, std::optional<APIAdapterKind>>> cases = {
      {"imap.gmail.com", APIAdapterKind::gmail},
      {"IMAP.Gmail.COM", APIAdapterKind::gmail},
      {".smtp.gmail.com.", APIAdapterKind::gmail},
      {"imap.googlemail.com", APIAdapterKind::gmail},
      {"evil.imap.gmail.com", std::nullopt},
      {"imap.gmail.com.evil.test", std::nullopt},
      {"outlook.office365.com", APIAdapterKind::graph},
      {"smtp-mail.outlook.com", APIAdapterKind::graph},
      {"outlook.office.com", APIAdapterKind::graph},
      {"imap.example.test", std::nullopt},
      {"...", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [host, kind] : cases)
    EXPECT_EQ(apiAdapterKindForHost(host), kind) << host;
  // Parsing a kind from its stored text is case-sensitive, unlike the host lookup above.
  EXPECT_EQ(fromString<APIAdapterKind>("graph"), APIAdapterKind::graph);
  EXPECT_EQ(fromString<APIAdapterKind>("Graph"), std::nullopt);
}

TEST(APIAdapterKindTest, AccountsAreClassifiedByKeyCredentialsAndWhatIsEnabled) {
  const auto both = std::set<APIAdapterKind>{APIAdapterKind::gmail, APIAdapterKind::graph};
  const auto defaults = APIAdapterConfiguration::defaultEnabled();
  // The key matches and gmail is enabled, but a password cannot be used with the API, so the
  // account stays on the network path.
  EXPECT_EQ(apiAdapterKindForAccount("gmail", Credentials::password("pw"), both), std::nullopt);
  // The account key is compared without regard to case. The next check repeats it with the
  // defaults, which leave graph out, and the answer becomes nullopt.
  EXPECT_EQ(apiAdapterKindForAccount("OFFICE365", routingOAuth, both), APIAdapterKind::graph);
  EXPECT_EQ(apiAdapterKindForAccount("office365", routingOAuth, defaults), std::nullopt);
  EXPECT_EQ(apiAdapterKindForAccount("gmail", routingOAuth, defaults), APIAdapterKind::gmail);
  EXPECT_EQ(apiAdapterKindForAccount("outlook", routingOAuth, defaults), std::nullopt);
  EXPECT_EQ(apiAdapterKindForAccount("fastmail", routingOAuth, both), std::nullopt);
}

TEST(APIRoutingConnectionFactoryTest, OnlyEnabledProviderHostsGetRoutingSessions) {
  struct Case {
    std::set<APIAdapterKind> enabled;
    std::string host;
    bool routed;
  };
  const std::vector<Case> cases = {
      {APIAdapterConfiguration::defaultEnabled(), "imap.gmail.com", true},
      {APIAdapterConfiguration::defaultEnabled(), "outlook.office365.com", false},
      {{APIAdapterKind::graph}, "outlook.office365.com", true},
      {{APIAdapterKind::graph, APIAdapterKind::gmail}, "imap.example.test", false},
  };
  // A fresh fixture per row makes the line and request counts below belong to that row alone.
  for (const Case& c : cases) {
    RoutingFixture f(c.enabled);
    const auto session = f.imap(c.host);
    // The cast tells a routing session from the recording one, which the factory hands through
    // unchanged for a host it does not route.
    EXPECT_EQ(dynamic_cast<APIRoutingIMAPSession*>(session.get()) != nullptr, c.routed) << c.host;
    // The SMTP call uses the same host as the IMAP call. A row that is not routed thus leaves two
    // lines, "make imap ..." and "make smtp ...", and a routed row leaves none.
    const auto submission = f.smtp(c.host);
    EXPECT_EQ(dynamic_cast<APIRoutingSMTPSession*>(submission.get()) != nullptr, c.routed) << c.host;
    // No session is built behind a routing session before authenticate, and no traffic happens.
    EXPECT_EQ(f.log->lines.size(), c.routed ? 0u : 2u) << c.host;
    EXPECT_TRUE(f.transport->requests().empty());
  }
}

TEST(APIRoutingConnectionFactoryTest, CredentialsChooseBetweenTheAPIAndANetworkSession) {
  RoutingFixture f;
  auto password = f.imap("imap.gmail.com");
  // Connecting the routing session logs nothing. The password in the next call makes it build,
  // connect and sign in a network session, which gives the three expected lines in that order.
  password->connect();
  password->authenticate("ann", Credentials::appPassword("pw"));
  EXPECT_EQ(f.log->lines, (std::vector<std::string>{"make imap imap.gmail.com:993", "net connect",
                                                    "net authenticate ann"}));
  EXPECT_TRUE(password->capabilities().supportsIdle()); // the network session answers

  f.log->lines.clear();
  auto api = f.imap("imap.gmail.com");
  api->connect();
  api->authenticate("ann", routingOAuth);
  // With OAuth credentials the wrapped factory is not asked for a session at all, so the log stays
  // empty.
  EXPECT_TRUE(f.log->lines.empty());
  EXPECT_TRUE(api->capabilities().has("X-PROVIDER-API"));
  const auto requests = f.transport->requests();
  // The sign-in costs exactly one request, which fetches the profile with the token and so proves
  // that the token works.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, "https://gmail.googleapis.com/gmail/v1/users/me/profile");
  EXPECT_EQ(ScriptedTransport::header(requests[0], "Authorization"), "Bearer token-1");
  // Gmail requests carry no Prefer header; the Graph test below expects one.
  EXPECT_EQ(ScriptedTransport::header(requests[0], "Prefer"), "");
}

TEST(APIRoutingConnectionFactoryTest, GraphClientsAskForImmutableIds) {
  // Graph has to be enabled by hand, since the default set does not contain it.
  RoutingFixture f({APIAdapterKind::graph});
  auto api = f.smtp("smtp.office365.com");
  api->connect();
  api->authenticate("ann", routingOAuth);
  const auto requests = f.transport->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, "https://graph.microsoft.com/v1.0/me/mailFolders/inbox?$select=id");
  // Graph normally gives a message a new id when it moves to another folder. This header asks for
  // ids that survive the move, so that stored ids keep pointing at the same message.
  EXPECT_EQ(ScriptedTransport::header(requests[0], "Prefer"), "IdType=\"ImmutableId\"");
}

TEST(APIRoutingIMAPSessionTest, TheRoutingSessionKeepsItsOwnStateUntilAChoice) {
  RoutingFixture f;
  auto session = f.imap("imap.gmail.com");
  // The one error for every mailbox operation before a sign-in, whichever operation is tried.
  const MailError notAuthenticated =
      MailError::network(NetworkFailureKind::connectionLost, "session is not authenticated");
  const MailError needsConnect = MailError::protocolViolation(
      ProtocolIssueKind::unexpectedResponse, "authenticate() needs a connected session");
  EXPECT_EQ(session->state(), IMAPSessionState::disconnected);
  // Without a connect() first there is no sign-in, even with credentials that would be accepted
  // later.
  EXPECT_EQ(failureOf([&] { session->authenticate("ann", routingOAuth); }), needsConnect);
  // The greeting is the routing session's own and offers both OAuth and password mechanisms,
  // because the credentials have not yet decided the path.
  EXPECT_EQ(session->connect(), IMAPCapabilities({"IMAP4REV1", "AUTH=XOAUTH2", "AUTH=PLAIN"}));
  EXPECT_EQ(session->state(), IMAPSessionState::connected);
  // An open session has to be logged out before it can connect again, as the end of this test
  // does.
  EXPECT_EQ(failureOf([&] { session->connect(); }),
            MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                         "connect() on an open session"));
  EXPECT_EQ(failureOf([&] { session->listFolders(); }), notAuthenticated);
  EXPECT_EQ(failureOf([&] { session->noop(); }), notAuthenticated);
  // idle() is noexcept and cannot throw, so the error travels in the channel and appears when
  // next() reads it.
  EXPECT_EQ(failureOf([&] { session->idle()->next(); }), notAuthenticated);

  // A candidate that cannot connect is logged out; the routing session stays connected.
  f.log->failConnect = MailError::network(NetworkFailureKind::connectionRefused, "down");
  // A password leads to a network candidate, whose connect() throws. The caller gets that error
  // unchanged, and the candidate is closed before the error reaches the caller.
  EXPECT_EQ(failureOf([&] { session->authenticate("ann", Credentials::password("pw")); }),
            *f.log->failConnect);
  EXPECT_EQ(f.log->lines.back(), "net logout");
  EXPECT_EQ(session->state(), IMAPSessionState::connected);
  // The failure is sticky, so the retry would fail too without this reset.
  f.log->failConnect.reset();
  session->authenticate("ann", Credentials::password("pw")); // a new candidate
  EXPECT_EQ(session->state(), IMAPSessionState::authenticated);
  // An authenticated session no longer counts as merely connected, so a second sign-in gets the
  // same error as one made too early.
  EXPECT_EQ(failureOf([&] { session->authenticate("ann", Credentials::password("pw")); }), needsConnect);
  EXPECT_EQ(session->idle()->next(), IMAPIdleEvent::exists(3)); // events of the chosen session

  session->logout();
  EXPECT_EQ(session->state(), IMAPSessionState::loggedOut);
  EXPECT_EQ(f.log->lines.back(), "net logout");
  // The state is connected, not authenticated: the earlier choice of session is gone and a new
  // sign-in is needed.
  session->connect();
  EXPECT_EQ(session->state(), IMAPSessionState::connected);

  // With no inner session to close, logout() still has to move the routing session's own state to
  // loggedOut.
  auto never = f.imap("imap.gmail.com");
  never->logout();
  EXPECT_EQ(never->state(), IMAPSessionState::loggedOut);
}

// Unlike the IMAP routing session, the SMTP one accepts a second authenticate() without a logout
// or a new connect().
TEST(APIRoutingSMTPSessionTest, EachSignInReplacesTheInnerSession) {
  RoutingFixture f;
  auto session = f.smtp("smtp.gmail.com");
  const SMTPServerInfo info = session->connect();
  EXPECT_EQ(info.authMechanisms, (std::set<SASLMechanism>{SASLMechanism::xoauth2, SASLMechanism::plain,
                                                          SASLMechanism::login}));
  // No size limit is reported while the inner session has not been chosen.
  EXPECT_FALSE(info.maxMessageSize);
  EXPECT_EQ(failureOf([&] { session->send(OutgoingMessage()); }),
            MailError::network(NetworkFailureKind::connectionLost, "session is not authenticated"));
  session->authenticate("ann", Credentials::password("pw"));
  // Replaces ann's session. The log below shows "net quit" before the second "make smtp", so the
  // old session is closed before the new one is built.
  session->authenticate("bob", Credentials::password("pw"));
  session->send(OutgoingMessage());
  session->quit();
  // Two inner sessions give two quits: the first comes from the replacement, the last from quit()
  // on the routing session. The send goes to bob's session alone.
  EXPECT_EQ(f.log->lines,
            (std::vector<std::string>{"make smtp smtp.gmail.com:465", "net connect", "net authenticate ann",
                                      "net quit", "make smtp smtp.gmail.com:465", "net connect",
                                      "net authenticate bob", "net send", "net quit"}));
  f.log->lines.clear();
  // The candidate connects and is then refused at authenticate(). It must still be closed, which
  // the last log line shows.
  f.log->failAuthenticate = MailError::auth(true, "refused");
  EXPECT_TRUE(failureOf([&] { session->authenticate("ann", Credentials::password("pw")); }));
  EXPECT_EQ(f.log->lines.back(), "net quit");
}

} // namespace
} // namespace zarodido
