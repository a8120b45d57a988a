/*
 * Checks how a provider catalog answers lookups by key, address domain, MX host and IMAP host, and
 * which providers it lists. lookupCatalog builds a small catalog afresh on each call, so a test
 * can alter its copy without touching the others. matchedKey and matchedRegion turn an optional
 * match into text, which lets the case tables write "(none)" for a miss. The catalogs are not run
 * through the validator, so some tests can use entries that overlap or break its rules.
 */
#include "Catalog/ProviderCatalog.h"
#include "CatalogFixtures.h"

#include <gtest/gtest.h>

#include <ostream>

namespace zarodido {
namespace {

using catalog_test::validProvider;

// Only the IMAP host is chosen by the caller; the SMTP host follows from the id, so "biz" gets
// smtp.biz.example. The servesIMAP test relies on that name. Passing nullopt leaves the region
// without that list.
CatalogRegion lookupRegion(const std::string& id, std::optional<std::vector<std::string>> domains,
                           std::optional<std::vector<std::string>> mx,
                           const std::string& imapHost) {
  return CatalogRegion{id,
                       "Region " + id,
                       std::move(domains),
                       std::move(mx),
                       CatalogServer{imapHost, 993, "SSL/TLS"},
                       CatalogServer{"smtp." + id + ".example", 465, "SSL/TLS"}};
}

/// "first" hosts mail under *.mx.first.example and has a region "biz" with its own domain and
/// MX host; "second" hosts mail at mx.second.example; "plain" has neither MX nor regions.
ProviderCatalog lookupCatalog() {
  // validProvider also sets the IMAP host to imap.first.example, which the servesIMAP test uses.
  CatalogProvider first = validProvider("first");
  first.domains = {"first.example", "first-mail.example"};
  first.mx = std::vector<std::string>{"*.mx.first.example"};
  first.listed = true;
  first.regions = std::vector<CatalogRegion>{
      lookupRegion("biz", std::vector<std::string>{"biz.first.example"},
                   std::vector<std::string>{"in.biz-first.example"}, "imap.biz-first.example")};

  CatalogProvider second = validProvider("second");
  second.mx = std::vector<std::string>{"mx.second.example"};
  // first is listed, second says false and plain does not set the value, so the listed test covers
  // all three states.
  second.listed = false;

  CatalogProvider plain = validProvider("plain");
  plain.domains = {"plain.example"};

  ProviderCatalog catalog = catalog_test::validCatalog();
  // Replaces the providers of validCatalog and keeps its other fields. Tests address first, second
  // and plain as providers[0], [1] and [2], and the precedence tests depend on this order.
  catalog.providers = {first, second, plain, catalog_test::otherProvider()};
  return catalog;
}

std::string matchedKey(const std::optional<CatalogMatch>& match) {
  return match ? match->provider.key : "(none)";
}

// Gives "(none)" both for no match and for a match without a region; compare it together with
// matchedKey to tell the two apart.
std::string matchedRegion(const std::optional<CatalogMatch>& match) {
  return match && match->region ? match->region->id : "(none)";
}

TEST(CatalogProviderLookup, MatchesTheKeyExactly) {
  const auto catalog = lookupCatalog();
  EXPECT_EQ(catalog.provider("second")->key, "second");
  // Keys are neither case-folded nor trimmed, unlike domains, where capitals in the question are
  // accepted.
  EXPECT_EQ(catalog.provider("Second"), std::nullopt);
  EXPECT_EQ(catalog.provider(" second"), std::nullopt);
  EXPECT_EQ(catalog.provider(""), std::nullopt);
}

TEST(CatalogListed, KeepsOnlyProvidersListedTrueInOrder) {
  const auto listed = lookupCatalog().listed();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].key, "first");
  EXPECT_EQ(listed[1].key, "other");

  // With the value unset everywhere the list is empty, so a provider has to opt in to be listed.
  ProviderCatalog none = lookupCatalog();
  for (auto& provider : none.providers)
    provider.listed.reset();
  EXPECT_TRUE(none.listed().empty());
}

// Expected key and region for one address domain, with "(none)" for a miss.
struct DomainCase {
  const char* domain;
  const char* key;
  const char* region;
};

class CatalogMatchDomain : public testing::TestWithParam<DomainCase> {};

TEST_P(CatalogMatchDomain, FindsTheServingProvider) {
  const auto match = lookupCatalog().matchDomain(GetParam().domain);
  EXPECT_EQ(matchedKey(match), GetParam().key);
  EXPECT_EQ(matchedRegion(match), GetParam().region);
}

// Capitals are folded, but a trailing dot or a leading space makes the lookup miss. Subdomains are
// not covered by their parent: sub.plain.example finds nothing, and biz.first.example matches
// because the region names it, not because it lies under first.example.
INSTANTIATE_TEST_SUITE_P(Cases, CatalogMatchDomain,
                         testing::Values(DomainCase{"first.example", "first", "(none)"},
                                         DomainCase{"FIRST-Mail.Example", "first", "(none)"},
                                         DomainCase{"biz.first.example", "first", "biz"},
                                         DomainCase{"plain.example", "plain", "(none)"},
                                         DomainCase{"first.example.", "(none)", "(none)"},
                                         DomainCase{" first.example", "(none)", "(none)"},
                                         DomainCase{"sub.plain.example", "(none)", "(none)"},
                                         DomainCase{"example", "(none)", "(none)"},
                                         DomainCase{"", "(none)", "(none)"}));

TEST(CatalogMatchDomain, EarlierProviderAndRegionWinInAnUnvalidatedCatalog) {
  ProviderCatalog catalog = lookupCatalog();
  // Now first, its region "late" and second all claim first.example. The provider is settled by
  // catalog order, giving first, and inside it the region is preferred to the provider's own list.
  catalog.providers[1].domains.push_back("first.example");
  catalog.providers[0].regions->push_back(lookupRegion(
      "late", std::vector<std::string>{"first.example"}, std::nullopt, "imap.late.example"));
  const auto match = catalog.matchDomain("first.example");
  EXPECT_EQ(matchedKey(match), "first");
  EXPECT_EQ(matchedRegion(match), "late"); // a region's domain wins over the provider's own list
}

TEST(CatalogMatchDomain, UpperCaseEntriesNeverMatch) {
  ProviderCatalog catalog = lookupCatalog();
  // The question is lower-cased but the entry is not, so "plain.example" is compared with
  // "Plain.example" and fails even though the caller typed the same text. Catalog domains
  // therefore have to be in lower case.
  catalog.providers[2].domains = {"Plain.example"};
  EXPECT_EQ(catalog.matchDomain("Plain.example"), std::nullopt);
}

// name becomes the suffix of the test's name, for which GoogleTest takes letters, digits and
// underscores.
struct MXCase {
  const char* name;
  std::vector<std::string> hosts;
  const char* key;
  const char* region;

  // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
  // bytes of the struct.
  friend void PrintTo(const MXCase& c, std::ostream* os) { *os << c.name; }
};

class CatalogMatchMX : public testing::TestWithParam<MXCase> {};

TEST_P(CatalogMatchMX, FindsTheProviderWhosePatternsCoverAHost) {
  const auto match = lookupCatalog().matchMXHosts(GetParam().hosts);
  EXPECT_EQ(matchedKey(match), GetParam().key);
  EXPECT_EQ(matchedRegion(match), GetParam().region);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogMatchMX,
    testing::Values(
        MXCase{"ExactHost", {"mx.second.example"}, "second", "(none)"},
        MXCase{"CapitalsAndDotsAround", {".MX.Second.Example."}, "second", "(none)"},
        MXCase{"OneLabelBelowWildcard", {"a.mx.first.example"}, "first", "(none)"},
        MXCase{"TwoLabelsBelowWildcard", {"a.b.mx.first.example"}, "first", "(none)"},
        MXCase{"WildcardDoesNotCoverItsDomain", {"mx.first.example"}, "(none)", "(none)"},
        MXCase{"WildcardNeedsALabelBoundary", {"amx.first.example"}, "(none)", "(none)"},
        MXCase{"EarlierProviderWinsWhateverTheHostOrder",
               {"mx.second.example", "a.mx.first.example"},
               "first",
               "(none)"},
        MXCase{"RegionOnLastHostBeatsOwnPatternOnFirst",
               {"a.mx.first.example", "in.biz-first.example"},
               "first",
               "biz"},
        MXCase{"EmptyList", {}, "(none)", "(none)"},
        MXCase{"UnknownHosts", {"mx.unknown.example"}, "(none)", "(none)"}),
    [](const testing::TestParamInfo<MXCase>& info) { return info.param.name; });

TEST(CatalogMatchMX, PatternsAreComparedInLowerCase) {
  ProviderCatalog catalog = lookupCatalog();
  // MX patterns are folded to lower case when compared, in contrast to domain entries, which
  // UpperCaseEntriesNeverMatch shows are not.
  catalog.providers[1].mx = std::vector<std::string>{"*.MX.Second.Example"};
  EXPECT_EQ(matchedKey(catalog.matchMXHosts({"a.mx.second.example"})), "second");
}

TEST(CatalogProviderMethod, ReturnsTheFirstMethodOfTheKindOnly) {
  CatalogProvider provider = validProvider("alpha");
  // Both methods have the same kind and differ in passwordName, which shows which one was
  // returned.
  provider.authMethods = {CatalogAuthMethod{"app", std::nullopt, std::nullopt, "first", 16},
                          CatalogAuthMethod{"app", std::nullopt, std::nullopt, "second", 0}};
  ASSERT_TRUE(provider.method("app"));
  EXPECT_EQ(provider.method("app")->passwordName, "first");
  EXPECT_EQ(provider.method("oauth"), std::nullopt);
  EXPECT_EQ(provider.method("App"), std::nullopt);
}

TEST(CatalogProviderServesIMAP, AcceptsOwnAndRegionIMAPHostsOnly) {
  const CatalogProvider first = lookupCatalog().providers[0];
  EXPECT_TRUE(first.servesIMAP("imap.first.example"));
  // Capitals, a trailing dot and surrounding spaces are ignored here, so more spellings are
  // accepted than in the domain lookup.
  EXPECT_TRUE(first.servesIMAP("IMAP.First.Example."));
  EXPECT_TRUE(first.servesIMAP(" imap.first.example "));
  EXPECT_TRUE(first.servesIMAP("imap.biz-first.example"));
  // SMTP hosts do not count, neither the provider's own nor the region's, and a name below an IMAP
  // host is a different host.
  EXPECT_FALSE(first.servesIMAP("smtp.first.example"));
  EXPECT_FALSE(first.servesIMAP("smtp.biz.example"));
  EXPECT_FALSE(first.servesIMAP("mail.imap.first.example"));
  EXPECT_FALSE(first.servesIMAP(""));
}

} // namespace
} // namespace zarodido
