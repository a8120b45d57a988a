/*
 * Checks how a clicked address is judged against a list of flagged links. The address is reduced
 * to a canonical key, and the first flagged link with the same key hands over its shown text and
 * warnings. Without such a link, flagged links on the same host supply them. Warnings that the
 * address earns by itself are added, and the final list decides whether the user must confirm.
 */
#include "Rendering/LinkClickAssessment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

TEST(LinkClickCanonicalKey, Table) {
  // A port goes only when it is spelled exactly as the default of its own scheme, so 0443 stays,
  // as does 443 on http. Escapes of unreserved characters are decoded, the others kept in upper
  // case, and a stray percent sign becomes %25. An escaped dot counts as a dot: /a/%2e%2e/b
  // becomes /b. An address without a host part, such as mailto, is left as it is.
  const std::vector<std::pair<std::string, std::string>> cases{
      {" HTTPS://Example.COM:443/a#frag ", "https://example.com/a"},
      {"http://example.com:80", "http://example.com/"},
      {"http://example.com/", "http://example.com/"},
      {"http://example.com:443/", "http://example.com:443/"},
      {"https://example.com:80/", "https://example.com:80/"},
      {"https://example.com:0443/", "https://example.com:0443/"},
      {"https://example.com:/x", "https://example.com/x"},
      {"https://e.com/a/./b/../c", "https://e.com/a/c"},
      {"https://e.com/a/b/..", "https://e.com/a/"},
      {"https://e.com/..", "https://e.com/"},
      {"https://e.com/a//b", "https://e.com/a//b"},
      {"https://e.com/a/%2e%2e/b", "https://e.com/b"},
      {"https://e.com/%7e", "https://e.com/~"},
      {"https://e.com/%7E", "https://e.com/~"},
      {"https://e.com/%2f", "https://e.com/%2F"},
      {"https://e.com/a b", "https://e.com/a%20b"},
      {"https://e.com/100%", "https://e.com/100%25"},
      {"https://e.com/a+b", "https://e.com/a+b"},
      {"https://e.com/a%2Bb", "https://e.com/a%2Bb"},
      {"https://e.com?", "https://e.com/?"},
      {"https://e.com?q=%7e&r=a?b%zz", "https://e.com/?q=~&r=a?b%25zz"},
      {"https://e.com\\a\\b", "https://e.com/a/b"},
      {"https://User:Pw@E.com/", "https://User:Pw@e.com/"},
      {"https://%45xample.com/", "https://example.com/"},
      {"https://b\xC3\xBC"
       "cher.de/",
       "https://xn--bcher-kva.de/"},
      {"mailto:Jane@Example.com", "mailto:Jane@Example.com"}};
  for (const auto& [address, expected] : cases)
    EXPECT_EQ(LinkClick::canonicalKey(address), expected) << address;
  // User names are case-sensitive, so only the host is lower-cased; two users on one host must not
  // share a key.
  EXPECT_NE(LinkClick::canonicalKey("https://user@e.com/"),
            LinkClick::canonicalKey("https://USER@e.com/"));
}

// The www prefix is kept here, unlike in LinkClassifier::normalizedHost.
TEST(LinkClickHost, Table) {
  EXPECT_EQ(LinkClick::host("https://WWW.E.com/x"), "www.e.com");
  EXPECT_EQ(LinkClick::host("mailto:a@b.com"), std::nullopt);
}

const auto lcaMismatch = LinkWarning::displayDomainMismatch("bank.com", "evil.com");

TEST(LinkClickAssess, MatchesByKeyAndTakesOverTextAndWarnings) {
  const std::vector<FlaggedLink> flagged{
      {"https://other.com/", "other", {LinkWarning::userInfoInURL()}},
      {"https://evil.com/login", "bank.com", {lcaMismatch}}};
  for (const std::string clicked :
       {"https://evil.com/login", "HTTPS://EVIL.com:443/login#top", " https://evil.com/./login "}) {
    const auto result = LinkClick::assess(clicked, flagged);
    EXPECT_EQ(result.target, clicked);
    EXPECT_EQ(result.shownText, "bank.com");
    EXPECT_EQ(result.warnings, std::vector<LinkWarning>{lcaMismatch});
    EXPECT_TRUE(result.needsConfirmation());
  }
}

// Both entries have the same key, so list order decides and an identical spelling earns no
// preference.
TEST(LinkClickAssess, EarlierKeyMatchWinsOverLaterExactMatch) {
  const std::vector<FlaggedLink> flagged{
      {"https://EVIL.com/x", "first", {lcaMismatch}},
      {"https://evil.com/x", "second", {LinkWarning::userInfoInURL()}}};
  EXPECT_EQ(LinkClick::assess("https://evil.com/x", flagged).shownText, "first");
}

TEST(LinkClickAssess, FallsBackToHost) {
  const auto other = LinkWarning::displayDomainMismatch("shop.com", "evil.com");
  const std::vector<FlaggedLink> flagged{
      {"https://evil.com/a", "bank.com", {lcaMismatch}},
      {"https://unrelated.com/", "x", {LinkWarning::userInfoInURL()}},
      {"https://EVIL.com/b", "shop.com", {other, lcaMismatch}}};
  // No flagged link has the key of /c, but two share its host, whatever its case. The text comes
  // from the first of them. The warnings are joined in list order without repeats: the second link
  // adds only the shop.com mismatch, and the unrelated host adds nothing.
  const auto result = LinkClick::assess("https://evil.com/c", flagged);
  EXPECT_EQ(result.shownText, "bank.com");
  EXPECT_EQ(result.warnings, (std::vector<LinkWarning>{lcaMismatch, other}));
}

TEST(LinkClickAssess, AddressOwnWarnings) {
  // With no flagged links there is no shown text to report. Plain http is warned about but does
  // not ask for confirmation by itself.
  const auto plain = LinkClick::assess("http://example.com/", {});
  EXPECT_EQ(plain.shownText, std::nullopt);
  EXPECT_EQ(plain.warnings, std::vector<LinkWarning>{LinkWarning::insecureScheme()});
  EXPECT_FALSE(plain.needsConfirmation());

  // The comparison depends on order: the user name warning comes before the one for http.
  const auto user = LinkClick::assess("http://me@example.com/", {});
  EXPECT_EQ(user.warnings, (std::vector<LinkWarning>{LinkWarning::userInfoInURL(),
                                                     LinkWarning::insecureScheme()}));
  EXPECT_TRUE(user.needsConfirmation());

  const auto numeric = LinkClick::assess("https://0x7f000001/", {});
  EXPECT_EQ(numeric.warnings, std::vector<LinkWarning>{LinkWarning::ipLiteralHost("0x7f000001")});

  const auto puny = LinkClick::assess("https://xn--pple-43d.com/", {});
  EXPECT_EQ(puny.warnings,
            std::vector<LinkWarning>{LinkWarning::internationalizedHost("xn--pple-43d.com")});

  // The matched link's warning for another host keeps a second one from being added.
  const std::vector<FlaggedLink> flagged{
      {"https://xn--pple-43d.com/",
       "apple.com",
       {LinkWarning::internationalizedHost("\xD0\xB0pple.com")}}};
  EXPECT_EQ(LinkClick::assess("https://xn--pple-43d.com/", flagged).warnings,
            std::vector<LinkWarning>{LinkWarning::internationalizedHost("\xD0\xB0pple.com")});

  // The "@" of a mail address is no user info, since mailto has no host part to examine.
  EXPECT_TRUE(LinkClick::assess("mailto:a@b.com", {}).warnings.empty());
}

} // namespace
} // namespace zarodido
