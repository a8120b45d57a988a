// The provider API sessions, reached through the routing factory as the engine reaches them, against
// the Gmail and Graph fakes: the engine's own call pattern, then the faults a provider can show.

#include "Providers/APIRoutingConnectionFactory.h"

#include "Auth/DefaultSASLResponseBuilder.h"
#include "MIME/DefaultMIMEParser.h"
#include "MIME/DefaultMessageBuilder.h"
#include "Net/Connections/NetConnectionFactory.h"
#include "Net/NWByteStreamFactory.h"
#include "Providers/APIAccountStateCoding.h"
#include "Providers/AccountAPITokenProvider.h"
#include "Providers/FileAPIAdapterStateStore.h"
#include "../ProviderTestSupport.h"
#include "ProviderPeerSupport.h"

#include <gtest/gtest.h>

#include <mutex>

namespace zarodido {
namespace {

using testsupport::APIFakeServer;
using testsupport::bytes;
using testsupport::failureOf;
using testsupport::flags;
using nlohmann::json;

// Stands in for the account database. Saved accounts show up in accounts() alone: looking one up
// by its id finds nothing even when it is listed, and deleting leaves the list as it is.
class ListedAccounts final : public AccountStore {
public:
  void saveAccount(const AccountConfig& config) override { list.push_back(config); }
  std::optional<AccountConfig> account(const AccountID&) override { return std::nullopt; }
  std::vector<AccountConfig> accounts() override { return list; }
  void deleteAccount(const AccountID&) override {}
  std::vector<AccountConfig> list;
};

// Each account's token; a forced refresh hands out the account's "refreshed" token.
class RefreshingCredentials final : public CredentialProviding {
public:
  Credentials credentials(const AccountConfig& account, bool forceRefresh) override {
    // Graph's folder lookups run side by side, so several refused requests can ask for a refresh
    // at the same moment; the lock keeps the push_back calls apart.
    std::lock_guard guard(mutex);
    if (forceRefresh)
      refreshed.push_back(account.id.rawValue());
    // The token is built from the account id, "gmail" normally and "gmail-refreshed" after a
    // forced refresh, so the Authorization header seen by the fake tells which account's
    // credentials were used.
    return Credentials::oauth(account.id.rawValue() + (forceRefresh ? "-refreshed" : ""), "r", Date(0));
  }
  void credentialsDidChange(const AccountID&) noexcept override {}
  std::mutex mutex;
  std::vector<std::string> refreshed;
};

// What differs between the two providers in these tests. The folder names are the paths an IMAP
// client would use, and they are passed to move and append as they stand.
struct Provider {
  APIFakeServer::Kind kind;
  ServerEndpoint imap;
  ServerEndpoint smtp;
  std::string archive;   // a folder messages are moved to
  std::string sent;      // where a sent copy is appended
};

const Provider gmailProvider{APIFakeServer::Kind::gmail,
                             {"imap.gmail.com", 993, TransportSecurity::implicitTLS},
                             {"smtp.gmail.com", 465, TransportSecurity::implicitTLS},
                             "Projects",
                             "[Gmail]/Sent Mail"};
const Provider graphProvider{APIFakeServer::Kind::graph,
                             {"outlook.office365.com", 993, TransportSecurity::implicitTLS},
                             {"smtp.office365.com", 587, TransportSecurity::startTLS},
                             "Archive",
                             "Sent Items"};

// Accounts made here share one login name and differ by id and endpoints, so picking an account by
// its username alone would be ambiguous.
AccountConfig accountAt(const std::string& id, const ServerEndpoint& imap, const ServerEndpoint& smtp) {
  AccountConfig config;
  config.id = AccountID(id);
  config.username = "ann@example.test";
  config.email = "ann@example.test";
  config.authKind = ProviderAuth::oauth;
  config.imap = imap;
  config.smtp = smtp;
  return config;
}

// Wires the routing factory to one fake provider and owns everything behind it. Sessions are made
// from it, so a test declares the fixture first and its sessions afterwards, which lets the
// sessions be destroyed while the server still exists.
struct SessionsFixture {
  explicit SessionsFixture(const Provider& provider, double idleTimeout = 60)
      : provider(provider), server(provider.kind, {provider.kind == APIFakeServer::Kind::gmail ? "gmail" : "graph"}) {
    // Both accounts are listed whichever provider is under test. The other one is there to be
    // mistaken for the right one, which the token refresh test would notice.
    accounts->list = {accountAt("gmail", gmailProvider.imap, gmailProvider.smtp),
                      accountAt("graph", graphProvider.imap, graphProvider.smtp)};
    // Both adapters are enabled and both base URLs lead to the same fake, which plays the provider
    // chosen by its kind.
    APIAdapterConfiguration configuration{{APIAdapterKind::gmail, APIAdapterKind::graph},
                                          server.baseURL(), server.baseURL(),
                                          testsupport::peerPolicy};
    auto streams = std::make_shared<NWByteStreamFactory>();
    auto parser = std::make_shared<DefaultMIMEParser>();
    auto builder = std::make_shared<DefaultMessageBuilder>();
    // The ordinary network factory is handed to the routing factory. The tests use endpoints that
    // are expected to lead to the provider API instead.
    auto network = std::make_shared<NetConnectionFactory>(
        streams, parser, builder, std::make_shared<DefaultSASLResponseBuilder>(),
        MIMELimits::standard(), "localhost", nullptr);
    registry = std::make_shared<APIMailboxRegistry>(store);
    // The sleeper and clock are the virtual ones from `time`, so tests can move past refresh
    // intervals and read the retry waits. The idle timeout belongs to the transport and is set
    // apart from them.
    factory = std::make_shared<APIRoutingConnectionFactory>(
        network, registry, testsupport::fakeTransport(server, idleTimeout),
        std::make_shared<AccountAPITokenProvider>(accounts, credentials), configuration, parser,
        builder, MIMELimits::standard(), time.sleeper, time.clock);
  }

  /// A routed IMAP session, connected and signed in with the account's token.
  std::unique_ptr<IMAPSession> imap() {
    auto session = factory->makeIMAPSession(provider.imap, ProtocolLimits{}, ConnectionTimeouts{});
    session->connect();
    session->authenticate("ann@example.test", Credentials::oauth(token(), "r", Date(0)));
    return session;
  }
  std::unique_ptr<SMTPSession> smtp() {
    auto session = factory->makeSMTPSession(provider.smtp, ProtocolLimits{}, ConnectionTimeouts{});
    session->connect();
    session->authenticate("ann@example.test", Credentials::oauth(token(), "r", Date(0)));
    return session;
  }
  // The same word is the account id, the token RefreshingCredentials hands out and the token the
  // fake is constructed with. These must stay equal, or signing in would begin with a refused
  // token.
  std::string token() const { return provider.kind == APIFakeServer::Kind::gmail ? "gmail" : "graph"; }
  /// Seeds messages into the inbox, oldest first.
  void seedInbox(const std::vector<std::string>& subjects) {
    json items = json::array();
    // Counting up gives each message a later time than the one before. Starting at 10 keeps the
    // minutes two digits wide: the first three Graph messages get 08:10, 08:11 and 08:12. With 59
    // as the last valid minute, one call has room for 50 subjects. For Gmail the same counter adds
    // single milliseconds to the date.
    int minute = 10;
    for (const auto& subject : subjects) {
      const std::string raw = testsupport::rawMessage(subject, subject + "@example.test");
      if (provider.kind == APIFakeServer::Kind::gmail)
        items.push_back({{"raw", raw}, {"labels", {"INBOX", "UNREAD"}}, {"internalDate", 1'700'000'000'000LL + minute++}});
      else
        items.push_back({{"raw", raw}, {"folder", "inbox"},
                         {"received", "2024-05-01T08:" + std::to_string(minute++) + ":00Z"}});
    }
    server.command({{"seed", items}});
  }
  // Takes a fresh snapshot of the fake's state on each call and returns the first message with
  // this subject, or JSON null when there is none. Subjects must therefore be unique within a
  // test.
  json fakeMessage(const std::string& subject) {
    const json current = server.state();
    for (const auto& message : current["messages"])
      if (message["subject"] == subject)
        return message;
    return nullptr;
  }

  // Held by reference, so the Provider has to outlive the fixture; the tests pass the constants
  // defined above.
  const Provider& provider;
  APIFakeServer server;
  testsupport::PeerClock time;
  // Must stay declared before `store`, whose initializer asks it for the path; members are
  // initialized in declaration order.
  testsupport::TempFolder folder;
  std::shared_ptr<FileAPIAdapterStateStore> store =
      std::make_shared<FileAPIAdapterStateStore>(folder.path() / "APIState");
  std::shared_ptr<ListedAccounts> accounts = std::make_shared<ListedAccounts>();
  std::shared_ptr<RefreshingCredentials> credentials = std::make_shared<RefreshingCredentials>();
  std::shared_ptr<APIMailboxRegistry> registry;
  std::shared_ptr<APIRoutingConnectionFactory> factory;
};

class APISessionsPeerTest : public ::testing::TestWithParam<const Provider*> {};

INSTANTIATE_TEST_SUITE_P(Providers, APISessionsPeerTest, ::testing::Values(&gmailProvider, &graphProvider),
                         [](const auto& info) {
                           return info.param->kind == APIFakeServer::Kind::gmail ? "Gmail" : "Graph";
                         });

// What the engine does with an account, call for call, and what the provider holds afterwards.
TEST_P(APISessionsPeerTest, TheEngineCallsSyncFlagMoveDeleteAppendAndSend) {
  SessionsFixture f(*GetParam());
  const bool gmail = GetParam()->kind == APIFakeServer::Kind::gmail;
  if (gmail)
    f.server.command({{"label", {{"name", "Projects"}}}});
  f.seedInbox({"one", "two", "three"});

  auto session = f.imap();
  EXPECT_TRUE(session->capabilities().has("X-PROVIDER-API"));
  const auto folders = session->listFolders();
  EXPECT_EQ(folders.at(0).path, "INBOX");
  const FolderStatus inbox = session->select("INBOX", false);
  EXPECT_EQ(inbox.exists, 3);
  const auto summaries = session->fetchSummaries(
      UIDSet({UIDRange::from(IMAPUID(1))}),
      SummaryFetchOptions(SummaryFetchOptions::listSync.rawValue | SummaryFetchOptions::bodyStructure.rawValue));
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_EQ(summaries[0].headers->subject, "one");
  EXPECT_EQ(summaries[0].flags, flags(0));
  EXPECT_EQ(summaries[2].headers->messageID, InternetMessageID("three@example.test"));
  // Taken before any change is made, so fetchChanges below has to report everything the following
  // calls do.
  const ModSeq cursor = *inbox.highestModSeq;

  // Setting this flag marks the message as read: at the end Gmail has lost its UNREAD label and
  // Graph reports isRead as true.
  session->storeFlags(UIDSet(IMAPUID(1)), FlagOperation::add, flags(1), true);
  const auto moved = session->move(UIDSet(IMAPUID(2)), f.provider.archive);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->sourceUIDs, std::vector<IMAPUID>{IMAPUID(2)});
  // IMAP's expunge removes only messages marked as deleted, so the flag has to be stored first.
  session->storeFlags(UIDSet(IMAPUID(3)), FlagOperation::add, flags(8), true);
  session->expunge(UIDSet(IMAPUID(3)));
  const auto delta = session->fetchChanges(cursor, inbox.uidValidity);
  // A moved message and an expunged one look alike to the folder they left: UIDs 2 and 3 have both
  // vanished, and UID 1 remains as the single update.
  EXPECT_EQ(delta.vanished, (std::vector<IMAPUID>{IMAPUID(2), IMAPUID(3)}));
  ASSERT_EQ(delta.updates.size(), 1u);
  EXPECT_EQ(delta.updates[0].flags, flags(1));
  EXPECT_EQ(testsupport::text(session->fetchMessage(IMAPUID(1), 1 << 20)),
            testsupport::rawMessage("one", "one@example.test"));

  const auto appended = session->append(bytes(testsupport::rawMessage("copy", "copy@example.test")),
                                        f.provider.sent, flags(1), std::nullopt);
  ASSERT_TRUE(appended);
  session->logout();

  auto submission = f.smtp();
  OutgoingMessage outgoing;
  outgoing.messageID = InternetMessageID("sent@example.test");
  outgoing.from = MailAddress("Ann", "ann@example.test");
  outgoing.to = {MailAddress("bob@example.test")};
  outgoing.bcc = {MailAddress("hidden@example.test")};
  outgoing.subject = "Sent through the API";
  outgoing.textBody = "Body";
  bool committed = false;
  // The callback reports the commit point of the send; it must have run by the time send returns.
  const SMTPSendReceipt receipt = submission->send(outgoing, [&] { committed = true; });
  EXPECT_TRUE(committed);
  EXPECT_EQ(receipt.acceptedRecipients, (std::vector<std::string>{"bob@example.test", "hidden@example.test"}));
  submission->quit();

  // What the provider holds now.
  const json one = f.fakeMessage("one");
  const json two = f.fakeMessage("two");
  const json three = f.fakeMessage("three");
  const json state = f.server.state();
  if (gmail) {
    EXPECT_EQ(one["labels"], json::array({"INBOX"}));
    EXPECT_EQ(two["labels"].size(), 2u); // UNREAD and the Projects label, no INBOX
    EXPECT_FALSE(std::find(two["labels"].begin(), two["labels"].end(), "INBOX") != two["labels"].end());
    EXPECT_EQ(three["labels"], json::array({"UNREAD"})); // expunged from INBOX: still in All Mail
    EXPECT_EQ(f.fakeMessage("copy")["labels"], json::array({"SENT"}));
  } else {
    EXPECT_EQ(one["isRead"], true);
    EXPECT_NE(two["folder"], one["folder"]);
    EXPECT_TRUE(three.is_null());
    EXPECT_TRUE(f.fakeMessage("copy").is_object());
  }
  ASSERT_EQ(state["sent"].size(), 1u);
  const std::string sent = state["sent"][0];
  // rfind with position 0 tests for a prefix. The hidden recipient has to be written into the
  // submitted message, because the provider API takes recipients from its headers and not from an
  // SMTP envelope.
  EXPECT_EQ(sent.rfind("Bcc: <hidden@example.test>\r\n", 0), 0u);

  // The account's state was saved, under the provider and the login name.
  const auto saved = f.store->load(APIMailboxRegistry::mailboxKey(gmail ? "gmail" : "graph", "ann@example.test"));
  ASSERT_TRUE(saved);
  const auto decoded = decodeAPIAccountState(*saved);
  ASSERT_TRUE(decoded);
  // Three messages were seeded; one was moved and one expunged, which leaves one entry in the
  // saved inbox.
  EXPECT_EQ(decoded->folders.at("INBOX").entries.size(), 1u);
}

TEST_P(APISessionsPeerTest, ARefusedTokenIsRefreshedForThisProvidersAccountOnly) {
  SessionsFixture f(*GetParam());
  const bool gmail = GetParam()->kind == APIFakeServer::Kind::gmail;
  auto session = f.imap();
  // Changed after sign-in, so the session still holds the old token and meets the refusal on its
  // next request.
  f.server.command({{"tokens", {f.token() + "-refreshed"}}});
  session->select("INBOX", false);
  // Both accounts sign in as ann@example.test; only this provider's account was refreshed (once
  // per refused request: Graph's folder lookups run side by side).
  ASSERT_FALSE(f.credentials->refreshed.empty());
  for (const std::string& account : f.credentials->refreshed)
    EXPECT_EQ(account, gmail ? "gmail" : "graph");
  // Forgets the requests refused with the old token; those logged from here on must carry the
  // refreshed one straight away.
  f.server.clearRequests();
  session->listFolders();
  for (const auto& request : f.server.requests())
    EXPECT_EQ(request["headers"]["Authorization"], "Bearer " + f.token() + "-refreshed");
}

TEST_P(APISessionsPeerTest, ProviderFaultsReachTheEngineAsTheRightErrors) {
  SessionsFixture f(*GetParam());
  // Each select after the refresh interval asks for the changes once: Gmail's history, Graph's
  // delta link. The faults are put on that request.
  const std::string changes = GetParam()->kind == APIFakeServer::Kind::gmail ? "^history" : "delta";
  f.seedInbox({"a"});
  auto session = f.imap();
  session->select("INBOX", false);
  const auto refresh = [&] {
    // Virtual time, so passing the refresh interval costs no real waiting.
    f.time.clock->advance(10);
    return session->select("INBOX", false);
  };

  // 429 and 503 with a delay the client sits out: the select succeeds after the waits.
  f.server.fault({{"path", changes}, {"status", 429}, {"headers", {{"Retry-After", "3"}}}});
  f.server.fault({{"path", changes}, {"status", 503}, {"headers", {{"Retry-After", "1"}}}});
  EXPECT_EQ(refresh().exists, 1);
  const auto waits = f.time.sleeper->requests();
  ASSERT_EQ(waits.size(), 2u);
  // A wait may be stretched to one and a half times the requested delay but not shortened: 3
  // seconds becomes 3 to 4.5, and 1 second becomes 1 to 1.5.
  EXPECT_GE(waits[0], 3);
  EXPECT_LE(waits[0], 4.5);
  EXPECT_GE(waits[1], 1);
  EXPECT_LE(waits[1], 1.5);

  // A fault without "times" is met once, so the single 502 shows that this status isn't retried: a
  // second attempt would have succeeded. A 503 is retried, hence three of them to use up the
  // attempts of one select. A delay of 120 seconds is too long to sit out and is passed on as a
  // rate limit.
  const std::vector<std::pair<json, MailError>> cases = {
      {{{"path", changes}, {"status", 429}, {"headers", {{"Retry-After", "120"}}}}, MailError::rateLimited(120.0)},
      {{{"path", changes}, {"status", 502}}, MailError::network(NetworkFailureKind::other, "HTTP 502 from provider API")},
      {{{"path", changes}, {"status", 503}, {"times", 3}}, MailError::network(NetworkFailureKind::other, "HTTP 503 from provider API")},
      {{{"path", changes}, {"status", 200}, {"body", "<html>maintenance</html>"}},
       MailError::protocolViolation(ProtocolIssueKind::malformedResponse, "provider API returned non-JSON")},
      {{{"path", changes}, {"status", 403}, {"body", "{\"error\":{\"errors\":[{\"reason\":\"insufficientPermissions\"}]}}"}},
       MailError::auth(true, "HTTP 403 from provider API (missing scope)")},
  };
  for (const auto& [fault, error] : cases) {
    f.server.fault(fault);
    EXPECT_EQ(failureOf([&] { refresh(); }), error) << fault.dump();
    EXPECT_NE(session->state(), IMAPSessionState::selected); // a failed select selects nothing
  }
  // Nothing was lost: the next refresh works from the same cursor.
  EXPECT_EQ(refresh().exists, 1);
}

TEST_P(APISessionsPeerTest, ASlowProviderTimesOut) {
  // The transport gives up after 1 idle second while the fake holds its answer for 3. The fault is
  // set after sign-in, so it is the folder listing that runs into it.
  SessionsFixture f(*GetParam(), 1);
  auto session = f.imap();
  f.server.fault({{"method", "GET"}, {"delay", 3}});
  const auto error = failureOf([&] { session->listFolders(); });
  ASSERT_TRUE(error);
  ASSERT_TRUE(error->as<MailError::Network>()) << *error;
  EXPECT_EQ(error->as<MailError::Network>()->kind, NetworkFailureKind::timeout);
}

// A redirect is never followed, so the bearer token never reaches the host it points at.
TEST_P(APISessionsPeerTest, ARedirectIsNotFollowedWithTheToken) {
  SessionsFixture f(*GetParam());
  // A second fake as the redirect's target; its request log shows whether anything was sent there.
  APIFakeServer elsewhere(GetParam()->kind);
  auto session = f.imap();
  // The folder list: Gmail's labels, Graph's folder tree.
  const std::string listing = GetParam()->kind == APIFakeServer::Kind::gmail ? "^labels" : "^mailFolders\\?";
  f.server.fault({{"path", listing}, {"status", 307}, {"headers", {{"Location", elsewhere.baseURL() + "labels"}}}});
  const auto error = failureOf([&] { session->listFolders(); });
  ASSERT_TRUE(error);
  ASSERT_TRUE(error->as<MailError::ProtocolViolation>());
  EXPECT_EQ(error->as<MailError::ProtocolViolation>()->detail.rfind("HTTP 307 from provider API", 0), 0u);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_P(APISessionsPeerTest, ALostChangeCursorMakesTheEngineResynchronise) {
  SessionsFixture f(*GetParam());
  const bool gmail = GetParam()->kind == APIFakeServer::Kind::gmail;
  f.seedInbox({"a", "b"});
  auto session = f.imap();
  const FolderStatus before = session->select("INBOX", false);
  // Makes the fake reject the change cursor the first select obtained, so the next refresh can't
  // continue from it.
  f.server.command({{gmail ? "expireHistory" : "expireDelta", true}});
  f.time.clock->advance(10);
  const FolderStatus after = session->select("INBOX", false);
  // Gmail's lost history gives every folder a new UIDVALIDITY; Graph enumerates the folder again
  // under the same one, keeping the UIDs it knows.
  EXPECT_EQ(after.uidValidity != before.uidValidity, gmail);
  EXPECT_EQ(after.exists, 2);
  // Resynchronising must neither lose a message nor list it twice: the two seeded messages still
  // have two UIDs.
  EXPECT_EQ(session->uidSearch(IMAPSearchCriteria::all()).size(), 2u);
}

} // namespace
} // namespace zarodido
