// Provider discovery, the system DNS resolver, the catalog transport and the updater against
// real peers on loopback: dnsmasq serving MX, SRV, CNAME and TXT records, and an HTTPS server
// with a test authority serving autoconfig documents (good, foreign, slow, failing with server
// errors or dropped connections, oversized, redirecting and hostile ones) and signed catalogs.

#include "../CatalogFixtures.h"
#include "../SignedCatalogFixtures.h"
#include "Catalog/CatalogTransport.h"
#include "Catalog/CatalogUpdater.h"
#include "Catalog/ProviderDiscovery.h"
#include "Catalog/SystemDNSResolver.h"
#include "Contracts/MailError.h"
#include "Support/Concurrency/Sleeper.h"
#include "support/DNSServerHarness.h"
#include "support/HTTPSServerHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using testsupport::DNSRecords;
using testsupport::DNSServer;
using testsupport::HTTPSRoute;
using testsupport::HTTPSServer;
using Method = ProviderDiscoveryResult::Method;

constexpr const char* configPath = "/mail/config-v1.1.xml";
constexpr const char* wellKnownPath = "/.well-known/autoconfig/mail/config-v1.1.xml";

std::string documentFor(const std::string& imapHost, const std::string& smtpHost) {
  return "<?xml version=\"1.0\"?><clientConfig version=\"1.1\"><emailProvider id=\"p\">"
         "<displayName>Peer Mail</displayName>"
         "<incomingServer type=\"imap\"><hostname>" +
         imapHost +
         "</hostname><port>993</port>"
         "<socketType>SSL</socketType><username>%EMAILLOCALPART%</username></incomingServer>"
         "<outgoingServer type=\"smtp\"><hostname>" +
         smtpHost +
         "</hostname><port>587</port>"
         "<socketType>STARTTLS</socketType></outgoingServer></emailProvider></clientConfig>";
}

std::string billionLaughsDocument() {
  std::string doc = "<!DOCTYPE clientConfig [<!ENTITY l0 \"imap.hostile.test\">";
  for (int i = 1; i <= 9; ++i) {
    doc += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j)
      doc += "&l" + std::to_string(i - 1) + ";";
    doc += "\">";
  }
  return doc + "]>" + documentFor("&l9;", "smtp.hostile.test");
}

HTTPSRoute ok(std::string body) {
  HTTPSRoute route;
  route.body = std::move(body);
  return route;
}

/// A server error that still carries a usable document, which must not be used.
HTTPSRoute failing(int status, std::string body) {
  HTTPSRoute route = ok(std::move(body));
  route.status = status;
  return route;
}

/// A whole document announced as longer than it is: the server closes the connection after the
/// document, in the middle of the body it promised.
HTTPSRoute dropped(std::string body) {
  HTTPSRoute route = ok(std::move(body));
  route.announceLength = static_cast<long long>(route.body.size()) + 500;
  return route;
}

/// A transport that gives the requests to one host a limit of their own and passes everything
/// to the transport it wraps: a time-out where a test wants one, and nowhere else. It notes, in
/// order, the host of every request and how the request ended ("timed out", "failed" or the
/// status).
class ShortLimitForHost final : public CatalogTransport {
public:
  ShortLimitForHost(std::shared_ptr<const CatalogTransport> inner, std::string host,
                    double seconds)
      : inner_(std::move(inner)), host_(std::move(host)), seconds_(seconds) {}

  CatalogResponse get(const http::Request& request, std::size_t maxBytes) const override {
    http::Request limited = request;
    if (request.url.rfind("https://" + host_ + "/", 0) == 0)
      limited.timeout = seconds_;
    const std::string host = request.url.substr(8, request.url.find('/', 8) - 8);
    try {
      CatalogResponse response = inner_->get(limited, maxBytes);
      note(host + " " + std::to_string(response.status));
      return response;
    } catch (const MailError& error) {
      const auto* network = error.as<MailError::Network>();
      note(host + (network && network->kind == NetworkFailureKind::timeout ? " timed out" : " failed"));
      throw;
    }
  }

  std::vector<std::string> outcomes() const {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }

private:
  void note(std::string outcome) const {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(outcome));
  }

  std::shared_ptr<const CatalogTransport> inner_;
  std::string host_;
  double seconds_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> outcomes_;
};

/// A catalog whose provider "alpha" is recognised by MX hosts under mx.alpha.test.
ProviderCatalog peerCatalog() {
  ProviderCatalog catalog = catalog_test::validCatalog();
  catalog.providers.front().mx = std::vector<std::string>{"*.mx.alpha.test"};
  return catalog;
}

class DiscoveryPeerTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    DNSRecords records;
    records.mx("mxmatch.test", "in2.mx.alpha.test", 20)
        .mx("mxmatch.test", "in1.mx.alpha.test", 10)
        .mx("nullmx.test", ".", 0)
        .srv("_imaps._tcp.hostile.test", "imap.hostile.test", 993, 0, 0)
        .srv("_submission._tcp.hostile.test", "smtp.hostile.test", 587, 0, 0)
        .srv("_imaps._tcp.srv.test", "imap.elsewhere.test", 993, 0, 0)
        .srv("_imap._tcp.srv.test", "imap.srv.test", 143, 0, 0)
        .srv("_imaps._tcp.failing.test", "imap.failing.test", 993, 0, 0)
        .cname("autoconfig.alias.test", "config.hoster.test")
        .cname("autoconfig.failing.test", "config.failhost.test")
        .txt("good.test", "v=spf1 -all");
    dns_ = new DNSServer(records);

    // Answers only after the server's longest wait, 25 times the short limit that
    // SlowServerGivesWayToTheNextAddress gives it.
    HTTPSRoute slow = ok(documentFor("imap.first.slow.test", "smtp.first.slow.test"));
    slow.delay = 5;
    HTTPSRoute oversized = ok("<!--" + std::string(70'000, 'x') + "-->");
    HTTPSRoute lying = ok(documentFor("imap.redirect.test", "smtp.redirect.test"));
    lying.announceLength = 10'000'000;
    HTTPSRoute bigEnvelope = ok(std::string(1'000'001, ' '));
    signer_ = new catalog_test::TestSigner();
    std::vector<std::string> hosts = {"good.test",          "autoconfig.good.test",
                                      "foreign.test",       "autoconfig.foreign.test",
                                      "hostile.test",       "autoconfig.hostile.test",
                                      "redirect.test",      "autoconfig.redirect.test",
                                      "slow.test",          "autoconfig.slow.test",
                                      "alias.test",         "autoconfig.alias.test",
                                      "config.hoster.test", "srv.test",
                                      "autoconfig.srv.test"};
    for (const std::string domain : {"fivexx.test", "dropped.test", "failing.test"}) {
      hosts.push_back(domain);
      hosts.push_back("autoconfig." + domain);
    }
    hosts.push_back("config.failhost.test");
    std::string names = "DNS:localhost,IP:127.0.0.1";
    for (const std::string& host : hosts)
      names += ",DNS:" + host;
    https_ = new HTTPSServer(
        {
            {"autoconfig.good.test" + std::string(configPath),
             ok(documentFor("imap.good.test", "smtp.good.test"))},
            {"autoconfig.foreign.test" + std::string(configPath),
             ok(documentFor("imap.hoster.test", "smtp.hoster.test"))},
            {"autoconfig.hostile.test" + std::string(configPath), ok(billionLaughsDocument())},
            {"hostile.test" + std::string(wellKnownPath), oversized},
            {"autoconfig.redirect.test" + std::string(configPath),
             HTTPSRoute::redirect("http://127.0.0.1/steal")},
            {"redirect.test" + std::string(wellKnownPath), lying},
            {"autoconfig.slow.test" + std::string(configPath), slow},
            {"slow.test" + std::string(wellKnownPath),
             ok(documentFor("imap.slow.test", "smtp.slow.test"))},
            {"config.hoster.test" + std::string(configPath),
             ok(documentFor("imap.alias.test", "smtp.alias.test"))},
            {"autoconfig.fivexx.test" + std::string(configPath),
             failing(503, documentFor("imap.first.fivexx.test", "smtp.first.fivexx.test"))},
            {"fivexx.test" + std::string(wellKnownPath),
             ok(documentFor("imap.fivexx.test", "smtp.fivexx.test"))},
            {"autoconfig.dropped.test" + std::string(configPath),
             dropped(documentFor("imap.first.dropped.test", "smtp.first.dropped.test"))},
            {"dropped.test" + std::string(wellKnownPath),
             ok(documentFor("imap.dropped.test", "smtp.dropped.test"))},
            {"autoconfig.failing.test" + std::string(configPath),
             failing(500, documentFor("imap.first.failing.test", "smtp.first.failing.test"))},
            {"failing.test" + std::string(wellKnownPath),
             dropped(documentFor("imap.second.failing.test", "smtp.second.failing.test"))},
            {"config.failhost.test" + std::string(configPath),
             failing(502, documentFor("imap.alias.failing.test", "smtp.alias.failing.test"))},
            {"/envelope.json", ok(signer_->sealVersion(12))},
            {"/big.json", bigEnvelope},
        },
        names);
  }
  static void TearDownTestSuite() {
    delete https_;
    delete dns_;
    delete signer_;
  }

  /// A transport that trusts the test authority and reaches every host on the test server. It
  /// keeps the client's own limits, far beyond what any answer of the server needs even on a
  /// busy machine: no test may depend on an answer beating a tight limit.
  static std::shared_ptr<URLSessionCatalogTransport> transport() {
    http::ClientOptions options;
    options.extraTrustAnchorsPEM = {https_->authorityPEM()};
    options.connectTo = {"::127.0.0.1:" + std::to_string(https_->port())};
    return std::make_shared<URLSessionCatalogTransport>(options);
  }
  static std::shared_ptr<SystemDNSResolver> resolver() {
    return std::make_shared<SystemDNSResolver>(2.0, dns_->address());
  }
  static ProviderDiscovery discovery() {
    return ProviderDiscovery([] { return peerCatalog(); }, resolver(), transport());
  }
  static std::vector<std::string> requestsTo(const std::string& host) {
    std::vector<std::string> found;
    for (const std::string& line : https_->requests())
      if (line.rfind(host + " ", 0) == 0)
        found.push_back(line.substr(host.size() + 1));
    return found;
  }

  static DNSServer* dns_;
  static HTTPSServer* https_;
  static catalog_test::TestSigner* signer_;
};

DNSServer* DiscoveryPeerTest::dns_ = nullptr;
HTTPSServer* DiscoveryPeerTest::https_ = nullptr;
catalog_test::TestSigner* DiscoveryPeerTest::signer_ = nullptr;

TEST_F(DiscoveryPeerTest, ResolverReadsRealAnswers) {
  const auto dns = resolver();
  EXPECT_EQ(dns->mx("mxmatch.test"),
            (std::vector<std::string>{"in1.mx.alpha.test", "in2.mx.alpha.test"}));
  EXPECT_EQ(dns->mx("nullmx.test"), std::vector<std::string>{"."});
  EXPECT_EQ(dns->mx("nothere.test"), std::vector<std::string>{});
  EXPECT_EQ(dns->cname("autoconfig.alias.test"), "config.hoster.test");
  EXPECT_EQ(dns->cname("good.test"), std::nullopt);
  // An MX query for an alias gets the CNAME record, which is no MX answer.
  EXPECT_EQ(dns->mx("autoconfig.alias.test"), std::vector<std::string>{});
  const auto records = dns->srv("_imaps._tcp.hostile.test");
  EXPECT_EQ(records, (std::vector<SRVRecord>{{0, 0, 993, "imap.hostile.test"}}));
  EXPECT_THROW(dns->mx("example.org"), SystemDNSResolver::LookupFailed);
}

TEST_F(DiscoveryPeerTest, CatalogMatchByMX) {
  const auto result = discovery().discover("jo@mxmatch.test");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->method, Method::mx);
  EXPECT_EQ(result->providerKey, "alpha");
  EXPECT_TRUE(result->verified);
  EXPECT_TRUE(requestsTo("autoconfig.mxmatch.test").empty());
}

TEST_F(DiscoveryPeerTest, AutoconfigFromTheDomainIsVerified) {
  const auto result = discovery().discover("jo@good.test");
  ASSERT_TRUE(result) << "no result";
  EXPECT_EQ(*result, (ProviderDiscoveryResult{
                         Method::autoconfig, std::nullopt, std::nullopt, "Peer Mail",
                         ServerEndpoint{"imap.good.test", 993, TransportSecurity::implicitTLS},
                         ServerEndpoint{"smtp.good.test", 587, TransportSecurity::startTLS}, "jo",
                         "%EMAILLOCALPART%", true}));
  EXPECT_EQ(requestsTo("autoconfig.good.test"),
            std::vector<std::string>{"/mail/config-v1.1.xml?emailaddress=jo@good.test"});
}

TEST_F(DiscoveryPeerTest, ForeignServersAreMarkedUnverified) {
  // The caller must ask the user before sending the password to servers of another domain.
  const auto result = discovery().discover("jo@foreign.test");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->imap->host, "imap.hoster.test");
  EXPECT_FALSE(result->verified);
  EXPECT_TRUE(requestsTo("foreign.test").empty()); // the second address is not tried
}

TEST_F(DiscoveryPeerTest, HostileDocumentsFallThroughToSRV) {
  const auto result = discovery().discover("jo@hostile.test");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->method, Method::srv);
  EXPECT_EQ(result->imap,
            (ServerEndpoint{"imap.hostile.test", 993, TransportSecurity::implicitTLS}));
  EXPECT_EQ(result->smtp, (ServerEndpoint{"smtp.hostile.test", 587, TransportSecurity::startTLS}));
  EXPECT_FALSE(result->verified);
  EXPECT_EQ(requestsTo("autoconfig.hostile.test").size(), 1u);
  EXPECT_EQ(requestsTo("hostile.test").size(), 1u);
}

TEST_F(DiscoveryPeerTest, RedirectsAreNotFollowedAndLiesAboutLengthAreRefused) {
  EXPECT_EQ(discovery().discover("jo@redirect.test"), std::nullopt);
  EXPECT_EQ(requestsTo("autoconfig.redirect.test").size(), 1u);
  EXPECT_EQ(requestsTo("redirect.test").size(), 1u);
  for (const std::string& line : https_->requests())
    EXPECT_EQ(line.find("/steal"), std::string::npos) << line;
}

TEST_F(DiscoveryPeerTest, SlowServerGivesWayToTheNextAddress) {
  // The first address answers only 5 s after the request arrives, so its 0.2 s limit runs out
  // first; the second address keeps the discovery's own limit. On a busy machine the limit may
  // run out before the request even reaches the server: the first address is slow either way, so
  // what counts is the order and the outcome of the two requests as the client saw them.
  const auto limited =
      std::make_shared<ShortLimitForHost>(transport(), "autoconfig.slow.test", 0.2);
  const auto quick = ProviderDiscovery([] { return peerCatalog(); }, resolver(), limited);
  const auto result = quick.discover("jo@slow.test");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->imap->host, "imap.slow.test");
  EXPECT_TRUE(result->verified);
  EXPECT_EQ(limited->outcomes(),
            (std::vector<std::string>{"autoconfig.slow.test timed out", "slow.test 200"}));
  EXPECT_LE(requestsTo("autoconfig.slow.test").size(), 1u) << "the slow address is not asked again";
  EXPECT_EQ(requestsTo("slow.test"),
            std::vector<std::string>{std::string(wellKnownPath) + "?emailaddress=jo@slow.test"});
}

TEST_F(DiscoveryPeerTest, ServerErrorsAndDroppedConnectionsGiveWayToTheNextAddress) {
  // Each first address answers with a usable document that must not be used: under a 503, and
  // cut off by a dropped connection.
  for (const std::string domain : {"fivexx.test", "dropped.test"}) {
    const auto result = discovery().discover("jo@" + domain);
    ASSERT_TRUE(result) << domain;
    EXPECT_EQ(result->method, Method::autoconfig) << domain;
    EXPECT_EQ(result->imap->host, "imap." + domain);
    EXPECT_EQ(result->smtp->host, "smtp." + domain);
    EXPECT_TRUE(result->verified) << domain;
    EXPECT_EQ(requestsTo("autoconfig." + domain).size(), 1u) << domain;
    EXPECT_EQ(requestsTo(domain).size(), 1u) << domain;
  }
}

TEST_F(DiscoveryPeerTest, FailingAddressesAndAliasFallThroughToSRV) {
  // A 500, a dropped connection and a 502 from the alias's host: every document source is tried
  // once, none is used, and the SRV records answer.
  const auto result = discovery().discover("jo@failing.test");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (ProviderDiscoveryResult{
                         Method::srv, std::nullopt, std::nullopt, std::nullopt,
                         ServerEndpoint{"imap.failing.test", 993, TransportSecurity::implicitTLS},
                         std::nullopt, std::nullopt, std::nullopt, false}));
  EXPECT_EQ(requestsTo("autoconfig.failing.test").size(), 1u);
  EXPECT_EQ(requestsTo("failing.test").size(), 1u);
  EXPECT_EQ(requestsTo("config.failhost.test"),
            std::vector<std::string>{"/mail/config-v1.1.xml?emailaddress=jo@failing.test"});
}

TEST_F(DiscoveryPeerTest, AliasDocumentIsUsedUnverified) {
  const auto result = discovery().discover("jo@alias.test");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->method, Method::autoconfig);
  EXPECT_EQ(result->imap->host, "imap.alias.test");
  EXPECT_FALSE(result->verified);
  EXPECT_EQ(requestsTo("config.hoster.test"),
            std::vector<std::string>{"/mail/config-v1.1.xml?emailaddress=jo@alias.test"});
}

TEST_F(DiscoveryPeerTest, SRVPrefersTheDomainsOwnServer) {
  const auto result = discovery().discover("jo@srv.test");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->imap, (ServerEndpoint{"imap.srv.test", 143, TransportSecurity::startTLS}));
  EXPECT_EQ(result->smtp, std::nullopt);
}

TEST_F(DiscoveryPeerTest, NothingFoundAnywhere) {
  EXPECT_EQ(discovery().discover("jo@nothere.test"), std::nullopt);
}

TEST_F(DiscoveryPeerTest, TransportCapsTheBodyAndReturnsEveryStatus) {
  const auto http = transport();
  const auto missing = http->get(CatalogUpdater::request(https_->url("/missing")), 100);
  EXPECT_EQ(missing.status, 404);
  const auto envelope = http->get(CatalogUpdater::request(https_->url("/big.json")), 1'000'001);
  EXPECT_EQ(envelope.body.size(), 1'000'001u);
  EXPECT_THROW(http->get(CatalogUpdater::request(https_->url("/big.json")), 1'000'000),
               URLSessionCatalogTransport::TooLarge);
  // A connection dropped before the announced end of the body is a failed transfer, not a body.
  EXPECT_THROW(http->get(CatalogUpdater::request("https://autoconfig.dropped.test" +
                                                 std::string(configPath)),
                         ProviderDiscovery::maxAutoconfigBytes),
               MailError);
}

TEST_F(DiscoveryPeerTest, UpdaterInstallsASignedCatalogOverHTTPS) {
  auto store =
      std::make_shared<CatalogStore>(ProviderCatalog::decode(catalog_test::catalogDocument(10)));
  auto updater = std::make_shared<CatalogUpdater>(
      store, https_->url("/envelope.json"), signer_->trusted(), std::nullopt, transport(), 86'400);
  EXPECT_EQ(updater->checkNow(), CatalogUpdater::Outcome::updated(12));
  EXPECT_EQ(updater->checkNow(), CatalogUpdater::Outcome::upToDate());

  auto oversized = std::make_shared<CatalogUpdater>(
      store, https_->url("/big.json"), signer_->trusted(), std::nullopt, transport(), 86'400);
  EXPECT_EQ(oversized->checkNow(), CatalogUpdater::Outcome::unavailable("TooLarge"));
}

// The transport the app builds for the updater carries the updater's loopback rule end to end:
// an update address of plain http to this machine is fetched and installed.
TEST(CatalogUpdaterPeerTest, InstallsOverLoopbackHTTPThroughTheShippedTransport) {
  catalog_test::TestSigner signer;
  const HTTPSServer server({{"/envelope.json", ok(signer.sealVersion(12))}},
                           "DNS:localhost,IP:127.0.0.1", /*plainHTTP=*/true);
  const auto shipped = std::make_shared<URLSessionCatalogTransport>();
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const std::string url =
        "http://" + host + ":" + std::to_string(server.port()) + "/envelope.json";
    ASSERT_TRUE(CatalogUpdater::isAllowed(url)) << url;
    auto store =
        std::make_shared<CatalogStore>(ProviderCatalog::decode(catalog_test::catalogDocument(10)));
    CatalogUpdater updater(store, url, signer.trusted(), std::nullopt, shipped, 86'400);
    EXPECT_EQ(updater.checkNow(), CatalogUpdater::Outcome::updated(12)) << url;
    EXPECT_EQ(store->current().version, 12) << url;
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

} // namespace
} // namespace zarodido
