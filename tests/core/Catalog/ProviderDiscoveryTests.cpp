/*
 * Tests provider discovery from its static helpers up to full discover() runs against in-memory
 * DNS and HTTP. Together the runs fix the order of the search: MX hosts matched against the
 * catalog, two standard autoconfig URLs, the URL behind a CNAME alias, then SRV records. A failed
 * lookup or fetch moves the search on, while a usable answer ends it. The fixture shares its fakes
 * with the discovery object, so a test sets answers beforehand and reads the record afterwards;
 * that record accumulates over several runs in one test.
 */
#include "Catalog/ProviderDiscovery.h"

#include "CatalogFixtures.h"
#include "DiscoveryFakes.h"
#include "Support/Concurrency/TaskHandle.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using catalog_test::autoconfigDocument;
using catalog_test::FakeResolver;
using catalog_test::FakeTransport;
using Method = ProviderDiscoveryResult::Method;

const std::string firstURL =
    "https://autoconfig.example.com/mail/config-v1.1.xml?emailaddress=jo@example.com";
const std::string secondURL = "https://example.com/.well-known/autoconfig/mail/config-v1.1.xml"
                              "?emailaddress=jo@example.com";

/// A catalog whose provider "alpha" has MX patterns and a region with its own.
ProviderCatalog mxCatalog() {
  ProviderCatalog catalog = catalog_test::validCatalog();
  // A reference into the catalog, so the edits below land in the value that is returned.
  CatalogProvider& alpha = catalog.providers.front();
  alpha.mx = std::vector<std::string>{"*.mx.alpha.example"};
  alpha.mxName = "Alpha Hosted";
  CatalogRegion region;
  region.id = "eu";
  region.name = "Alpha Europe";
  // This pattern does not overlap with the provider's own: in1.eu.alpha.example fits only the
  // region and in1.mx.alpha.example only the provider, so a test can aim at either.
  region.mx = std::vector<std::string>{"*.eu.alpha.example"};
  region.imap = CatalogServer{"imap.eu.alpha.example", 993, "SSL/TLS"};
  region.smtp = CatalogServer{"smtp.eu.alpha.example", 465, "SSL/TLS"};
  alpha.regions = std::vector<CatalogRegion>{region};
  return catalog;
}

struct DiscoveryFixture : testing::Test {
  std::shared_ptr<FakeResolver> dns = std::make_shared<FakeResolver>();
  std::shared_ptr<FakeTransport> http = std::make_shared<FakeTransport>();
  ProviderCatalog catalog = mxCatalog();

  // Takes a snapshot of the catalog at each call, so a test that edits catalog must call
  // discovery() again to see the change. The fakes are shared by pointer, so new answers reach
  // existing objects too.
  ProviderDiscovery discovery() const {
    const ProviderCatalog copy = catalog;
    return ProviderDiscovery([copy] { return copy; }, dns, http);
  }
};

// ---- Host rules ----

TEST(ProviderDiscoveryHostRules, PublicMailHost) {
  struct Case {
    const char* host;
    bool expected;
  };
  // Capitals, one trailing dot and a leading dot are tolerated. Many refusals hang on the last
  // label, such as local, corp, arpa or the hexadecimal number 0x7f; others come from a single
  // label, an underscore or a space.
  for (const Case& c :
       {Case{"imap.example.com", true}, Case{"IMAP.Example.COM.", true},
        Case{".mail.example.org", true}, Case{"192.168.1.10", false}, Case{"mail.0x7f", false},
        Case{"localhost", false}, Case{"mail.example.local", false}, Case{"mx.corp", false},
        Case{"a.b.arpa", false}, Case{"mail.example.invalid", false},
        Case{"mail.localdomain", false}, Case{"imap_1.example.com", false}, Case{"", false},
        Case{"single", false}, Case{"exa mple.com", false}})
    EXPECT_EQ(ProviderDiscovery::isPublicMailHost(c.host), c.expected) << c.host;
}

TEST(ProviderDiscoveryHostRules, BaseDomain) {
  struct Case {
    const char* host;
    const char* expected;
  };
  // Normally the last two labels remain, but co.uk counts as one suffix, so mail.shop.co.uk keeps
  // three. Neither half is enough alone: io.uk and co.com are returned as ordinary two-label
  // domains. Case and outer dots are dropped, so "..." ends up empty.
  for (const Case& c : {Case{"mail.shop.co.uk", "shop.co.uk"}, Case{"mail.shop.com", "shop.com"},
                        Case{"mail.shop.io.uk", "io.uk"}, Case{"mail.shop.co.com", "co.com"},
                        Case{"Mail.Shop.COM.", "shop.com"}, Case{"example", "example"},
                        Case{"co.uk", "co.uk"}, Case{"", ""}, Case{"...", ""}})
    EXPECT_EQ(ProviderDiscovery::baseDomain(c.host), c.expected) << c.host;
}

// An IMAP server in the right domain is not enough without SMTP. Once SMTP is at hoster.net the
// result still fails, until an MX host in hoster.net is supplied; the two servers may therefore
// qualify by different routes, one through the mail domain and one through the MX hosts.
TEST(ProviderDiscoveryHostRules, ServersBelongNeedsBothServers) {
  ProviderDiscoveryResult result;
  result.method = Method::autoconfig;
  result.imap = ServerEndpoint{"imap.example.com", 993, TransportSecurity::implicitTLS};
  EXPECT_FALSE(ProviderDiscovery::serversBelong(result, "example.com", {}));
  result.smtp = ServerEndpoint{"smtp.hoster.net", 587, TransportSecurity::startTLS};
  EXPECT_FALSE(ProviderDiscovery::serversBelong(result, "example.com", {}));
  EXPECT_TRUE(ProviderDiscovery::serversBelong(result, "example.com", {"mx1.hoster.net."}));
}

TEST(ProviderDiscoveryHostRules, PickChoosesLowestPriorityThenHighestWeight) {
  using R = SRVRecord;
  struct Case {
    std::vector<SRVRecord> records;
    std::optional<std::string> host;
  };
  // Record fields are priority, weight, port and target. With equal priority, weight 5 beats 0,
  // but weight 100 at priority 10 loses to weight 0 at priority 5, and a full tie goes to the
  // first record. Unusable records are dropped before ranking: port 0 loses despite its better
  // priority, and the target ".", which in SRV means the service is not offered, gives nothing.
  const std::vector<Case> cases = {
      {{R{10, 0, 993, "a.example.com"}, R{10, 5, 993, "b.example.com"}}, "b.example.com"},
      {{R{10, 100, 993, "a.example.com"}, R{5, 0, 993, "b.example.com"}}, "b.example.com"},
      {{R{1, 1, 993, "a.example.com"}, R{1, 1, 993, "b.example.com"}}, "a.example.com"},
      {{R{0, 0, 0, "a.example.com"}, R{9, 0, 993, "B.Example.COM."}}, "b.example.com"},
      {{R{0, 0, 993, "."}, R{0, 0, 993, "localhost"}, R{0, 0, 993, "10.0.0.1"}}, std::nullopt},
      {{R{65535, 0, 993, "late.example.com"}, R{65534, 0, 993, "early.example.com"}},
       "early.example.com"},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto picked = ProviderDiscovery::pick(c.records, TransportSecurity::startTLS);
    // Stops the test when only one side has a host, so both can be dereferenced below.
    ASSERT_EQ(picked.has_value(), c.host.has_value()) << c.host.value_or("none");
    if (picked) {
      EXPECT_EQ(picked->host, *c.host);
      // SRV records say nothing about encryption, so the caller's value must be carried into the
      // endpoint.
      EXPECT_EQ(picked->security, TransportSecurity::startTLS);
    }
  }
}

TEST(ProviderDiscoveryMethod, RawValues) {
  EXPECT_EQ(toString(Method::autoconfig), "autoconfig");
  EXPECT_EQ(fromString<Method>("srv"), Method::srv);
  // Parsing is case-sensitive: the upper-case form is not accepted.
  EXPECT_EQ(fromString<Method>("MX"), std::nullopt);
}

// ---- Autoconfig documents ----

TEST(ProviderDiscoveryAutoconfig, URLsCarryTheTrimmedEncodedAddress) {
  // The outer blanks go, @ stays readable, and the plus sign becomes %2B because many servers read
  // a bare + in a query as a space.
  EXPECT_EQ(
      ProviderDiscovery::autoconfigURLs("example.com", "  jo+tag@example.com \t"),
      (std::vector<std::string>{"https://autoconfig.example.com/mail/config-v1.1.xml"
                                "?emailaddress=jo%2Btag@example.com",
                                "https://example.com/.well-known/autoconfig/mail/config-v1.1.xml"
                                "?emailaddress=jo%2Btag@example.com"}));
  // Everything else is encoded byte by byte, upper-case hexadecimal.
  const auto urls = ProviderDiscovery::autoconfigURLs("example.com", "jö &x@example.com");
  ASSERT_EQ(urls.size(), 2u);
  // The letter ö is two bytes in UTF-8, C3 and B6, so it gives two escapes; the space gives %20
  // and the ampersand %26, which would otherwise start a new query parameter.
  EXPECT_EQ(urls.front(), "https://autoconfig.example.com/mail/config-v1.1.xml"
                          "?emailaddress=j%C3%B6%20%26x@example.com");
}

// The alias target loses its trailing dot and its capitals before it becomes a URL. No URL results
// when the target is the standard autoconfig host, as that address is already in the regular list,
// or when it is not a valid host name.
TEST(ProviderDiscoveryAutoconfig, AliasURL) {
  EXPECT_EQ(ProviderDiscovery::aliasURL("Config.Hoster.NET.", "jo@example.com", "example.com"),
            "https://config.hoster.net/mail/config-v1.1.xml?emailaddress=jo@example.com");
  EXPECT_EQ(ProviderDiscovery::aliasURL("autoconfig.example.com.", "jo@example.com", "example.com"),
            std::nullopt);
  EXPECT_EQ(ProviderDiscovery::aliasURL("not a host", "jo@example.com", "example.com"),
            std::nullopt);
}

// Values are inserted unescaped, which lets a case pass placeholders or an entity reference such
// as &h; as the host. The extra markup lands inside the server element, after socketType.
std::string serverXML(const std::string& element, const std::string& type, const std::string& host,
                      const std::string& port, const std::string& socketType,
                      const std::string& extra = "") {
  return "<" + element + " type=\"" + type + "\"><hostname>" + host + "</hostname><port>" + port +
         "</port><socketType>" + socketType + "</socketType>" + extra + "</" + element + ">";
}

std::string documentWith(const std::string& inside) {
  return "<clientConfig><emailProvider>" + inside + "</emailProvider></clientConfig>";
}

TEST(ProviderDiscoveryAutoconfig, ParseChoosesTheFirstUsableServers) {
  const std::string smtp = serverXML("outgoingServer", "smtp", "smtp.example.com", "465", "SSL");
  // The pop3 entry is skipped by type and the first IMAP entry for its plain socket, so the third
  // wins. Its host becomes imap.example.com once the placeholder is filled and lower-cased, "+993"
  // reads as 993, and type and socket type match in any case. The display name is the first
  // non-empty one directly under the provider: the empty one, the server's "Inner" and "Later" all
  // lose.
  const std::string doc = documentWith(
      "<displayName></displayName>" +
      serverXML("incomingServer", "pop3", "pop.example.com", "995", "SSL") +
      serverXML("incomingServer", "IMAP", "imap.example.com", "143", "plain",
                "<username>plain</username>") +
      serverXML("incomingServer", "iMaP", "IMAP.%EMAILDOMAIN%", "+993", "ssl",
                "<displayName>Inner</displayName><username>%EMAILLOCALPART%</username>") +
      "<displayName>Example Mail</displayName><displayName>Later</displayName>" + smtp);
  const auto result = ProviderDiscovery::parseAutoconfig(doc, "example.com");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->method, Method::autoconfig);
  EXPECT_EQ(result->displayName, "Example Mail");
  EXPECT_EQ(result->imap,
            (ServerEndpoint{"imap.example.com", 993, TransportSecurity::implicitTLS}));
  EXPECT_EQ(result->smtp,
            (ServerEndpoint{"smtp.example.com", 465, TransportSecurity::implicitTLS}));
  // The login name comes from the chosen server, not the rejected one, and keeps its placeholder,
  // because parsing is given only the domain and not the full address. Filling it in, keeping the
  // template and judging verification are left to discover().
  EXPECT_EQ(result->username, "%EMAILLOCALPART%");
  EXPECT_EQ(result->usernameTemplate, std::nullopt);
  EXPECT_FALSE(result->verified);
}

TEST(ProviderDiscoveryAutoconfig, UnusableDocumentsGiveNothing) {
  const std::string smtp = serverXML("outgoingServer", "smtp", "smtp.example.com", "465", "SSL");
  // The SMTP server is always usable here, so a refusal comes from the IMAP value being varied.
  auto withIMAP = [&](const std::string& port, const std::string& host = "imap.example.com",
                      const std::string& socketType = "SSL") {
    return documentWith(serverXML("incomingServer", "imap", host, port, socketType) + smtp);
  };
  struct Case {
    const char* name;
    std::string document;
  };
  // Ports are tested at both edges, with 0 and 65536 just outside the range. The oversized
  // document is a usable one followed by an XML comment that alone is as long as the limit, so
  // size is the only reason to refuse it. In the entity case the host exists only as a reference
  // to an external resource, and no result may come of it.
  const std::vector<Case> cases = {
      {"port zero", withIMAP("0")},
      {"negative port", withIMAP("-993")},
      {"port over 65535", withIMAP("65536")},
      {"empty port", withIMAP("")},
      {"unencrypted only", withIMAP("143", "imap.example.com", "plain")},
      {"private host", withIMAP("993", "imap.example.local")},
      {"address host", withIMAP("993", "10.0.0.1")},
      {"no smtp",
       documentWith(serverXML("incomingServer", "imap", "imap.example.com", "993", "SSL"))},
      {"malformed", "<clientConfig><emailProvider>"},
      {"oversized",
       withIMAP("993") + "<!--" + std::string(ProviderDiscovery::maxAutoconfigBytes, 'x') + "-->"},
      {"external entity",
       "<!DOCTYPE c [<!ENTITY h SYSTEM \"https://127.0.0.1/host\">]>" +
           documentWith(serverXML("incomingServer", "imap", "&h;", "993", "SSL") + smtp)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProviderDiscovery::parseAutoconfig(c.document, "example.com"), std::nullopt)
        << c.name;
}

TEST(ProviderDiscoveryAutoconfig, ExpandFillsThePlaceholders) {
  struct Case {
    const char* templateText;
    const char* expected;
  };
  // The address is trimmed first. The full address and local part keep their case, whereas the
  // domain placeholder gives it in lower case. Placeholder names are case-sensitive, and an
  // unknown one such as %OTHER% stays in the text.
  for (const Case& c :
       {Case{"%EMAILLOCALPART%", "jo"}, Case{"%EMAILDOMAIN%", "example.com"},
        Case{"%EMAILADDRESS%", "jo@Example.COM"}, Case{"%emaillocalpart%", "%emaillocalpart%"},
        Case{"%EMAILLOCALPART%.%OTHER%", "jo.%OTHER%"}})
    EXPECT_EQ(ProviderDiscovery::expand(c.templateText, " jo@Example.COM "), c.expected)
        << c.templateText;
}

// ---- Discovery ----

TEST_F(DiscoveryFixture, AddressWithoutAHostDomainMakesNoQuery) {
  for (const char* email : {"jo@localhost", "jo@", "", "jo@exa mple.com", "jo@-bad.com"})
    EXPECT_EQ(discovery().discover(email), std::nullopt) << email;
  // Checked once after the loop: the fakes are shared by all the addresses, so a single query for
  // any of them would show here.
  EXPECT_TRUE(dns->asked().empty());
  EXPECT_TRUE(http->urls().empty());
}

// A match returns the provider key, and the region where its pattern matched, but no servers or
// login name; it counts as verified and no document is fetched. The name shown is the region's for
// a region match, otherwise mxName, and the provider's own name when mxName is absent.
TEST_F(DiscoveryFixture, CatalogMatchOnMXAnswersAtOnce) {
  dns->mxAnswers["example.com"] = {"in1.eu.alpha.example."};
  auto result = discovery().discover("jo@example.com");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result,
            (ProviderDiscoveryResult{Method::mx, "alpha", "eu", "Alpha Europe", std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt, true}));
  EXPECT_TRUE(http->urls().empty());

  dns->mxAnswers["example.com"] = {"in1.mx.alpha.example"};
  result = discovery().discover("jo@example.com");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->regionID, std::nullopt);
  EXPECT_EQ(result->displayName, "Alpha Hosted");
  catalog.providers.front().mxName.reset();
  // Calls discovery() again so that the new snapshot includes the removed mxName.
  EXPECT_EQ(discovery().discover("jo@example.com")->displayName, "Example alpha");
}

// The local part replaces the placeholder, giving "jo", while the template is kept beside it. One
// request is expected, with the Accept header, the timeout and the size cap that discovery must
// hand to the transport.
TEST_F(DiscoveryFixture, AutoconfigFromTheDomainFillsTheLoginName) {
  http->answers[firstURL] = {
      autoconfigDocument("imap.example.com", "smtp.example.com", "%EMAILLOCALPART%"), 200};
  const auto result = discovery().discover("jo@example.com");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->method, Method::autoconfig);
  EXPECT_EQ(result->username, "jo");
  EXPECT_EQ(result->usernameTemplate, "%EMAILLOCALPART%");
  EXPECT_TRUE(result->verified);
  ASSERT_EQ(http->requests().size(), 1u);
  const http::Request request = http->requests().front();
  EXPECT_EQ(request.headers, (std::vector<http::Header>{{"Accept", "application/xml, text/xml"}}));
  EXPECT_EQ(request.timeout, 8);
  EXPECT_EQ(http->caps().front(), ProviderDiscovery::maxAutoconfigBytes);
}

// A usable document ends the search even when its servers lie outside the mail domain; it is only
// marked unverified. The second URL holds a document that would verify, which proves that it was
// not consulted.
TEST_F(DiscoveryFixture, ForeignServersAreReturnedUnverifiedAndStopTheSearch) {
  http->answers[firstURL] = {autoconfigDocument("imap.elsewhere.net", "smtp.elsewhere.net"), 200};
  http->answers[secondURL] = {autoconfigDocument("imap.example.com", "smtp.example.com"), 200};
  const auto result = discovery().discover("jo@example.com");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->imap->host, "imap.elsewhere.net");
  EXPECT_FALSE(result->verified);
  // This has to come before the second discover() call, which would add to the same record.
  EXPECT_EQ(http->urls(), std::vector<std::string>{firstURL});
  // The MX hosts make the same servers the provider's own.
  dns->mxAnswers["example.com"] = {"mx.elsewhere.net"};
  // The MX host matches no catalog pattern, so the search goes on to autoconfig, and the host then
  // serves as evidence for elsewhere.net.
  EXPECT_TRUE(discovery().discover("jo@example.com")->verified);
}

// A fetch that throws is treated like a missing document and does not end discovery. The login
// name comes out as the full address because the sample document uses %EMAILADDRESS% by default.
TEST_F(DiscoveryFixture, FailedFetchesMoveOnToTheNextAddress) {
  http->failing.insert(firstURL);
  http->answers[secondURL] = {autoconfigDocument("imap.example.com", "smtp.example.com"), 200};
  auto result = discovery().discover("jo@example.com");
  ASSERT_TRUE(result);
  EXPECT_EQ(http->urls(), (std::vector<std::string>{firstURL, secondURL}));
  EXPECT_EQ(result->username, "jo@example.com");
}

// The alias is tried only after both standard URLs gave nothing. Its document stays unverified
// even though both servers are in the mail domain. The rule is stricter than for the standard
// URLs: servers outside the domain are discarded, not returned unverified, and being at the alias
// target's own domain does not help them.
TEST_F(DiscoveryFixture, AliasDocumentCountsOnlyWhenItsServersBelong) {
  const std::string aliasURL =
      "https://config.hoster.net/mail/config-v1.1.xml?emailaddress=jo@example.com";
  dns->cnameAnswers["autoconfig.example.com"] = "config.hoster.net.";
  http->answers[aliasURL] = {autoconfigDocument("imap.example.com", "smtp.example.com"), 200};
  auto result = discovery().discover("jo@example.com");
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->verified);
  EXPECT_EQ(http->urls(), (std::vector<std::string>{firstURL, secondURL, aliasURL}));

  http->answers[aliasURL] = {autoconfigDocument("imap.hoster.net", "smtp.hoster.net"), 200};
  EXPECT_EQ(discovery().discover("jo@example.com"), std::nullopt);
}

// The CNAME answer points back to the host already asked, so exactly two fetches must be recorded
// and no third for the same address.
TEST_F(DiscoveryFixture, AliasToTheStandardNameIsNotFetchedAgain) {
  dns->cnameAnswers["autoconfig.example.com"] = "autoconfig.example.com.";
  EXPECT_EQ(discovery().discover("jo@example.com"), std::nullopt);
  EXPECT_EQ(http->urls(), (std::vector<std::string>{firstURL, secondURL}));
}

// With both IMAP services published, port 993 with implicit TLS wins, and a result without SMTP is
// still returned. After the target moves to stranger.org, that record no longer counts and
// discovery falls back to port 143 with STARTTLS. The result is unverified in the first run,
// although the host is in the mail domain.
TEST_F(DiscoveryFixture, SRVPrefersImplicitTLSOnTheRightDomain) {
  dns->srvAnswers["_imaps._tcp.example.com"] = {{0, 0, 993, "imap.example.com."}};
  dns->srvAnswers["_imap._tcp.example.com"] = {{0, 0, 143, "imap.example.com."}};
  auto result = discovery().discover("jo@example.com");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (ProviderDiscoveryResult{
                         Method::srv, std::nullopt, std::nullopt, std::nullopt,
                         ServerEndpoint{"imap.example.com", 993, TransportSecurity::implicitTLS},
                         std::nullopt, std::nullopt, std::nullopt, false}));

  dns->srvAnswers["_imaps._tcp.example.com"] = {{0, 0, 993, "imap.stranger.org"}};
  dns->srvAnswers["_submission._tcp.example.com"] = {{0, 0, 587, "smtp.example.com"}};
  result = discovery().discover("jo@example.com");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->imap, (ServerEndpoint{"imap.example.com", 143, TransportSecurity::startTLS}));
  EXPECT_EQ(result->smtp, (ServerEndpoint{"smtp.example.com", 587, TransportSecurity::startTLS}));
}

TEST_F(DiscoveryFixture, SubmissionOnlyAndNothingAtAll) {
  dns->srvAnswers["_submissions._tcp.example.com"] = {{0, 0, 465, "smtp.example.com"}};
  // Only this one SRV name throws, so the test also shows that a failed lookup does not stop the
  // remaining services from being asked.
  dns->failing.insert("_imaps._tcp.example.com");
  auto result = discovery().discover("jo@example.com");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->imap, std::nullopt);
  EXPECT_FALSE(result->verified);

  // The failing entry stays in place, so this run combines one failed lookup with empty answers
  // and must end without a result, not with an exception.
  dns->srvAnswers.clear();
  EXPECT_EQ(discovery().discover("jo@example.com"), std::nullopt);
}

TEST_F(DiscoveryFixture, FailedMXQueryStillRunsTheOtherMethods) {
  // Matches the MX query by its bare name, so SRV and autoconfig names built from the domain still
  // work. The servers are in the mail domain itself, so they verify without any MX evidence.
  dns->failing.insert("example.com");
  http->answers[firstURL] = {autoconfigDocument("imap.example.com", "smtp.example.com"), 200};
  const auto result = discovery().discover("jo@example.com");
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->verified);
}

// Cancellation during the MX query stops the search before any HTTP fetch, even though a good
// document is waiting. An MX answer that matches the catalog is still returned, because it needs
// no further lookup.
TEST_F(DiscoveryFixture, CancelledDuringTheMXQuery) {
  std::optional<ProviderDiscoveryResult> result;
  const ProviderDiscovery subject = discovery();
  auto run = [&] {
    // The task cancels itself from inside the MX query, once its handle is known.
    std::promise<TaskHandle> handle;
    // The task may reach its query before spawn() has returned, so the hook blocks on this future
    // until the handle is published. It is a shared_future because std::function needs a copyable
    // callable and the hook may run more than once, while a plain future gives its value only
    // once.
    std::shared_future<TaskHandle> known = handle.get_future().share();
    dns->onQuery = [known](const std::string&) { known.get().cancel(); };
    TaskHandle task = TaskHandle::spawn([&] { result = subject.discover("jo@example.com"); });
    handle.set_value(task);
    // The task writes result through a reference, so it must have finished before the checks read
    // it and before the locals of this lambda go away.
    task.wait();
  };
  http->answers[firstURL] = {autoconfigDocument("imap.example.com", "smtp.example.com"), 200};
  run();
  EXPECT_EQ(result, std::nullopt);
  EXPECT_TRUE(http->urls().empty());

  dns->mxAnswers["example.com"] = {"in1.mx.alpha.example"};
  // The second run installs a new hook with a new future; the previous one would cancel the
  // finished task instead of this one.
  run();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->providerKey, "alpha");
}

} // namespace
} // namespace zarodido
