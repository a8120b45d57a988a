#include "Rendering/LinkClassifier.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace zarodido {
namespace {

using LinkClassifier::Authority;

struct AuthorityCase {
  std::string url;
  std::optional<Authority> expected;
};

void PrintTo(const AuthorityCase& c, std::ostream* out) {
  *out << '"' << c.url << '"';
}

class LinkClassifierAuthority : public ::testing::TestWithParam<AuthorityCase> {};

TEST_P(LinkClassifierAuthority, Splits) {
  EXPECT_EQ(LinkClassifier::authority(GetParam().url), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkClassifierAuthority,
    ::testing::Values(
        AuthorityCase{"  HTTPS://Example.COM/Path", Authority{"https", {}, "example.com", {}}},
        AuthorityCase{"http://host:8080/x", Authority{"http", {}, "host", "8080"}},
        AuthorityCase{"http://host:/x", Authority{"http", {}, "host", ""}},
        AuthorityCase{"http://[::1]:8443/x", Authority{"http", {}, "[::1]", "8443"}},
        AuthorityCase{"http://[::1]junk/x", Authority{"http", {}, "[::1]", {}}},
        AuthorityCase{"http://[::1/x", std::nullopt},
        AuthorityCase{"http://host/path@evil.com?q=a@b", Authority{"http", {}, "host", {}}},
        AuthorityCase{"http://a@b@host.com/", Authority{"http", "a@b", "host.com", {}}},
        AuthorityCase{"http://@host.com/", Authority{"http", "", "host.com", {}}},
        AuthorityCase{"my_scheme://host", std::nullopt},
        AuthorityCase{"schémé://host", std::nullopt}, AuthorityCase{"://host", std::nullopt},
        AuthorityCase{"http:///path", std::nullopt},
        AuthorityCase{"http://good.com\\@evil.com/", Authority{"http", {}, "good.com", {}}},
        AuthorityCase{"mailto:someone@example.com", std::nullopt},
        AuthorityCase{"http://ÉXAMPLE.com", Authority{"http", {}, "éxample.com", {}}}));

struct IPCase {
  std::string host;
  bool expected;
};

void PrintTo(const IPCase& c, std::ostream* out) {
  *out << '"' << c.host << '"';
}

class LinkClassifierIPLiteral : public ::testing::TestWithParam<IPCase> {};

TEST_P(LinkClassifierIPLiteral, Recognises) {
  EXPECT_EQ(LinkClassifier::isIPLiteral(GetParam().host), GetParam().expected);
}

// Every numeric form that a browser resolves to an IPv4 address counts, not only dotted decimal.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkClassifierIPLiteral,
    ::testing::Values(IPCase{"10.0.0.1", true}, IPCase{"010.000.000.001", true},
                      IPCase{"[::1]", true}, IPCase{"[2001:db8::1]", true},
                      IPCase{"3232235777", true},      // single decimal number
                      IPCase{"0xc0a80101", true},      // single hexadecimal number
                      IPCase{"0XC0A80101", true},      //
                      IPCase{"017700000001", true},    // single octal number
                      IPCase{"0177.0.0.1", true},      // octal part
                      IPCase{"0x7f.0.0.1", true},      // hexadecimal part
                      IPCase{"0x7f.1", true},          // two parts, hex first
                      IPCase{"127.1", true},           // two parts
                      IPCase{"192.168.257", true},     // three parts, last spans two bytes
                      IPCase{"1.2.3", true},           // three parts
                      IPCase{"127.0.0.1.", true},      // trailing dot
                      IPCase{"%31%32%37.0.0.1", true}, // escaped digits
                      IPCase{"0x", true},              // "0x" alone is zero
                      IPCase{"256.1.1.1", false}, IPCase{"1.2.3.4.5", false},
                      IPCase{"4294967296", false}, // past 32 bits
                      IPCase{"1.2.3.256", false}, IPCase{"1.2.65536", false},
                      IPCase{"08.1.1.1", true}, // dotted decimal with a leading zero
                      IPCase{"09.1", false},    // 9 is no octal digit
                      IPCase{"0xg.1.1.1", false}, IPCase{"example.com", false},
                      IPCase{"1.2.3.com", false}, IPCase{"1..2.3", false}, IPCase{"", false},
                      IPCase{"123.example", false}));

TEST(LinkClassifierNormalizedHost, DropsWWWAndAddsScheme) {
  EXPECT_EQ(LinkClassifier::normalizedHost("www.Example.com/path"), "example.com");
  EXPECT_EQ(LinkClassifier::normalizedHost(" https://www.a.org "), "a.org");
  EXPECT_EQ(LinkClassifier::normalizedHost(""), std::nullopt);
}

TEST(LinkClassifierLooksLikeDomain, Table) {
  const std::vector<std::pair<std::string, bool>> cases{{"example.com", true},
                                                        {"Sub.Example.COM/path?q", true},
                                                        {"www.x", true},
                                                        {"https://anything", true},
                                                        {"http://", true},
                                                        {"example", false},
                                                        {"example.c", false},
                                                        {"example.c0m", false},
                                                        {"a..com", false},
                                                        {"a b.com", false},
                                                        {"", false},
                                                        {"my-site.de", true},
                                                        {"bücher.de", true},
                                                        {"a_b.com", false},
                                                        {std::string(301, 'a'), false}};
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(LinkClassifier::looksLikeDomain(text), expected) << text;
}

TEST(LinkClassifierShownHosts, Table) {
  using List = std::vector<std::string>;
  const std::vector<std::pair<std::string, List>> cases{
      {"", {}},
      {"Visit www.Example.com today", {"example.com"}},
      {"https://a.com/x and b.org, then a.com again", {"a.com", "b.org"}},
      {"see report.pdf attached", {}},
      {"report.pdf", {"report.pdf"}},
      {"www.report.pdf here", {"report.pdf"}},
      {"http://report.pdf here", {"report.pdf"}},
      {"write to someone@example.com", {}},
      {"word.c", {}},
      {"longerwordexample.comx", {"longerwordexample.comx"}},
      {"bücher.de", {"bücher.de"}}};
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(LinkClassifier::shownHosts(text), expected) << text;
}

TEST(LinkClassifierShownHosts, LongTextKeepsBothEnds) {
  const std::string middle(5000, 'x');
  const std::string text = "start.com " + middle + " " + middle + " end.org";
  EXPECT_EQ(LinkClassifier::shownHosts(text), (std::vector<std::string>{"start.com", "end.org"}));
  const std::string hidden = std::string(2500, 'y') + " middle.net " + std::string(2500, 'z');
  EXPECT_TRUE(LinkClassifier::shownHosts(hidden).empty());
}

TEST(LinkClassifierShownHosts, ExaminesAtMostOneHundredMatches) {
  std::string text;
  for (int i = 0; i < 100; ++i)
    text += "same.com ";
  text += "late.com";
  EXPECT_EQ(LinkClassifier::shownHosts(text), (std::vector<std::string>{"same.com"}));
}

struct AssessCase {
  std::string href;
  std::string display;
  std::vector<LinkWarning> expected;
};

void PrintTo(const AssessCase& c, std::ostream* out) {
  *out << '"' << c.href << "\" / \"" << c.display << '"';
}

class LinkClassifierAssess : public ::testing::TestWithParam<AssessCase> {};

TEST_P(LinkClassifierAssess, Warns) {
  EXPECT_EQ(LinkClassifier::assess(GetParam().href, GetParam().display), GetParam().expected);
}

const auto lcMismatch = LinkWarning::displayDomainMismatch;
const auto lcIntl = LinkWarning::internationalizedHost;
const auto lcIP = LinkWarning::ipLiteralHost;

INSTANTIATE_TEST_SUITE_P(
    Table, LinkClassifierAssess,
    ::testing::Values(
        AssessCase{
            "https://evil.com/login", "www.mybank.com", {lcMismatch("mybank.com", "evil.com")}},
        AssessCase{"https://login.bank.com/", "bank.com", {}},
        AssessCase{"https://bank.com/", "secure.bank.com", {}},
        AssessCase{"https://www.bank.com/", "bank.com", {}},
        AssessCase{"https://bank.com/", "www.bank.com", {}},
        AssessCase{"https://bank.com./", "bank.com", {}},
        AssessCase{"https://bank.com.evil.net/",
                   "bank.com",
                   {lcMismatch("bank.com", "bank.com.evil.net")}},
        AssessCase{"https://notbank.com/", "bank.com", {lcMismatch("bank.com", "notbank.com")}},
        AssessCase{"https://a.com/", "a.com or b.com or c.com", {lcMismatch("b.com", "a.com")}},
        AssessCase{"http://site.com/", "site.com", {LinkWarning::insecureScheme()}},
        AssessCase{"http://me@site.com/",
                   "site.com",
                   {LinkWarning::userInfoInURL(), LinkWarning::insecureScheme()}},
        AssessCase{"ftp://site.com/", "", {}}, AssessCase{"mailto:a@b.com", "c.com", {}},
        AssessCase{"/relative", "c.com", {}},
        AssessCase{"https://аpple.com/", "", {lcIntl("аpple.com")}},
        AssessCase{"https://xn--pple-43d.com/", "", {lcIntl("xn--pple-43d.com")}},
        AssessCase{"https://XN--PPLE-43D.com/", "", {lcIntl("xn--pple-43d.com")}},
        AssessCase{"https://%D0%B0pple.com/", "", {lcIntl("%d0%b0pple.com")}},
        AssessCase{"http://192.168.0.1/", "", {lcIP("192.168.0.1"), LinkWarning::insecureScheme()}},
        AssessCase{"https://3232235521/", "", {lcIP("3232235521")}},
        AssessCase{"https://0xC0.0250.1/", "", {lcIP("0xc0.0250.1")}},
        AssessCase{"https://user@[::1]:80/", "", {LinkWarning::userInfoInURL(), lcIP("[::1]")}},
        AssessCase{"https://safe.com/", "write to help@other.com", {}},
        AssessCase{"https://safe.com/", "see invoice.pdf attached", {}}));

TEST(LinkClassifierNeedsConfirmation, OnlyInsecureSchemeIsHarmless) {
  EXPECT_FALSE(LinkClassifier::needsConfirmation({}));
  EXPECT_FALSE(LinkClassifier::needsConfirmation({LinkWarning::insecureScheme()}));
  EXPECT_TRUE(LinkClassifier::needsConfirmation(
      {LinkWarning::insecureScheme(), LinkWarning::userInfoInURL()}));
  EXPECT_TRUE(LinkClassifier::needsConfirmation({LinkWarning::ipLiteralHost("1.2.3.4")}));
}

TEST(LinkWarning, ExplanationsAndHashing) {
  EXPECT_EQ(LinkWarning::displayDomainMismatch("a.com", "b.com").explanation(),
            "The link text says a.com, but the link goes to b.com.");
  EXPECT_EQ(LinkWarning::internationalizedHost("h").explanation(),
            "The site name (h) uses unusual characters and may imitate another site.");
  EXPECT_EQ(LinkWarning::ipLiteralHost("1.2.3.4").explanation(),
            "The link goes to a numeric address (1.2.3.4) instead of a site name.");
  EXPECT_EQ(LinkWarning::userInfoInURL().explanation(),
            "The address contains a username, which can be used to hide the real site.");
  EXPECT_EQ(LinkWarning::insecureScheme().explanation(), "The link is not encrypted (http).");

  std::unordered_set<LinkWarning> set{
      LinkWarning::ipLiteralHost("a"), LinkWarning::ipLiteralHost("a"),
      LinkWarning::internationalizedHost("a"), LinkWarning::insecureScheme()};
  EXPECT_EQ(set.size(), 3u);
}

} // namespace
} // namespace zarodido
