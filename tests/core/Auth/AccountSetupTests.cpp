#include "Auth/AccountSetup.h"

#include "Auth/OAuthProviderTable.h"
#include "Contracts/MailError.h"
#include "Support/Concurrency/Cancellation.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace zarodido {
namespace {

// Which endpoints answer, and a record of every probe connection.
struct SetupProbeNetwork {
  std::mutex mutex;
  std::set<std::string> answering;     // "host:port"
  std::optional<MailError> failureFor; // what a refusing endpoint throws
  std::vector<std::string> connects;
  int open = 0;
  int maxOpen = 0;
  int closes = 0;
  std::optional<ProtocolLimits> limitsSeen;

  static std::string name(const ServerEndpoint& e) { return e.host + ":" + std::to_string(e.port); }

  void connect(const ServerEndpoint& e) {
    std::lock_guard lock(mutex);
    connects.push_back(name(e));
    ++open;
    if (open > maxOpen)
      maxOpen = open;
    if (!answering.count(name(e)))
      throw failureFor.value_or(
          MailError::network(NetworkFailureKind::connectionRefused, "refused"));
  }
  void close() {
    std::lock_guard lock(mutex);
    --open;
    ++closes;
  }
};

class SetupProbeIMAPSession final : public IMAPSession {
public:
  SetupProbeIMAPSession(SetupProbeNetwork& network, ServerEndpoint endpoint)
      : network_(network), endpoint_(std::move(endpoint)) {}
  IMAPSessionState state() noexcept override { return IMAPSessionState::disconnected; }
  IMAPCapabilities connect() override {
    network_.connect(endpoint_);
    return {};
  }
  void authenticate(const std::string&, const Credentials&) override { unused(); }
  IMAPCapabilities capabilities() override { unused(); }
  std::vector<IMAPFolder> listFolders() override { unused(); }
  FolderStatus status(const std::string&) override { unused(); }
  FolderStatus select(const std::string&, bool) override { unused(); }
  std::vector<IMAPUID> uidSearch(const IMAPSearchCriteria&) override { unused(); }
  std::vector<IMAPMessageSummary> fetchSummaries(const UIDSet&, SummaryFetchOptions) override {
    unused();
  }
  IMAPFlagDelta fetchChanges(ModSeq, UIDValidity) override { unused(); }
  std::vector<uint8_t> fetchMessage(IMAPUID, int64_t) override { unused(); }
  std::vector<uint8_t> fetchPart(IMAPUID, const PartID&, int64_t) override { unused(); }
  void storeFlags(const UIDSet&, FlagOperation, const MessageFlags&, bool) override { unused(); }
  std::optional<IMAPUIDMapping> move(const UIDSet&, const std::string&) override { unused(); }
  std::optional<IMAPUIDMapping> copy(const UIDSet&, const std::string&) override { unused(); }
  std::optional<IMAPUIDMapping> append(const std::vector<uint8_t>&, const std::string&,
                                       const MessageFlags&, std::optional<Date>) override {
    unused();
  }
  void createFolder(const std::string&) override { unused(); }
  void renameFolder(const std::string&, const std::string&) override { unused(); }
  void deleteFolder(const std::string&) override { unused(); }
  void expunge(const std::optional<UIDSet>&) override { unused(); }
  void noop() override { unused(); }
  std::shared_ptr<Channel<IMAPIdleEvent>> idle() noexcept override {
    return Channel<IMAPIdleEvent>::make();
  }
  void logout() noexcept override { network_.close(); }

private:
  // A probe only connects and logs out; signing in would send credentials.
  [[noreturn]] static void unused() {
    ADD_FAILURE() << "probe used more than connect and logout";
    throw MailError::unsupportedCapability("probe");
  }
  SetupProbeNetwork& network_;
  ServerEndpoint endpoint_;
};

class SetupProbeSMTPSession final : public SMTPSession {
public:
  SetupProbeSMTPSession(SetupProbeNetwork& network, ServerEndpoint endpoint)
      : network_(network), endpoint_(std::move(endpoint)) {}
  SMTPServerInfo connect() override {
    network_.connect(endpoint_);
    return {};
  }
  void authenticate(const std::string&, const Credentials&) override {
    ADD_FAILURE() << "probe signed in";
  }
  SMTPSendReceipt send(const OutgoingMessage&) override {
    ADD_FAILURE() << "probe sent mail";
    throw MailError::unsupportedCapability("probe");
  }
  void quit() noexcept override { network_.close(); }

private:
  SetupProbeNetwork& network_;
  ServerEndpoint endpoint_;
};

class SetupProbeFactory final : public ConnectionFactory {
public:
  explicit SetupProbeFactory(SetupProbeNetwork& network) : network_(network) {}
  std::unique_ptr<IMAPSession> makeIMAPSession(const ServerEndpoint& endpoint,
                                               const ProtocolLimits& limits,
                                               const ConnectionTimeouts&) const override {
    std::lock_guard lock(network_.mutex);
    network_.limitsSeen = limits;
    return std::make_unique<SetupProbeIMAPSession>(network_, endpoint);
  }
  std::unique_ptr<SMTPSession> makeSMTPSession(const ServerEndpoint& endpoint,
                                               const ProtocolLimits&,
                                               const ConnectionTimeouts&) const override {
    return std::make_unique<SetupProbeSMTPSession>(network_, endpoint);
  }

private:
  SetupProbeNetwork& network_;
};

// A catalog of a few providers, answering the questions by simple rules.
class SetupTestCatalog final : public AccountSetupCatalog {
public:
  std::map<std::string, ProviderDef> defs;    // by key
  std::map<std::string, std::string> domains; // domain -> key
  std::set<std::string> unsupported;
  std::set<std::string> localPartUsernames;
  std::map<std::string, std::string> helpURLs;

  bool isValid(std::string_view email) const override {
    const auto at = email.find('@');
    if (at == std::string_view::npos || at == 0 ||
        email.find('@', at + 1) != std::string_view::npos)
      return false;
    const auto domain = email.substr(at + 1);
    return domain.size() >= 4 && domain.find('.') != std::string_view::npos;
  }
  std::optional<std::string> detect(std::string_view email) const override {
    const auto found = domains.find(domainOf(email));
    return found == domains.end() ? "custom" : found->second;
  }
  std::string domainOf(std::string_view email) const override {
    return std::string(email.substr(email.rfind('@') + 1));
  }
  std::optional<std::string> unsupportedReason(std::string_view key) const override {
    if (unsupported.count(std::string(key)))
      return "not with {app}";
    return std::nullopt;
  }
  std::optional<ProviderDef> def(std::string_view key, std::string_view) const override {
    const auto found = defs.find(std::string(key));
    if (found == defs.end())
      return std::nullopt;
    return found->second;
  }
  std::string username(std::string_view key, std::string_view email) const override {
    if (localPartUsernames.count(std::string(key)))
      return std::string(email.substr(0, email.find('@')));
    return std::string(email);
  }
  std::optional<std::string> helpURL(std::string_view key) const override {
    const auto found = helpURLs.find(std::string(key));
    if (found == helpURLs.end())
      return std::nullopt;
    return found->second;
  }
};

ProviderDef setupDef(std::string key, ProviderAuth auth,
                     std::vector<std::string> imap = {"imap.p.example", "993", "SSL/TLS"},
                     std::vector<std::string> smtp = {"smtp.p.example", "587", " starttls "}) {
  ProviderDef def;
  def.key = key;
  def.name = key + " Mail";
  def.auth = auth;
  def.imap = std::move(imap);
  def.smtp = std::move(smtp);
  return def;
}

const ServerEndpoint setupCatalogIMAP{"imap.p.example", 993, TransportSecurity::implicitTLS};
const ServerEndpoint setupCatalogSMTP{"smtp.p.example", 587, TransportSecurity::startTLS};

class AccountSetupTest : public ::testing::Test {
protected:
  AccountSetupTest() {
    catalog->defs["gmail"] = setupDef("gmail", ProviderAuth::oauth);
    catalog->domains["gmail.example"] = "gmail";
    catalog->defs["appy"] = setupDef("appy", ProviderAuth::app);
    catalog->domains["appy.example"] = "appy";
    catalog->helpURLs["appy"] = "https://appy.example/help";
    catalog->defs["plain"] = setupDef("plain", ProviderAuth::password);
    catalog->domains["plain.example"] = "plain";
    catalog->localPartUsernames.insert("plain");
    catalog->defs["gone"] = setupDef("gone", ProviderAuth::password);
    catalog->domains["gone.example"] = "gone";
    catalog->unsupported.insert("gone");
    catalog->defs["broken"] =
        setupDef("broken", ProviderAuth::password, {"imap.b.example", "993", "SSL/TLS"},
                 {"smtp.b.example", "65536", "STARTTLS"});
    catalog->domains["broken.example"] = "broken";
  }

  AccountSetup makeSetup(bool withGoogleClient = false) {
    auto configuration = OAuthClientConfiguration::empty();
    if (withGoogleClient)
      configuration.googleClientID = "client";
    AccountSetupDiscovery discover;
    if (discovery)
      discover = [this](const std::string& email) {
        discoveredFor.push_back(email);
        return *discovery;
      };
    return AccountSetup(
        std::make_shared<SetupProbeFactory>(network),
        std::make_shared<StaticOAuthProviderRegistry>(OAuthProviderTable::configs(configuration)),
        ConnectionTimeouts{1, 1, 1, 1, 1}, discover, catalog);
  }

  SetupProbeNetwork network;
  std::shared_ptr<SetupTestCatalog> catalog = std::make_shared<SetupTestCatalog>();
  // Set to make discovery available; its value is what it finds.
  std::optional<std::optional<DiscoveredServers>> discovery;
  std::vector<std::string> discoveredFor;
};

TEST_F(AccountSetupTest, InvalidAddresses) {
  const auto setup = makeSetup();
  for (const char* typed :
       {"no-at-sign.example", "a@b@c.example", "@c.example", "me@nodot", "me@a.b", ""}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(setup.resolve(typed), AccountSetupOutcome::invalidAddress());
  }
  EXPECT_TRUE(network.connects.empty());
}

TEST_F(AccountSetupTest, CatalogOutcomes) {
  auto servers = [](std::string key, std::string username) {
    return ResolvedServers{key,
                           key + " Mail",
                           std::move(username),
                           setupCatalogIMAP,
                           setupCatalogSMTP,
                           ServerSettingsSource::catalog};
  };
  const struct {
    const char* typed;
    bool googleClient;
    AccountSetupOutcome expected;
  } cases[] = {
      {" me@gmail.example\n", false,
       AccountSetupOutcome::needsOAuth(servers("gmail", "me@gmail.example"), "gmail", false)},
      {"me@gmail.example", true,
       AccountSetupOutcome::needsOAuth(servers("gmail", "me@gmail.example"), "gmail", true)},
      {"me@appy.example", false,
       AccountSetupOutcome::needsAppPassword(servers("appy", "me@appy.example"),
                                             {"appy", "https://appy.example/help"})},
      {"me@plain.example", false, AccountSetupOutcome::needsPassword(servers("plain", "me"))},
      {"me@gone.example", false,
       AccountSetupOutcome::needsManualSettings("me@gone.example", std::nullopt, std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(makeSetup(c.googleClient).resolve(c.typed), c.expected);
  }
  // An app-password provider with an OAuth client under its key signs in with OAuth.
  catalog->defs["gmail"].auth = ProviderAuth::app;
  EXPECT_EQ(makeSetup(true).resolve("me@gmail.example"),
            AccountSetupOutcome::needsOAuth(servers("gmail", "me@gmail.example"), "gmail", true));
  EXPECT_TRUE(network.connects.empty());
}

TEST_F(AccountSetupTest, CatalogServersRefuseMalformedDefinitions) {
  const struct {
    std::vector<std::string> imap;
    bool valid;
  } cases[] = {
      {{"imap.x.example", "993", "SSL/TLS"}, true},
      {{"imap.x.example", "143", "starttls"}, true},
      {{"imap.x.example", "993"}, false},
      {{"imap.x.example", "993", "SSL/TLS", "extra"}, false},
      {{"", "993", "SSL/TLS"}, false},
      {{"imap.x.example", "", "SSL/TLS"}, false},
      {{"imap.x.example", "65536", "SSL/TLS"}, false},
      {{"imap.x.example", "-1", "SSL/TLS"}, false},
      {{"imap.x.example", "99a", "SSL/TLS"}, false},
      {{"imap.x.example", "993", "PLAIN"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.imap.size() > 1 ? c.imap[1] + " " + (c.imap.size() > 2 ? c.imap[2] : "") : "");
    const auto def = setupDef("x", ProviderAuth::password, c.imap);
    EXPECT_EQ(AccountSetup::catalogServers(def, "me@x.example").has_value(), c.valid);
  }
}

TEST_F(AccountSetupTest, MalformedCatalogEntryFallsBackToProbing) {
  network.answering = {"imap.broken.example:993", "smtp.broken.example:465"};
  EXPECT_EQ(makeSetup().resolve("me@broken.example"),
            AccountSetupOutcome::needsPassword(
                ResolvedServers{"custom",
                                "broken.example",
                                "me@broken.example",
                                {"imap.broken.example", 993, TransportSecurity::implicitTLS},
                                {"smtp.broken.example", 465, TransportSecurity::implicitTLS},
                                ServerSettingsSource::probed}));
}

TEST_F(AccountSetupTest, DiscoveryNamingACatalogProviderUsesTheCatalog) {
  DiscoveredServers found;
  found.providerKey = "plain";
  discovery = found;
  EXPECT_EQ(makeSetup().resolve("me@hosted.example"),
            AccountSetupOutcome::needsPassword(ResolvedServers{"plain", "plain Mail", "me",
                                                               setupCatalogIMAP, setupCatalogSMTP,
                                                               ServerSettingsSource::catalog}));
  EXPECT_EQ(discoveredFor, std::vector<std::string>{"me@hosted.example"});
}

TEST_F(AccountSetupTest, DiscoveryWithBothServers) {
  const ServerEndpoint imap{"in.hosted.example", 993, TransportSecurity::implicitTLS};
  const ServerEndpoint smtp{"out.hosted.example", 587, TransportSecurity::startTLS};
  DiscoveredServers found;
  found.providerKey = "gone"; // unsupported: treated like any other result
  found.imap = imap;
  found.smtp = smtp;
  found.displayName = "Hosted";
  discovery = found;
  EXPECT_EQ(makeSetup().resolve("me@hosted.example"),
            AccountSetupOutcome::needsPassword(ResolvedServers{"custom", "Hosted",
                                                               "me@hosted.example", imap, smtp,
                                                               ServerSettingsSource::discovered}));
  EXPECT_TRUE(network.connects.empty());
}

TEST_F(AccountSetupTest, DiscoveredIMAPOnlyProbesSMTP) {
  const ServerEndpoint imap{"in.hosted.example", 993, TransportSecurity::implicitTLS};
  DiscoveredServers found;
  found.imap = imap;
  found.username = "login-me";
  discovery = found;

  network.answering = {"mail.hosted.example:587"};
  EXPECT_EQ(makeSetup().resolve("me@hosted.example"),
            AccountSetupOutcome::needsPassword(
                ResolvedServers{"custom",
                                "hosted.example",
                                "login-me",
                                imap,
                                {"mail.hosted.example", 587, TransportSecurity::startTLS},
                                ServerSettingsSource::discovered}));
  // The discovered IMAP server is taken without a connection.
  for (const auto& connect : network.connects)
    EXPECT_EQ(connect.rfind("in.", 0), std::string::npos);

  network.answering.clear();
  EXPECT_EQ(makeSetup().resolve("me@hosted.example"),
            AccountSetupOutcome::needsManualSettings("me@hosted.example", imap, std::nullopt));
}

TEST_F(AccountSetupTest, ProbingTriesCandidatesInOrderAndClosesEach) {
  network.answering = {"mail.custom.example:993"};
  EXPECT_EQ(makeSetup().resolve("me@custom.example"),
            AccountSetupOutcome::needsManualSettings(
                "me@custom.example",
                ServerEndpoint{"mail.custom.example", 993, TransportSecurity::implicitTLS},
                std::nullopt));
  std::vector<std::string> imapConnects;
  for (const auto& c : network.connects)
    if (c.ends_with(":993") || c.ends_with(":143"))
      imapConnects.push_back(c);
  EXPECT_EQ(imapConnects,
            (std::vector<std::string>{"imap.custom.example:993", "mail.custom.example:993"}));
  EXPECT_EQ(network.connects.size(), 2u + 4u); // the 143 candidates never tried; all of SMTP
  EXPECT_EQ(network.closes, static_cast<int>(network.connects.size()));
  EXPECT_LE(network.maxOpen, 2);
  EXPECT_EQ(network.limitsSeen, AccountSetup::probeLimits());
}

TEST_F(AccountSetupTest, NothingAnsweringGivesManualSettings) {
  EXPECT_EQ(
      makeSetup().resolve("me@custom.example"),
      AccountSetupOutcome::needsManualSettings("me@custom.example", std::nullopt, std::nullopt));
  EXPECT_EQ(network.connects.size(), 8u);
  EXPECT_EQ(network.closes, 8);
}

TEST_F(AccountSetupTest, CancelledProbeConnectionEndsResolve) {
  network.failureFor = MailError::cancelled();
  std::optional<MailError> thrown;
  try {
    makeSetup().resolve("me@custom.example");
  } catch (const MailError& error) {
    thrown = error;
  }
  EXPECT_EQ(thrown, MailError::cancelled());
  // Each side stopped at its first candidate at the latest (the other side may be cancelled
  // before it connects), and every connection made was closed.
  EXPECT_GE(network.connects.size(), 1u);
  EXPECT_LE(network.connects.size(), 2u);
  EXPECT_EQ(network.closes, static_cast<int>(network.connects.size()));
}

TEST_F(AccountSetupTest, CancelledCallerStopsBeforeAnyConnection) {
  for (bool withDiscovery : {false, true}) {
    SCOPED_TRACE(withDiscovery ? "after discovery" : "probing");
    if (withDiscovery) {
      DiscoveredServers found;
      found.imap = ServerEndpoint{"in.hosted.example", 993, TransportSecurity::implicitTLS};
      discovery = found;
    }
    std::stop_source cancelled;
    cancelled.request_stop();
    StopTokenScope scope(cancelled.get_token());
    std::optional<MailError> thrown;
    try {
      makeSetup().resolve("me@custom.example");
    } catch (const MailError& error) {
      thrown = error;
    }
    EXPECT_EQ(thrown, MailError::cancelled());
    EXPECT_TRUE(network.connects.empty());
  }
}

} // namespace
} // namespace zarodido
