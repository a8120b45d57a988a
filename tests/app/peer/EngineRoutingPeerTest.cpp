// The connections the bridge gives the app's engine, with both kinds of account in one engine: an
// OAuth Gmail account is served by the provider API (the Gmail fake of
// tests/support/APIFakeHarness.h) and keeps its API state in the data folder, while an ordinary
// password account goes over IMAP to Dovecot (tests/support/EngineHarness.h). The base URL and the
// trusted authority are the only settings changed from the app's.

#include "Bridge/EngineBridge.h"
#include "Providers/APIRoutingIMAPSession.h"
#include "Providers/URLSessionAPITransport.h"
#include "support/APIFakeHarness.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace brisvane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using nlohmann::json;

mode_t permissions(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

bool holds(MailStore& store, const AccountID& account, const std::string& messageID) {
  return !store.messages(account, InternetMessageID(messageID)).empty();
}

TEST(EngineRoutingPeerTest, AnOAuthGmailAccountUsesTheAPIAndAPasswordAccountTheNetwork) {
  EngineServers servers(1);
  servers.deliver("u1", plainMessage("Over IMAP", "imap-1@example.test"));
  APIFakeServer gmail(APIFakeServer::Kind::gmail, {"gmail-token"});
  gmail.command({{"seed", json::array({{{"raw", plainMessage("Over the API", "api-1@example.test")},
                                        {"labels", {"INBOX", "UNREAD"}},
                                        {"internalDate", 1'700'000'000'000LL}}})}});

  TempFolder folder;
  const auto data = folder.path() / "data";
  std::filesystem::create_directories(data / "attachments");
  auto store = std::make_shared<SQLiteMailStore>(StoreLocation::file(data / "mail.sqlite"));
  auto credentialStore = std::make_shared<InMemoryCredentialStore>();
  auto credentials = std::make_shared<DefaultCredentialProvider>(
      credentialStore, std::make_shared<RefusingTokenRefresher>(),
      std::make_shared<StaticOAuthProviderRegistry>(std::vector<OAuthProviderConfig>{}));
  auto parser = std::make_shared<DefaultMIMEParser>();
  auto builder = std::make_shared<DefaultMessageBuilder>();
  const MIMELimits mime{67108864, 262144, 16, 512, 8388608};
  auto streams = std::make_shared<NWByteStreamFactory>();
  streams->testRoots = {servers.authorityPEM()};
  auto network = std::make_shared<NetConnectionFactory>(
      streams, parser, builder, std::make_shared<DefaultSASLResponseBuilder>(), mime, "localhost", nullptr);
  APIRouting routing;
  routing.configuration.gmailBaseURL = gmail.baseURL();
  http::ClientOptions trust;
  trust.extraTrustAnchorsPEM = {gmail.authorityPEM()};
  routing.transport = std::make_shared<URLSessionAPITransport>(60.0, trust);
  auto connections =
      EngineBridge::makeConnections(data, store, credentials, network, parser, builder, mime, routing);

  // Host routing as the app configures it: Gmail goes through a routing session, Microsoft 365
  // (Graph is off) and any other host get the network's own session.
  const ProtocolLimits limits{65536, 67108864, 100663296, 100000, 500, 16777216};
  const ConnectionTimeouts timeouts{10, 20, 1500, 20, 40};
  const auto routed = [&](const std::string& host) {
    auto session = connections->makeIMAPSession(ServerEndpoint{host, 993, TransportSecurity::implicitTLS},
                                                limits, timeouts);
    return dynamic_cast<APIRoutingIMAPSession*>(session.get()) != nullptr;
  };
  EXPECT_TRUE(routed("imap.gmail.com"));
  EXPECT_FALSE(routed("outlook.office365.com"));
  EXPECT_FALSE(routed("127.0.0.1"));

  auto clock = std::make_shared<ManualClock>(Date::now());
  auto sleeper = std::make_shared<ClockSleeper>(clock);
  EngineTuning tuning;
  tuning.sleep = [sleeper](double seconds) { sleeper->sleep(seconds); };
  tuning.applyJitter = false;
  auto engine = DefaultMailEngine::make(
      EngineDependencies(store, credentialStore, credentials, connections, parser, builder,
                         std::make_shared<DefaultPlainTextSanitizer>(),
                         std::make_shared<DefaultHTMLSanitizer>(), nullptr, nullptr,
                         std::make_shared<ManualReachability>(true), [] { return Date::now(); },
                         data / "attachments", limits, timeouts, mime),
      std::move(tuning));
  // Stopped (its threads ended) on every way out, before the folder and the servers go.
  const std::unique_ptr<DefaultMailEngine, void (*)(DefaultMailEngine*)> stopping(
      engine.get(), [](DefaultMailEngine* running) { running->stop(); });
  engine->start();

  AddAccountRequest request;
  request.displayName = "Ann";
  request.email = "ann@example.test";
  request.providerKey = "gmail";
  request.username = "Ann@example.test";
  request.imap = ServerEndpoint{"imap.gmail.com", 993, TransportSecurity::implicitTLS};
  request.smtp = ServerEndpoint{"smtp.gmail.com", 465, TransportSecurity::implicitTLS};
  request.authKind = ProviderAuth::oauth;
  request.syncWindow = SyncWindow::everything;
  request.credentials = Credentials::oauth("gmail-token", "refresh", Date::now().addingTimeInterval(86400));
  const AccountID api = engine->addAccount(request).config.id;
  engine->core().sync().syncAndWait(api, SyncScope::allFolders());
  const AccountID imap = engine->addAccount(servers.request("u1")).config.id;
  engine->core().sync().syncAndWait(imap, SyncScope::allFolders());

  // Each account's mail came the one way that holds it: the API message only exists at the
  // fake, the IMAP message only in Dovecot.
  EXPECT_TRUE(holds(*store, api, "api-1@example.test"));
  EXPECT_FALSE(holds(*store, api, "imap-1@example.test"));
  EXPECT_TRUE(holds(*store, imap, "imap-1@example.test"));
  EXPECT_FALSE(holds(*store, imap, "api-1@example.test"));
  EXPECT_FALSE(gmail.requestsTo("GET", "messages").empty());

  // The account's API state is kept in the data folder, private to the user.
  const auto stateFolder = data / "APIState";
  const auto stateFile = stateFolder / "api-state-gmail-ann@example.test.json";
  ASSERT_TRUE(std::filesystem::is_regular_file(stateFile));
  EXPECT_EQ(permissions(stateFolder), 0700u);
  EXPECT_EQ(permissions(stateFile), 0600u);
}

} // namespace
} // namespace brisvane
