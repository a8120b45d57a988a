/*
 * Checks, mostly through tables of input and expected result, the text parsing behind brand logos
 * for mail senders: domains, DMARC and BIMI records, and the verdict in Authentication-Results
 * fields. The early tests cover the small parsers by themselves. The later ones cover dmarcPass,
 * which needs several of these rules at once: comments, server ids, domain comparison and the
 * order of the fields. The functions are called with plain values and need no network or shared
 * setup, so the tests can run in any order.
 */
#include "Rendering/BrandIndicators.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

namespace BI = BrandIndicators;

// The domain is what follows the last "@", in lower case and without surrounding spaces, ">" and
// dots. In "x@ .> " nothing remains after that, which gives nullopt just like a missing "@".
TEST(BrandIndicatorsDomain, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"Jane <Jane@Example.COM>", "example.com"},
      {"a@b@c.org", "c.org"},
      {"no-at-sign", std::nullopt},
      {"ends@", std::nullopt},
      {"x@ .> ", std::nullopt},
      {"x@example.com.", "example.com"}};
  for (const auto& [address, expected] : cases)
    EXPECT_EQ(BI::domain(address), expected) << address;
}

// Keeps the last two labels, or three when the last two form a public suffix such as co.uk or
// com.au. Empty labels from doubled or trailing dots are dropped first, and a host with no more
// labels than that is returned as it is.
TEST(BrandIndicatorsOrganizationalDomain, Table) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Mail.News.Example.CO.UK.", "example.co.uk"},
      {"a.b.example.com", "example.com"},
      {"co.uk", "co.uk"},
      {"localhost", "localhost"},
      {"", ""},
      {"a..b", "a.b"},
      {"x.y.example.com.au", "example.com.au"}};
  for (const auto& [host, expected] : cases)
    EXPECT_EQ(BI::organizationalDomain(host), expected) << host;
}

TEST(BrandIndicatorsTags, GrammarEdges) {
  // Names are trimmed and put in lower case while values keep their case. "=p=Reject" loses its
  // leading "=" and sets p; the later p=none is ignored because the first value wins. "k==v" is
  // split at its first "=", leaving "=v", and the lone "=" yields no tag, so four remain.
  const auto tags = BI::parseTags(" V = DMARC1 ;;=p=Reject; p=none; empty; k==v;=;", false);
  EXPECT_EQ(tags.at("v"), "DMARC1");
  EXPECT_EQ(tags.at("p"), "Reject");
  EXPECT_EQ(tags.at("empty"), "");
  EXPECT_EQ(tags.at("k"), "=v");
  EXPECT_EQ(tags.size(), 4u);
}

struct DMARCCase {
  std::string record;
  std::optional<BI::DMARCRecord> expected;
};

// GoogleTest finds this overload through the parameter's namespace, so it has to stay beside
// DMARCCase. Failures then show the record text instead of raw bytes.
void PrintTo(const DMARCCase& c, std::ostream* out) {
  *out << '"' << c.record << '"';
}

class BrandIndicatorsDMARC : public ::testing::TestWithParam<DMARCCase> {};

TEST_P(BrandIndicatorsDMARC, Parses) {
  EXPECT_EQ(BI::parseDMARC(GetParam().record), GetParam().expected);
}

using P = BI::Policy;

// The expected values are policy, subdomain policy and percentage. The percentage is clamped, so
// 150 gives 100 and -5 gives 0, and falls back to 100 when it is not a number or too large to
// hold. An unknown sp is dropped and the record stays valid, while an unknown or missing p, or a
// missing or different version, gives nullopt. The version need not come first, and of two p tags
// the first counts.
INSTANTIATE_TEST_SUITE_P(
    Table, BrandIndicatorsDMARC,
    ::testing::Values(
        DMARCCase{"v=DMARC1; p=reject", BI::DMARCRecord{P::reject, {}, 100}},
        DMARCCase{"v=DMARC1; p=quarantine; pct=50", BI::DMARCRecord{P::quarantine, {}, 50}},
        DMARCCase{"v=DMARC1; p=quarantine; pct=150", BI::DMARCRecord{P::quarantine, {}, 100}},
        DMARCCase{"v=DMARC1; p=quarantine; pct=-5", BI::DMARCRecord{P::quarantine, {}, 0}},
        DMARCCase{"v=DMARC1; p=quarantine; pct=abc", BI::DMARCRecord{P::quarantine, {}, 100}},
        DMARCCase{"v=DMARC1; p=quarantine; pct=", BI::DMARCRecord{P::quarantine, {}, 100}},
        DMARCCase{"v=DMARC1; p=quarantine; pct=+20", BI::DMARCRecord{P::quarantine, {}, 20}},
        DMARCCase{"v=DMARC1; p=reject; pct=99999999999999999999",
                  BI::DMARCRecord{P::reject, {}, 100}},
        DMARCCase{"v=DMARC1; p=none; sp=reject", BI::DMARCRecord{P::none, P::reject, 100}},
        DMARCCase{"v=DMARC1; p=reject; sp=bogus", BI::DMARCRecord{P::reject, {}, 100}},
        DMARCCase{"p=reject; v=dmarc1", BI::DMARCRecord{P::reject, {}, 100}},
        DMARCCase{"V = dmarc1 ; P = Reject", BI::DMARCRecord{P::reject, {}, 100}},
        DMARCCase{"v=DMARC1; p=none; p=reject", BI::DMARCRecord{P::none, {}, 100}},
        DMARCCase{"p=reject", std::nullopt}, DMARCCase{"v=DMARC2; p=reject", std::nullopt},
        DMARCCase{"v=DMARC1", std::nullopt}, DMARCCase{"v=DMARC1; p=block", std::nullopt}));

// The parameterized cases run under the name Table/BrandIndicatorsDMARC, so a test filter on the
// bare suite name selects this test and not those.
TEST(BrandIndicatorsDMARC, Enforcement) {
  const auto enforcing = [](std::string_view record, bool subdomain) {
    // The result is dereferenced unchecked, so the records passed here must be ones that parse.
    return BI::parseDMARC(record)->isEnforcing(subdomain);
  };
  EXPECT_TRUE(enforcing("v=DMARC1; p=reject", false));
  EXPECT_TRUE(enforcing("v=DMARC1; p=reject", true));
  EXPECT_FALSE(enforcing("v=DMARC1; p=quarantine; pct=50", false));
  // A strict sp does not make up for p=none: the main domain must enforce as well, even when the
  // question is about a subdomain.
  EXPECT_FALSE(enforcing("v=DMARC1; p=none; sp=reject", true));
  EXPECT_FALSE(enforcing("v=DMARC1; p=none; sp=quarantine", true));
  // The reverse case: sp=none leaves the main domain enforcing and switches off its subdomains.
  // Without sp, as in the second check above, subdomains follow p.
  EXPECT_TRUE(enforcing("v=DMARC1; p=reject; sp=none", false));
  EXPECT_FALSE(enforcing("v=DMARC1; p=reject; sp=none", true));
}

TEST(BrandIndicatorsBIMI, Table) {
  // Empty l and a still make a valid record, one that declines to show a logo. That is different
  // from nullopt, which stands for text that is no BIMI1 record.
  EXPECT_EQ(BI::parseBIMI("v=BIMI1; l=; a=;"), (BI::BIMIRecord{}));
  EXPECT_TRUE(BI::parseBIMI("v=BIMI1; l=; a=;")->isDeclined());
  // Of a comma-separated list the first usable address is taken, with its spelling kept.
  EXPECT_EQ(BI::parseBIMI("v=bimi1; l=https://Example.com/Logo.svg,https://b.com/x.svg"),
            (BI::BIMIRecord{"https://Example.com/Logo.svg", {}}));
  // Neither address is accepted: the first is not https and the second has no host. Each is left
  // empty while the record itself remains valid.
  EXPECT_EQ(BI::parseBIMI("v=BIMI1; l=http://e.com/l.svg; a=https:///pem"), (BI::BIMIRecord{}));
  // The empty item before the comma is passed over, and the scheme is compared without regard to
  // case.
  EXPECT_EQ(BI::parseBIMI("v=BIMI1; l=, https://e.com/l.svg ; a=HTTPS://e.com/a.pem"),
            (BI::BIMIRecord{"https://e.com/l.svg", "HTTPS://e.com/a.pem"}));
  EXPECT_EQ(BI::parseBIMI("v=BIMI1; l=https://e.com/a logo.svg"), (BI::BIMIRecord{}));
  EXPECT_FALSE(BI::parseBIMI("v=BIMI1; l=https://e.com/l.svg")->isDeclined());
  EXPECT_EQ(BI::parseBIMI("v=BIMI2; l=https://e.com/l.svg"), std::nullopt);
  EXPECT_EQ(BI::parseBIMI("l=https://e.com/l.svg"), std::nullopt);
}

// A whole comment, nested ones included, becomes one space: "a (comment) b" keeps its two spaces
// and gains a third. Parentheses in quotes or behind a backslash do not open a comment, and an
// unclosed one swallows the rest without leaving a space.
TEST(BrandIndicatorsStripComments, Table) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a (comment) b", "a   b"},
      {"a (outer (inner) still) b", "a   b"},
      {"\"quoted (not a comment)\" x", "\"quoted (not a comment)\" x"},
      {"a \\( b", "a \\( b"},
      {"a ) b", "a ) b"},
      {"a (open to the end", "a "},
      {"(x\\)y) z", "  z"}};
  for (const auto& [body, expected] : cases)
    EXPECT_EQ(BI::stripComments(body), expected) << body;
}

// The id is the first word, in lower case and without its final dot; the version number after it
// is ignored. A first word containing "=" is already a result, so the field has no id and gives an
// empty string.
TEST(BrandIndicatorsAuthservID, Table) {
  EXPECT_EQ(BI::authservID(" MX.Example.COM. 1"), "mx.example.com");
  EXPECT_EQ(BI::authservID("dmarc=pass header.from=a.com"), "");
  EXPECT_EQ(BI::authservID("   "), "");
}

// The fields below are written topmost first, as the engine collects them.
struct PassCase {
  std::string name;
  std::vector<std::string> fields;
  std::string from;
  // No value means no list was configured and an empty list trusts no one; both must lead to
  // false.
  std::optional<std::vector<std::string>> trusted;
  bool expected;
};

void PrintTo(const PassCase& c, std::ostream* out) {
  *out << c.name;
}

class BrandIndicatorsDMARCPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(BrandIndicatorsDMARCPass, Decides) {
  const auto& c = GetParam();
  EXPECT_EQ(BI::dmarcPass(c.fields, c.from, c.trusted), c.expected);
}

// The comment in parentheses holds its own "p=" and "dis=" pairs, which must not be read as
// results.
const std::string goodField =
    "mx.example.net; spf=pass smtp.mailfrom=shop.com; dmarc=pass (p=REJECT sp=REJECT dis=NONE) "
    "header.from=shop.com";
const std::vector<std::string> trustedMX{"mx.example.net"};

// The first field from a trusted server decides, and untrusted ones above it are skipped. A
// trusted name matches exactly, while "*.example.net" matches mx.example.net but not example.net.
// A field without an id counts when the list has an empty entry and the field is topmost. Within
// the field the first dmarc result and its first non-empty header.from count, and that domain must
// equal the From domain. Comments are removed before the split at ";", or "(policy; evaluated)"
// would cut the result off from its header.from.
INSTANTIATE_TEST_SUITE_P(
    Table, BrandIndicatorsDMARCPass,
    ::testing::Values(
        PassCase{"trusted pass", {goodField}, "Shop.com.", trustedMX, true},
        PassCase{"other From domain", {goodField}, "other.com", trustedMX, false},
        PassCase{"wildcard trusts subdomain id",
                 {goodField},
                 "shop.com",
                 std::vector<std::string>{"*.EXAMPLE.net"},
                 true},
        PassCase{"parent domain alone does not trust",
                 {goodField},
                 "shop.com",
                 std::vector<std::string>{"example.net"},
                 false},
        PassCase{"wildcard does not trust the domain itself",
                 {"example.net; dmarc=pass header.from=shop.com"},
                 "shop.com",
                 std::vector<std::string>{"*.example.net"},
                 false},
        PassCase{"untrusted id",
                 {goodField},
                 "shop.com",
                 std::vector<std::string>{"mx.other.net"},
                 false},
        PassCase{"no list", {goodField}, "shop.com", std::nullopt, false},
        PassCase{"empty list", {goodField}, "shop.com", std::vector<std::string>{}, false},
        PassCase{"empty From", {goodField}, ".", trustedMX, false},
        PassCase{"no fields", {}, "shop.com", trustedMX, false},
        PassCase{"fail decides at once",
                 {"mx.example.net; dmarc=fail header.from=shop.com", goodField},
                 "shop.com",
                 trustedMX,
                 false},
        PassCase{"dmarc=passed is fail",
                 {"mx.example.net; dmarc=passed header.from=shop.com"},
                 "shop.com",
                 trustedMX,
                 false},
        PassCase{"pass without header.from",
                 {"mx.example.net; dmarc=pass"},
                 "shop.com",
                 trustedMX,
                 false},
        PassCase{"empty header.from skipped, next one read",
                 {"mx.example.net; dmarc=pass header.from= HEADER.FROM=\"shop.com.\""},
                 "shop.com",
                 trustedMX,
                 true},
        PassCase{"only the first header.from counts",
                 {"mx.example.net; dmarc=pass header.from=evil.com header.from=shop.com"},
                 "shop.com",
                 trustedMX,
                 false},
        PassCase{"first dmarc segment decides",
                 {"mx.example.net; dmarc=pass header.from=shop.com; dmarc=fail"},
                 "shop.com",
                 trustedMX,
                 true},
        PassCase{"comment holding a semicolon",
                 {"mx.example.net; dmarc=pass (policy; evaluated) header.from=shop.com"},
                 "shop.com",
                 trustedMX,
                 true},
        PassCase{"untrusted fields above are skipped",
                 {"relay.internal; dmarc=fail", goodField},
                 "shop.com",
                 trustedMX,
                 true},
        PassCase{"no id, empty entry trusted, topmost",
                 {"dmarc=pass header.from=shop.com"},
                 "shop.com",
                 std::vector<std::string>{""},
                 true},
        PassCase{"no id without empty entry",
                 {"dmarc=pass header.from=shop.com"},
                 "shop.com",
                 trustedMX,
                 false},
        PassCase{"no id in the second field is ignored",
                 {"relay.internal; spf=none", "dmarc=pass header.from=shop.com"},
                 "shop.com",
                 std::vector<std::string>{""},
                 false},
        PassCase{
            "no verdict anywhere", {"mx.example.net; spf=pass"}, "shop.com", trustedMX, false}));

// A sender can write its own "Authentication-Results" field with the trusted server's id into the
// message. It stands below the trusted server's real field, and must never turn that server's
// verdict (or its lack of one) into a pass.
TEST(BrandIndicatorsDMARCPass, ForgedLowerFieldNeverPasses) {
  // Taken alone and topmost this field would pass for shop.com, so each false below is owed to the
  // field standing above it.
  const std::string forged = "mx.example.net; dmarc=pass header.from=shop.com";
  // The trusted server evaluated no DMARC for the message.
  EXPECT_FALSE(BI::dmarcPass({"mx.example.net; spf=pass smtp.mailfrom=shop.com", forged},
                             "shop.com", trustedMX));
  // "none" says that the server has no results to report. The field is still the first trusted
  // one, so the search ends here and does not go on to the next.
  EXPECT_FALSE(BI::dmarcPass({"mx.example.net; none", forged}, "shop.com", trustedMX));
  // The trusted server said fail or none.
  EXPECT_FALSE(BI::dmarcPass({"mx.example.net; dmarc=none header.from=shop.com", forged},
                             "shop.com", trustedMX));
  // A forged field without id below a real one, with an empty entry trusted as well.
  EXPECT_FALSE(BI::dmarcPass({"mx.example.net; spf=pass", "dmarc=pass header.from=shop.com"},
                             "shop.com", std::vector<std::string>{"mx.example.net", ""}));
  // A topmost field without id that reports nothing decides too.
  EXPECT_FALSE(BI::dmarcPass({"spf=pass", forged}, "shop.com",
                             std::vector<std::string>{"mx.example.net", ""}));
}

} // namespace
} // namespace zarodido
