#include "Rendering/LinkClassifier.h"

#include "Support/Text/Regex.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace zarodido {

namespace LinkClassifier {
void PrintTo(const ShownHostMatch& match, std::ostream* out) {
  *out << "[" << match.begin << "," << match.end << ") scheme '" << match.scheme << "' host '"
       << match.host << "'";
}
}  // namespace LinkClassifier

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


// The one-pass scan finds exactly what the classifier's host pattern finds, on crafted texts and on
// many random ones over an alphabet of the characters that matter.
TEST(LinkClassifierShownHosts, ScanFindsWhatThePatternFinds) {
  const text::Regex pattern(
      R"((?<![\p{L}\p{N}@])((?:https?://)?)((?:[\p{L}\p{N}](?:[\p{L}\p{N}-]*[\p{L}\p{N}])?\.)+\p{L}{2,})(?![\p{L}\p{N}@])(?:[/?#]\S*)?)",
      text::RegexOptions{.caseInsensitive = true});
  auto patternMatches = [&](std::string_view text) {
    std::vector<LinkClassifier::ShownHostMatch> found;
    std::size_t from = 0;
    while (found.size() < 100 && from <= text.size()) {
      std::optional<text::RegexMatch> match = pattern.firstMatch(text, from);
      if (!match) {
        break;
      }
      text::RegexRange range = *match->range(0);
      found.push_back(
          LinkClassifier::ShownHostMatch{range.begin, range.end, match->text(1), match->text(2)});
      from = range.end > range.begin ? range.end : range.end + 1;
    }
    return found;
  };
  std::vector<std::string> texts = {
      "", "a.com", "x a.com y", "a.com.b", "a.com-x", "a.com1", "a.com@x", "1a.com", "@a.com",
      "http://a.com/x?y z", "HTTPS://A.COM#f", "http://1.2", "https:/a.com", "httpſ://a.com",
      "a-.com", "-a.com", "a..com", "a.b.c.d.e.f", "aa.bb.cc1.dd", "x.y.z1", "é.çö", "ab.c d.ef",
      "a.com/ b.org", "www.a.com,b.org;c.net", "a.c", "...a.co...", "a.co.a.co.a.co",
      std::string(300, 'a') + ".", std::string(200, 'a') + ".b", "a-" + std::string(100, '-') + ".com"};
  const std::string alphabet[] = {"a", "b", "Z", "1", "-", ".", "@", " ", "/", "?", "#", "é",
                                  "١", "http://", "https://", ":", "\u3000", "\t", "_", "\v",
                                  "\u0085", "\u00a0", "\u2028", "\u017f", "K", "\u212a", "\x1c",
                                  "\u200b", "\u0300", "Ⅻ"};
  std::mt19937 random(20240605);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    int length = std::uniform_int_distribution<int>(1, 24)(random);
    for (int k = 0; k < length; ++k) {
      text += alphabet[std::uniform_int_distribution<std::size_t>(0, std::size(alphabet) - 1)(random)];
    }
    texts.push_back(std::move(text));
  }
  for (const std::string& text : texts) {
    EXPECT_EQ(LinkClassifier::shownHostMatches(text, 100), patternMatches(text)) << text;
  }
}

// Letters and dots in long runs (a hostile link text) cost the scan one pass; the pattern took
// time quadratic in the run.
TEST(LinkClassifierShownHosts, LongRunsScanInOnePass) {
  std::string text;
  for (int i = 0; i < 50000; ++i) {
    text += "a1.";
  }
  EXPECT_TRUE(LinkClassifier::shownHostMatches(text, 100).empty());
  EXPECT_EQ(LinkClassifier::shownHostMatches(std::string(200000, 'a') + ".bc", 100).size(), 1u);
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
