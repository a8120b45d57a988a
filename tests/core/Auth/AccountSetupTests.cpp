/*
 * Checks how account setup turns a typed address into an outcome, using an in-memory catalog, DNS,
 * HTTP and mail servers in place of real connections. A test arranges the fixture's fields, calls
 * makeSetup(), compares the result of resolve() with a whole expected outcome, and then reads what
 * the probes left behind. Every session that the factory makes reports its connect and close to
 * one shared SetupProbeNetwork, so the tests can also tell which servers were contacted and
 * whether each contact was ended. Catalog, OAuth client and discovery choices are read when
 * makeSetup() runs and must be set before it; the network and the current fakes are shared and can
 * still be changed afterwards.
 */
#include "Auth/AccountSetup.h"

#include "../Catalog/CatalogFixtures.h"
#include "../Catalog/DiscoveryFakes.h"
#include "Auth/OAuthProviderTable.h"
#include "Catalog/Providers.h"
#include "Contracts/MailError.h"
#include "Support/Concurrency/Cancellation.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace zarodido {
namespace {

// Which endpoints answer, and a record of every probe connection.
struct SetupProbeNetwork {
  // Held by connect(), close() and the factory while a resolve runs. The tests read and set the
  // fields without it, so they must do so only before or after a resolve.
  std::mutex mutex;
  // An endpoint that is not listed refuses, so the empty default is a network where nothing
  // answers.
  std::set<std::string> answering;     // "host:port"
  std::optional<MailError> failureFor; // what a refusing endpoint throws
  std::vector<std::string> connects;
  // Connections begun and not yet closed; refused ones count too until their session logs out or
  // quits.
  int open = 0;
  int maxOpen = 0;
  int closes = 0;
  std::optional<ProtocolLimits> limitsSeen;

  // The port is part of the name but the transport security is not: imap.p.example on 993 gives
  // "imap.p.example:993" for implicit TLS and STARTTLS alike.
  static std::string name(const ServerEndpoint& e) { return e.host + ":" + std::to_string(e.port); }

  // Records the attempt before deciding whether it succeeds. A refused connect therefore also adds
  // to connects and open, and its session must still be closed for closes to match the number of
  // connects.
  void connect(const ServerEndpoint& e) {
    std::lock_guard lock(mutex);
    connects.push_back(name(e));
    ++open;
    // Keeps the high-water mark: two connects with no close between them leave 2 here, even after
    // both have closed.
    if (open > maxOpen)
      maxOpen = open;
    if (!answering.count(name(e)))
      throw failureFor.value_or(
          MailError::network(NetworkFailureKind::connectionRefused, "refused"));
  }
  // Does not check that a connect came first. A session closed without one, or closed twice,
  // leaves closes higher than the number of connects, which the tests compare.
  void close() {
    std::lock_guard lock(mutex);
    --open;
    ++closes;
  }
};

// An IMAP session for probes: connect and logout go to the shared network, and nearly all other
// operations fail the running test. It keeps its own endpoint but only a reference to the network,
// which must outlive it.
class SetupProbeIMAPSession final : public IMAPSession {
public:
  SetupProbeIMAPSession(SetupProbeNetwork& network, ServerEndpoint endpoint)
      : network_(network), endpoint_(std::move(endpoint)) {}
  IMAPSessionState state() noexcept override { return IMAPSessionState::disconnected; }
  // Throws whatever the network throws for a refusing endpoint; on success the capabilities are
  // empty, since the outcome must not depend on them.
  IMAPCapabilities connect() override {
    network_.connect(endpoint_);
    return {};
  }
  // unused() does not return, which is why the overrides below that have a result type need no
  // return statement.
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
  // Cannot go through unused() like its neighbours: that throws, and an exception leaving a
  // noexcept function ends the process.
  std::shared_ptr<Channel<IMAPIdleEvent>> idle() noexcept override {
    return Channel<IMAPIdleEvent>::make();
  }
  // Counts as a close even when connect() threw, because the network counted that attempt as open.
  void logout() noexcept override { network_.close(); }

private:
  // A probe only connects and logs out; signing in would send credentials.
  [[noreturn]] static void unused() {
    // ADD_FAILURE marks the test as failed but lets execution go on, so the throw is still needed
    // to keep the noreturn promise.
    ADD_FAILURE() << "probe used more than connect and logout";
    throw MailError::unsupportedCapability("probe");
  }
  SetupProbeNetwork& network_;
  ServerEndpoint endpoint_;
};

// The SMTP counterpart, with quit() in the place of logout(). Signing in or sending from a probe
// fails the test.
class SetupProbeSMTPSession final : public SMTPSession {
public:
  SetupProbeSMTPSession(SetupProbeNetwork& network, ServerEndpoint endpoint)
      : network_(network), endpoint_(std::move(endpoint)) {}
  SMTPServerInfo connect() override {
    network_.connect(endpoint_);
    return {};
  }
  // Returns normally after marking the failure, which a void function can do; send() has a receipt
  // to return and throws instead.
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

// Hands out sessions that all report to the same network. The factory methods are const, yet they
// may write to it, because the constness of the factory does not extend to what a reference member
// refers to.
class SetupProbeFactory final : public ConnectionFactory {
public:
  explicit SetupProbeFactory(SetupProbeNetwork& network) : network_(network) {}
  std::unique_ptr<IMAPSession> makeIMAPSession(const ServerEndpoint& endpoint,
                                               const ProtocolLimits& limits,
                                               const ConnectionTimeouts&) const override {
    // Sessions may be requested while the other side's probe is connecting. The session's
    // constructor takes no lock, so making it under this one cannot deadlock.
    std::lock_guard lock(network_.mutex);
    // Overwritten by each IMAP session, so a test sees the limits of the last one made.
    network_.limitsSeen = limits;
    return std::make_unique<SetupProbeIMAPSession>(network_, endpoint);
  }
  // Ignores the limits it is given; limitsSeen speaks for the IMAP side alone.
  std::unique_ptr<SMTPSession> makeSMTPSession(const ServerEndpoint& endpoint,
                                               const ProtocolLimits&,
                                               const ConnectionTimeouts&) const override {
    return std::make_unique<SetupProbeSMTPSession>(network_, endpoint);
  }

private:
  SetupProbeNetwork& network_;
};

// A provider of the test catalog with the servers that the catalog tests of account setup expect.
CatalogProvider setupProvider(const std::string& key, const std::string& auth) {
  // Starts from a provider that is valid as a whole, then replaces just the fields whose values
  // the expected outcomes name.
  CatalogProvider provider = catalog_test::validProvider(key);
  // setupCatalogServers() builds the same "<key> Mail" name, so the two must change together.
  provider.name = key + " Mail";
  provider.auth = auth;
  // One sign-in method without a link; a test that needs a help link sets it on this single entry.
  provider.authMethods = {
      CatalogAuthMethod{auth, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  provider.imap = CatalogServer{"imap.p.example", 993, "SSL/TLS"};
  // Lower case and surrounding spaces are deliberate input: setupCatalogSMTP expects this to be
  // read as STARTTLS all the same.
  provider.smtp = CatalogServer{"smtp.p.example", 587, " starttls "};
  return provider;
}

// The parsed form of the two servers in setupProvider(), as an outcome carries them.
const ServerEndpoint setupCatalogIMAP{"imap.p.example", 993, TransportSecurity::implicitTLS};
const ServerEndpoint setupCatalogSMTP{"smtp.p.example", 587, TransportSecurity::startTLS};
// The parsed form of the servers of region "eu" in setupCatalog(). They differ from the provider's
// own in host, and for SMTP also in port and security, so a mix-up shows.
const ServerEndpoint setupRegionIMAP{"imap.eu.regional.example", 993,
                                     TransportSecurity::implicitTLS};
const ServerEndpoint setupRegionSMTP{"smtp.eu.regional.example", 465,
                                     TransportSecurity::implicitTLS};

// Builds one provider for each kind of catalog outcome. The order matters: tests reach providers
// by position, with gmail at the front, plain at index 2 and gone at index 3, so new ones belong
// at the end.
ProviderCatalog setupCatalog() {
  ProviderCatalog catalog = catalog_test::validCatalog();
  catalog.providers.clear();
  catalog.providers.push_back(setupProvider("gmail", "oauth"));
  auto appy = setupProvider("appy", "app");
  appy.authMethods.front().link = CatalogLink{"Help", "https://appy.example/help"};
  catalog.providers.push_back(appy);
  auto plain = setupProvider("plain", "password");
  plain.username = "localPart";
  // Lets a domain hosted elsewhere lead to this provider: in1.mx.plain.example fits the pattern.
  plain.mx = {"*.mx.plain.example"};
  catalog.providers.push_back(plain);
  auto gone = setupProvider("gone", "password");
  // The text marks the provider as unsupported. A typed address of its domain then gives manual
  // settings at once, without probing.
  gone.unsupported = "not with {app}";
  gone.mx = {"mx.gone.example"};
  catalog.providers.push_back(gone);
  auto broken = setupProvider("broken", "password");
  // One above the highest port number, 65535, so this entry yields no usable servers and setup has
  // to look further.
  broken.smtp.port = 65536;
  catalog.providers.push_back(broken);
  // A regional provider: its region is found only through the MX hosts of a hosted domain.
  auto regional = setupProvider("regional", "password");
  regional.mx = {"*.mx.regional.example"};
  // The region's pattern is narrower than the provider's: a.eu.mx.regional.example fits it, while
  // a.mx.regional.example fits only the provider.
  regional.regions = {CatalogRegion{"eu", "Regional EU", std::nullopt,
                                    std::vector<std::string>{"*.eu.mx.regional.example"},
                                    CatalogServer{"imap.eu.regional.example", 993, "SSL/TLS"},
                                    CatalogServer{"smtp.eu.regional.example", 465, "SSL/TLS"}}};
  catalog.providers.push_back(regional);
  return catalog;
}

// Holds the inputs of one setup and builds it on demand. GoogleTest makes a new fixture for each
// test, but a loop inside a test keeps using the same one, with its connects still recorded.
class AccountSetupTest : public ::testing::Test {
public: // the table of DiscoveredServersCarryWhetherTheyBelongToTheDomain arranges through these
  // Builds a setup from the fixture as it is now. The catalog is copied, so a test that edits it
  // afterwards must call this again to see the edit.
  AccountSetup makeSetup(bool withGoogleClient = false) {
    auto configuration = OAuthClientConfiguration::empty();
    if (withGoogleClient)
      configuration.googleClientID = "client";
    // The catalog and the definitions are made from the same source in one step and so describe
    // the same providers. The callbacks below hold the snapshot by shared pointer, which keeps it
    // alive after this function returns.
    const auto snapshot = std::make_shared<CatalogStore::Snapshot>(CatalogStore::Snapshot{
        std::make_shared<const ProviderCatalog>(catalog),
        std::make_shared<const std::vector<ProviderDef>>(Providers::makeDefs(catalog))});
    std::optional<ProviderDiscovery> discovery;
    // Discovery shares the fakes by pointer, so answers added to them later are still seen, but a
    // fake put in their place is used only by setups built after that.
    if (withDiscovery)
      discovery.emplace([snapshot] { return *snapshot->catalog; }, dns, http);
    return AccountSetup(
        std::make_shared<SetupProbeFactory>(network),
        std::make_shared<StaticOAuthProviderRegistry>(OAuthProviderTable::configs(configuration)),
        ConnectionTimeouts{1, 1, 1, 1, 1}, discovery, [snapshot] { return *snapshot; });
  }

  /// Serves an autoconfig document for the domain from its first standard address.
  void serveAutoconfig(const std::string& domain, const std::string& email,
                       const std::string& imapHost, const std::string& smtpHost) {
    http->answers[ProviderDiscovery::autoconfigURLs(domain, email).front()] = {
        catalog_test::autoconfigDocument(imapHost, smtpHost, "%EMAILLOCALPART%", "Hosted"), 200};
  }

  SetupProbeNetwork network;
  ProviderCatalog catalog = setupCatalog();
  // Read by makeSetup(). When false the setup has no discovery, and a domain the catalog cannot
  // serve goes straight to probing.
  bool withDiscovery = false;
  std::shared_ptr<catalog_test::FakeResolver> dns = std::make_shared<catalog_test::FakeResolver>();
  std::shared_ptr<catalog_test::FakeTransport> http =
      std::make_shared<catalog_test::FakeTransport>();
};

TEST_F(AccountSetupTest, InvalidAddresses) {
  const auto setup = makeSetup();
  for (const char* typed :
       {"no-at-sign.example", "a@b@c.example", "@c.example", "me@nodot", "me@a.b", ""}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(setup.resolve(typed), AccountSetupOutcome::invalidAddress());
  }
  // A refused address must not cause any network traffic.
  EXPECT_TRUE(network.connects.empty());
}

ResolvedServers setupCatalogServers(std::string key, std::string username) {
  // The key is used twice here, so it is copied rather than moved. The final true says that the
  // servers count as belonging to the domain, as expected of catalog servers.
  return ResolvedServers{key,
                         key + " Mail",
                         std::move(username),
                         setupCatalogIMAP,
                         setupCatalogSMTP,
                         ServerSettingsSource::catalog,
                         true};
}

TEST_F(AccountSetupTest, CatalogOutcomes) {
  withDiscovery = true; // the catalog answers first: discovery is never asked
  // The flag decides whether a Google client is configured, and comes back as the last value of
  // needsOAuth: the two gmail rows expect the same servers and differ there. The first row also
  // has spaces and a line break around the address, which must not reach the user name.
  const struct {
    const char* typed;
    bool googleClient;
    AccountSetupOutcome expected;
  } cases[] = {
      {" me@gmail.example\n", false,
       AccountSetupOutcome::needsOAuth(setupCatalogServers("gmail", "me@gmail.example"), "gmail",
                                       false)},
      {"me@gmail.example", true,
       AccountSetupOutcome::needsOAuth(setupCatalogServers("gmail", "me@gmail.example"), "gmail",
                                       true)},
      {"me@appy.example", false,
       AccountSetupOutcome::needsAppPassword(setupCatalogServers("appy", "me@appy.example"),
                                             {"appy", "https://appy.example/help"})},
      {"me@plain.example", false,
       AccountSetupOutcome::needsPassword(setupCatalogServers("plain", "me"))},
      {"me@gone.example", false,
       AccountSetupOutcome::needsManualSettings("me@gone.example", std::nullopt, std::nullopt,
                                                true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // A new setup for each row, since the OAuth client is fixed when the setup is built.
    EXPECT_EQ(makeSetup(c.googleClient).resolve(c.typed), c.expected);
  }
  // An app-password provider with an OAuth client under its key signs in with OAuth.
  catalog.providers.front().auth = "app";
  // Built after the edit above, so it sees the changed provider. Without a client under that key
  // the provider would be an app-password one.
  EXPECT_EQ(makeSetup(true).resolve("me@gmail.example"),
            AccountSetupOutcome::needsOAuth(setupCatalogServers("gmail", "me@gmail.example"),
                                            "gmail", true));
  EXPECT_TRUE(network.connects.empty());
  // Discovery is switched on in this test, so an empty list shows that the catalog answered before
  // it was consulted.
  EXPECT_TRUE(dns->asked().empty());
}

TEST_F(AccountSetupTest, CatalogServersRefuseMalformedDefinitions) {
  // A definition is usable only with exactly three strings: a host, a port and a known security
  // word. The port rows go wrong by being empty, one too high at 65536, negative, or followed by a
  // letter as in "99a".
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
    // One row has only two strings, so the third is read only after checking the size.
    SCOPED_TRACE(c.imap.size() > 1 ? c.imap[1] + " " + (c.imap.size() > 2 ? c.imap[2] : "") : "");
    ProviderDef def;
    def.key = "x";
    def.imap = c.imap;
    // Valid in every row, so that the IMAP strings alone decide the result.
    def.smtp = {"smtp.x.example", "587", "STARTTLS"};
    EXPECT_EQ(AccountSetup::catalogServers(def, "me@x.example").has_value(), c.valid);
  }
}

TEST_F(AccountSetupTest, MalformedCatalogEntryFallsBackToProbing) {
  // The names are guesses made from the domain, not taken from the catalog entry, whose own
  // servers are under p.example.
  network.answering = {"imap.broken.example:993", "smtp.broken.example:465"};
  // The unusable entry leaves no trace in the result: the key is "custom" rather than "broken",
  // the display name is the domain, and the source is probed.
  EXPECT_EQ(makeSetup().resolve("me@broken.example"),
            AccountSetupOutcome::needsPassword(
                ResolvedServers{"custom",
                                "broken.example",
                                "me@broken.example",
                                {"imap.broken.example", 993, TransportSecurity::implicitTLS},
                                {"smtp.broken.example", 465, TransportSecurity::implicitTLS},
                                ServerSettingsSource::probed,
                                true}));
}

TEST_F(AccountSetupTest, MailExchangersOfACatalogProviderGiveItsCatalogOutcome) {
  withDiscovery = true;
  // DNS writes a full host name with a final dot. The provider's pattern has none, so the match
  // must hold despite it.
  dns->mxAnswers["hosted.example"] = {"in1.mx.plain.example."};
  EXPECT_EQ(makeSetup().resolve("me@hosted.example"),
            AccountSetupOutcome::needsPassword(setupCatalogServers("plain", "me")));
  // The MX match settles the matter, so no other DNS question, such as one for SRV records, may
  // follow.
  EXPECT_EQ(dns->asked(), std::vector<std::string>{"mx hosted.example"});
  EXPECT_TRUE(network.connects.empty());
}

// A hosted domain is listed in no region, so only the region that discovery matched through the
// MX hosts can select the regional servers.
TEST_F(AccountSetupTest, RegionMatchedThroughMailExchangersSelectsItsServers) {
  withDiscovery = true;
  // The first row fits the region's pattern and must give its servers, with SMTP on 465. The
  // second fits only the provider's pattern and keeps the provider's own, with SMTP on 587.
  const struct {
    const char* mxHost;
    ServerEndpoint imap;
    ServerEndpoint smtp;
  } cases[] = {
      {"a.eu.mx.regional.example", setupRegionIMAP, setupRegionSMTP},
      {"a.mx.regional.example", setupCatalogIMAP, setupCatalogSMTP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mxHost);
    // Replaces the previous row's answer in the shared fake, so each row has a single mail
    // exchanger.
    dns->mxAnswers["corp.example"] = {c.mxHost};
    EXPECT_EQ(makeSetup().resolve("me@corp.example"),
              AccountSetupOutcome::needsPassword(
                  ResolvedServers{"regional", "regional Mail", "me@corp.example", c.imap, c.smtp,
                                  ServerSettingsSource::catalog, true}));
  }
  EXPECT_TRUE(network.connects.empty());
}

TEST_F(AccountSetupTest, MailExchangersOfAnUnsupportedProviderLeadToProbing) {
  withDiscovery = true;
  // The provider found this way is unsupported, so its catalog entry cannot supply the servers and
  // probing has to be tried.
  dns->mxAnswers["hosted.example"] = {"mx.gone.example"};
  EXPECT_EQ(makeSetup().resolve("me@hosted.example"),
            AccountSetupOutcome::needsManualSettings("me@hosted.example", std::nullopt,
                                                     std::nullopt, true));
  // Tells this path from a typed address of the provider, whose outcome has the same form but
  // comes without connections. Four IMAP and four SMTP candidates make 8.
  EXPECT_EQ(network.connects.size(), 8u);
}

// Servers discovery could not tie to the domain reach the caller marked unverified, before any
// credentials could be sent; the probes never sign in.
TEST_F(AccountSetupTest, DiscoveredServersCarryWhetherTheyBelongToTheDomain) {
  const ServerEndpoint ownIMAP{"imap.hosted.example", 993, TransportSecurity::implicitTLS};
  const ServerEndpoint ownSMTP{"smtp.hosted.example", 587, TransportSecurity::startTLS};
  const ServerEndpoint foreignIMAP{"imap.elsewhere.net", 993, TransportSecurity::implicitTLS};
  const ServerEndpoint foreignSMTP{"smtp.elsewhere.net", 587, TransportSecurity::startTLS};
  // The last value of each expected result is the point of the table. An autoconfig document
  // naming hosts under the domain gives true and one naming other hosts gives false; SRV records
  // give false even when their hosts are under the domain.
  const struct {
    const char* name;
    // Takes the fixture as a parameter because the fakes are replaced for each row: the answers
    // must go into the fakes current at that time.
    std::function<void(AccountSetupTest&)> arrange;
    AccountSetupOutcome expected;
  } cases[] = {
      {"autoconfig on the domain",
       [](AccountSetupTest& t) {
         t.serveAutoconfig("hosted.example", "me@hosted.example", "imap.hosted.example",
                           "smtp.hosted.example");
       },
       AccountSetupOutcome::needsPassword(ResolvedServers{
           "custom", "Hosted", "me", ownIMAP, ownSMTP, ServerSettingsSource::discovered, true})},
      {"autoconfig elsewhere",
       [](AccountSetupTest& t) {
         t.serveAutoconfig("hosted.example", "me@hosted.example", "imap.elsewhere.net",
                           "smtp.elsewhere.net");
       },
       AccountSetupOutcome::needsPassword(
           ResolvedServers{"custom", "Hosted", "me", foreignIMAP, foreignSMTP,
                           ServerSettingsSource::discovered, false})},
      {"SRV records",
       [](AccountSetupTest& t) {
         // SRV records carry neither a display name nor a user name, so the expected result falls
         // back to the domain and the full address.
         t.dns->srvAnswers["_imaps._tcp.hosted.example"] = {{0, 0, 993, "imap.hosted.example."}};
         t.dns->srvAnswers["_submission._tcp.hosted.example"] = {
             {0, 0, 587, "smtp.hosted.example."}};
       },
       AccountSetupOutcome::needsPassword(
           ResolvedServers{"custom", "hosted.example", "me@hosted.example", ownIMAP, ownSMTP,
                           ServerSettingsSource::discovered, false})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    withDiscovery = true;
    // New fakes before arranging. Otherwise the autoconfig document of an earlier row would still
    // be served when the SRV row runs, and would answer in its place.
    dns = std::make_shared<catalog_test::FakeResolver>();
    http = std::make_shared<catalog_test::FakeTransport>();
    c.arrange(*this);
    EXPECT_EQ(makeSetup().resolve("me@hosted.example"), c.expected);
  }
  // Discovered servers are returned as found, without a probe to confirm them.
  EXPECT_TRUE(network.connects.empty());
}

TEST_F(AccountSetupTest, DiscoveredIMAPOnlyProbesSMTP) {
  const ServerEndpoint imap{"in.hosted.example", 993, TransportSecurity::implicitTLS};
  withDiscovery = true;
  // Only IMAP is announced, so the SMTP side has to be found by probing.
  dns->srvAnswers["_imaps._tcp.hosted.example"] = {{0, 0, 993, "in.hosted.example"}};

  network.answering = {"mail.hosted.example:587"};
  // One probed server does not change how the pair is labelled: the source stays discovered, and
  // the last value stays false.
  EXPECT_EQ(makeSetup().resolve("me@hosted.example"),
            AccountSetupOutcome::needsPassword(
                ResolvedServers{"custom",
                                "hosted.example",
                                "me@hosted.example",
                                imap,
                                {"mail.hosted.example", 587, TransportSecurity::startTLS},
                                ServerSettingsSource::discovered,
                                false}));
  // The discovered IMAP server is taken without a connection.
  for (const auto& connect : network.connects)
    EXPECT_EQ(connect.rfind("in.", 0), std::string::npos);

  // With SMTP refusing too, the discovered IMAP server must still reach the manual form as a
  // prefilled value, along with its false mark.
  network.answering.clear();
  EXPECT_EQ(
      makeSetup().resolve("me@hosted.example"),
      AccountSetupOutcome::needsManualSettings("me@hosted.example", imap, std::nullopt, false));
}

TEST_F(AccountSetupTest, ProbingTriesCandidatesInOrderAndClosesEach) {
  // The second IMAP candidate answers and no SMTP candidate does, which shows both where a side
  // stops on success and how far it goes on failure.
  network.answering = {"mail.custom.example:993"};
  EXPECT_EQ(makeSetup().resolve("me@custom.example"),
            AccountSetupOutcome::needsManualSettings(
                "me@custom.example",
                ServerEndpoint{"mail.custom.example", 993, TransportSecurity::implicitTLS},
                std::nullopt, true));
  // The two sides may interleave in the record. The ports separate them, and the order within the
  // IMAP side is kept.
  std::vector<std::string> imapConnects;
  for (const auto& c : network.connects)
    if (c.ends_with(":993") || c.ends_with(":143"))
      imapConnects.push_back(c);
  EXPECT_EQ(imapConnects,
            (std::vector<std::string>{"imap.custom.example:993", "mail.custom.example:993"}));
  EXPECT_EQ(network.connects.size(), 2u + 4u); // the 143 candidates never tried; all of SMTP
  // Refused connections are included: five of the six fail here and all six must be closed.
  EXPECT_EQ(network.closes, static_cast<int>(network.connects.size()));
  // At most one connection for each side, IMAP and SMTP, at the same time.
  EXPECT_LE(network.maxOpen, 2);
  EXPECT_EQ(network.limitsSeen, AccountSetup::probeLimits());
}

TEST_F(AccountSetupTest, NothingFoundGivesManualSettings) {
  withDiscovery = true;
  // The form starts with no servers, and its last value is true because no discovered server is
  // involved that could lie outside the domain.
  EXPECT_EQ(makeSetup().resolve("me@custom.example"),
            AccountSetupOutcome::needsManualSettings("me@custom.example", std::nullopt,
                                                     std::nullopt, true));
  EXPECT_EQ(network.connects.size(), 8u);
  EXPECT_EQ(network.closes, 8);
  EXPECT_FALSE(http->urls().empty()); // discovery ran its autoconfig phase first
}

TEST_F(AccountSetupTest, CancelledProbeConnectionEndsResolve) {
  // Used for each endpoint, as none is set to answer. Unlike a refused connection, cancellation
  // must not lead on to the next candidate.
  network.failureFor = MailError::cancelled();
  std::optional<MailError> thrown;
  try {
    makeSetup().resolve("me@custom.example");
  } catch (const MailError& error) {
    thrown = error;
  }
  // The cancellation has to reach the caller as itself, not as an outcome asking for manual
  // settings.
  EXPECT_EQ(thrown, MailError::cancelled());
  // Each side stopped at its first candidate at the latest (the other side may be cancelled
  // before it connects), and every connection made was closed.
  EXPECT_GE(network.connects.size(), 1u);
  EXPECT_LE(network.connects.size(), 2u);
  EXPECT_EQ(network.closes, static_cast<int>(network.connects.size()));
}

TEST_F(AccountSetupTest, CancelledCallerStopsBeforeAnyConnection) {
  // Without discovery the probes stop first; discovery still answers with an MX match, after
  // which resolve stops before the catalog outcome.
  for (bool discovery : {false, true}) {
    SCOPED_TRACE(discovery ? "after discovery" : "probing");
    withDiscovery = discovery;
    // Used only in the round with discovery; the other round never looks at DNS.
    dns->mxAnswers["hosted.example"] = {"in1.mx.plain.example"};
    std::stop_source cancelled;
    // Requested before resolve starts, so no timing is involved: the first check for cancellation
    // already finds it.
    cancelled.request_stop();
    StopTokenScope scope(cancelled.get_token());
    std::optional<MailError> thrown;
    try {
      makeSetup().resolve("me@hosted.example");
    } catch (const MailError& error) {
      thrown = error;
    }
    EXPECT_EQ(thrown, MailError::cancelled());
    EXPECT_TRUE(network.connects.empty());
  }
  // Covers both rounds together: the one without discovery asked nothing, and the other asked
  // once.
  EXPECT_EQ(dns->asked(), std::vector<std::string>{"mx hosted.example"});
}

TEST_F(AccountSetupTest, AppPasswordURLsFollowTheHelpLinks) {
  // Index 2 is the plain provider. It signs in with a password and has no help link, so its
  // address has to come from the IMAP instructions.
  catalog.providers[2].enableImap =
      CatalogEnableImap{"Switch IMAP on", CatalogLink{"Settings", "https://plain.example/imap"}};
  // Index 3 is the provider named gone. Its link is no web address, so the result must leave it
  // out, like the providers without a link.
  catalog.providers[3].authMethods.front().link = CatalogLink{"Help", "not a link"};
  EXPECT_EQ(AccountSetup::appPasswordURLs(catalog),
            (std::map<std::string, std::string>{{"appy", "https://appy.example/help"},
                                                {"plain", "https://plain.example/imap"}}));
  // The catalog in force: every entry is one of its providers.
  for (const auto& [key, url] : AccountSetup::appPasswordURLs()) {
    // A key without a provider would be an address that no account could ever use.
    EXPECT_TRUE(Providers::def(key).has_value()) << key;
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
  }
}

} // namespace
} // namespace zarodido
