/*
 * Checks that CatalogValidator turns a provider catalog into an ordered list of problem messages,
 * and that its text predicates for hosts, keys and https links accept and refuse the right
 * strings. The rule tests are table driven: a row takes a fresh valid catalog, applies one edit
 * through a callback, and compares the whole result of validate with the expected list. Messages
 * are matched word for word, so a change to a text, to the order of checks or to how often a
 * problem repeats shows up here. The predicate tests share a simpler table of text and verdict,
 * with lengths placed on both sides of their limits.
 */
#include "Catalog/CatalogValidator.h"
#include "CatalogFixtures.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>

namespace zarodido {
namespace {

using catalog_test::validCatalog;
using catalog_test::validProvider;
using Problems = std::vector<std::string>;

// Relies on the fixture placing alpha at index 0; the rows reach the 'other' provider as
// providers[1]. The result is a reference into the vector, so edits land in the catalog under
// test, but a push_back on providers may invalidate it. Call this again afterwards rather than
// keeping the reference.
CatalogProvider& alphaOf(ProviderCatalog& catalog) {
  return catalog.providers[0];
}

// An app method that passes the rules as it stands, so a row can spoil one field and expect just
// that problem. Alpha's fixture has a password method but no app method, so appending this one
// causes no duplicate.
CatalogAuthMethod appMethod() {
  return CatalogAuthMethod{"app", std::vector<std::string>{"Make one.", "Paste it."},
                           CatalogLink{"Open help", "https://help.alpha.example/app"},
                           "Alpha password", 16};
}

// The id becomes part of both host names, so it has to be valid inside a host as well. With "eu"
// the IMAP host is imap.eu.alpha.example and passes; with "EU" both hosts would contain capitals,
// which isHost refuses.
CatalogRegion validRegion(const std::string& id) {
  return CatalogRegion{id,
                       "Region " + id,
                       std::nullopt,
                       std::nullopt,
                       CatalogServer{"imap." + id + ".alpha.example", 993, "SSL/TLS"},
                       CatalogServer{"smtp." + id + ".alpha.example", 465, "SSL/TLS"}};
}

// The baseline for the rule tables: as the untouched fixture gives no problems, whatever a row
// reports comes from its own edit.
TEST(CatalogValidator, AcceptsTheFixtureCatalog) {
  EXPECT_EQ(CatalogValidator::validate(validCatalog()), Problems{});
}

// One catalog breaks several rules at once, which shows that validation collects problems instead
// of stopping at the first. An empty provider list yields two messages, one for the missing
// providers and one for the missing 'other' entry.
TEST(CatalogValidator, ReportsTheCatalogWideRulesInOrder) {
  ProviderCatalog catalog;
  catalog.schemaVersion = 2;
  catalog.version = 0;
  EXPECT_EQ(CatalogValidator::validate(catalog),
            (Problems{"schemaVersion 2 unsupported", "version must be positive", "no providers",
                      "the 'other' provider must exist and be listed"}));
}

// One row of the rule tables. The name also becomes the test's name suffix, so it must be unique
// within its table and hold only characters that GoogleTest accepts in test names.
struct RuleCase {
  const char* name;
  // Edits the valid catalog in place before validation runs.
  std::function<void(ProviderCatalog&)> change;
  // The complete result in order, not a subset; an empty list means the edited catalog must still
  // pass.
  Problems expected;

  // GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, the
  // struct would be shown as a dump of its bytes.
  friend void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }
};

class CatalogValidatorRules : public testing::TestWithParam<RuleCase> {};

// The catalog is built anew for every row, so edits cannot leak between rows. Comparing whole
// vectors makes an extra, missing, repeated or reordered message fail.
TEST_P(CatalogValidatorRules, ReportsExactlyTheseProblems) {
  ProviderCatalog catalog = validCatalog();
  GetParam().change(catalog);
  EXPECT_EQ(CatalogValidator::validate(catalog), GetParam().expected);
}

// Rows about the 'other' provider, at index 1. An unset listed flag is treated like false: the
// entry exists in both rows, yet the catalog-wide message is the same as when it is absent.
INSTANTIATE_TEST_SUITE_P(
    Catalog, CatalogValidatorRules,
    testing::Values(RuleCase{"OtherWithoutListed",
                             [](ProviderCatalog& c) { c.providers[1].listed.reset(); },
                             {"the 'other' provider must exist and be listed"}},
                    RuleCase{"OtherListedFalse",
                             [](ProviderCatalog& c) { c.providers[1].listed = false; },
                             {"the 'other' provider must exist and be listed"}},
                    RuleCase{"OtherServersStillNeedPortAndSecurity",
                             [](ProviderCatalog& c) {
                               // Being the 'other' provider does not lift the port and security
                               // checks. The two faults sit on different servers, so the messages
                               // also show that IMAP is reported before SMTP.
                               c.providers[1].imap.port = 0;
                               c.providers[1].smtp.security = "TLS";
                             },
                             {"provider other imap: bad port 0",
                              "provider other smtp: security must be SSL/TLS or STARTTLS"}},
                    RuleCase{
                        "OtherSourcesMustStillBeHTTPS",
                        [](ProviderCatalog& c) { c.providers[1].sources = {"http://x.example"}; },
                        {"provider other: source must be https: http://x.example"}}),
    [](const testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

// Rows about ordinary providers, where one edit can break more than one rule. DuplicateKey adds a
// second alpha, which repeats the key and also claims alpha.example again, hence two messages. The
// mono limit counts what a reader sees as characters: the passing value is one Cyrillic letter,
// one precomposed accented letter and an e with a combining accent, which makes 3 characters from
// 4 code points and 7 UTF-8 bytes.
INSTANTIATE_TEST_SUITE_P(
    Provider, CatalogValidatorRules,
    testing::Values(
        RuleCase{"UpperCaseKey",
                 [](ProviderCatalog& c) { alphaOf(c).key = "Alpha"; },
                 {"provider Alpha: bad key"}},
        RuleCase{"DuplicateKey",
                 [](ProviderCatalog& c) { c.providers.push_back(validProvider("alpha")); },
                 {"provider alpha: duplicate key",
                  "provider alpha: domain alpha.example also in alpha"}},
        RuleCase{"DuplicateBadKeyReportsBoth",
                 [](ProviderCatalog& c) {
                   // The leading hyphen makes the key bad. The second provider starts from beta so
                   // that it brings no clash over alpha's domain; only the key is shared. Both
                   // entries report the bad key, and the second also reports the duplicate, so a
                   // malformed key is still remembered for the duplicate check.
                   alphaOf(c).key = "-a";
                   CatalogProvider again = validProvider("beta");
                   again.key = "-a";
                   c.providers.push_back(again);
                 },
                 {"provider -a: bad key", "provider -a: bad key", "provider -a: duplicate key"}},
        RuleCase{"BlankName",
                 [](ProviderCatalog& c) { alphaOf(c).name = " \t\u00a0"; },
                 {"provider alpha: empty name"}},
        RuleCase{"EmptyMono",
                 [](ProviderCatalog& c) { alphaOf(c).mono = ""; },
                 {"provider alpha: mono must be 1-3 characters"}},
        RuleCase{"FourCharacterMono",
                 [](ProviderCatalog& c) { alphaOf(c).mono = "ABCD"; },
                 {"provider alpha: mono must be 1-3 characters"}},
        RuleCase{"MonoCountsCharactersNotBytes",
                 [](ProviderCatalog& c) { alphaOf(c).mono = "\u042f\u00e9e\u0301"; },
                 {}},
        RuleCase{"UnknownAuth",
                 [](ProviderCatalog& c) { alphaOf(c).auth = "token"; },
                 {"provider alpha: unknown auth token",
                  "provider alpha: auth token has no method entry"}},
        RuleCase{"NoAuthMethods",
                 [](ProviderCatalog& c) { alphaOf(c).authMethods.clear(); },
                 {"provider alpha: no auth methods",
                  "provider alpha: auth password has no method entry"}},
        RuleCase{"UnknownAndDuplicateMethods",
                 [](ProviderCatalog& c) {
                   // The unknown id is reported for both entries, the repetition only at the
                   // second. Alpha's password method stays in the list, so no message about a
                   // missing method entry follows.
                   alphaOf(c).authMethods.push_back(CatalogAuthMethod{"magic", {}, {}, {}, {}});
                   alphaOf(c).authMethods.push_back(CatalogAuthMethod{"magic", {}, {}, {}, {}});
                 },
                 {"provider alpha: unknown auth method magic",
                  "provider alpha: unknown auth method magic",
                  "provider alpha: duplicate auth method magic"}},
        RuleCase{"AppAuthWithOnlyAPasswordMethod",
                 [](ProviderCatalog& c) { alphaOf(c).auth = "app"; },
                 {"provider alpha: auth app has no method entry"}},
        RuleCase{
            "OAuthNeedsNoOAuthMethod", [](ProviderCatalog& c) { alphaOf(c).auth = "oauth"; }, {}},
        RuleCase{"SixStepsPass",
                 [](ProviderCatalog& c) {
                   auto method = appMethod();
                   // Six is the largest number of steps that passes; the next row uses seven.
                   method.steps = std::vector<std::string>(6, "Do it.");
                   alphaOf(c).authMethods.push_back(method);
                 },
                 {}},
        RuleCase{"SevenStepsWithABlankOneReportEachOnce",
                 [](ProviderCatalog& c) {
                   auto method = appMethod();
                   // Seven steps break the count limit, and the entries at indexes 2 and 4 are
                   // then blanked. Two blank steps still give a single step message, and " \t"
                   // counts as empty because it holds only whitespace.
                   method.steps = std::vector<std::string>(7, "Do it.");
                   (*method.steps)[2] = " \t";
                   (*method.steps)[4] = "";
                   alphaOf(c).authMethods.push_back(method);
                 },
                 {"provider alpha: more than 6 steps", "provider alpha: empty or overlong step"}},
        RuleCase{"StepOf300CharactersPasses",
                 [](ProviderCatalog& c) {
                   auto method = appMethod();
                   // Exactly at the length limit; the next row adds one character and fails.
                   method.steps = std::vector<std::string>{std::string(300, 'x')};
                   alphaOf(c).authMethods.push_back(method);
                 },
                 {}},
        RuleCase{"StepOf301CharactersFails",
                 [](ProviderCatalog& c) {
                   auto method = appMethod();
                   method.steps = std::vector<std::string>{std::string(301, 'x')};
                   alphaOf(c).authMethods.push_back(method);
                 },
                 {"provider alpha: empty or overlong step"}},
        RuleCase{"StepLengthCountsCharacters",
                 [](ProviderCatalog& c) {
                   auto method = appMethod();
                   std::string step;
                   // Each accented letter takes two bytes in UTF-8, so the step has 300 characters
                   // but 600 bytes. It would fail if the limit were applied to bytes.
                   for (int i = 0; i < 300; ++i)
                     step += "\u00e9";
                   method.steps = std::vector<std::string>{step};
                   alphaOf(c).authMethods.push_back(method);
                 },
                 {}},
        RuleCase{"BadMethodLinks",
                 [](ProviderCatalog& c) {
                   auto method = appMethod();
                   // The URL is fine here and the empty label is what makes the link bad, although
                   // the message quotes the URL. The oauth link below is the reverse: a good label
                   // with a plain http URL.
                   method.link = CatalogLink{"", "https://help.alpha.example"};
                   alphaOf(c).authMethods.push_back(method);
                   auto oauth = CatalogAuthMethod{
                       "oauth", {}, CatalogLink{"Help", "http://x.example"}, {}, {}};
                   alphaOf(c).authMethods.push_back(oauth);
                 },
                 {"provider alpha: bad link https://help.alpha.example",
                  "provider alpha: bad link http://x.example"}},
        RuleCase{"PasswordLengthBounds",
                 [](ProviderCatalog& c) {
                   // Three methods carry the lengths 0, 64 and 65, yet the provider gets one
                   // message, which does not name a method.
                   alphaOf(c).authMethods[0].passwordLength = 0;
                   auto app = appMethod();
                   app.passwordLength = 64;
                   alphaOf(c).authMethods.push_back(app);
                   alphaOf(c).authMethods.push_back(CatalogAuthMethod{"oauth", {}, {}, {}, 65});
                 },
                 {"provider alpha: bad passwordLength"}},
        RuleCase{"NegativePasswordLength",
                 [](ProviderCatalog& c) { alphaOf(c).authMethods[0].passwordLength = -1; },
                 {"provider alpha: bad passwordLength"}},
        RuleCase{"BadAndEmptyDomains",
                 [](ProviderCatalog& c) {
                   // An upper-case letter is enough to refuse a domain. The empty entry is refused
                   // too, and since the message ends with the domain itself, its expected text
                   // ends in a space.
                   alphaOf(c).domains = {"Alpha.example", ""};
                 },
                 {"provider alpha: bad domain Alpha.example", "provider alpha: bad domain "}},
        RuleCase{"ThreeProvidersClaimingOneDomain",
                 [](ProviderCatalog& c) {
                   // The later message names the most recent claimant, not the first: beta clashes
                   // with alpha, then gamma is reported against beta. The order of the two
                   // push_back calls therefore decides the expected texts.
                   CatalogProvider beta = validProvider("beta");
                   beta.domains = {"alpha.example"};
                   CatalogProvider gamma = validProvider("gamma");
                   gamma.domains = {"alpha.example"};
                   c.providers.push_back(beta);
                   c.providers.push_back(gamma);
                 },
                 {"provider beta: domain alpha.example also in alpha",
                  "provider gamma: domain alpha.example also in beta"}},
        RuleCase{"DomainInOwnListAndRegion",
                 [](ProviderCatalog& c) {
                   auto region = validRegion("eu");
                   // Region domains are checked against the same claims as provider domains, so a
                   // region clashes even with its own provider. The message names the region as
                   // the new claimant and alpha as the earlier one.
                   region.domains = std::vector<std::string>{"alpha.example"};
                   alphaOf(c).regions = std::vector<CatalogRegion>{region};
                 },
                 {"provider alpha region eu: domain alpha.example also in alpha"}},
        RuleCase{"MXPatterns",
                 [](ProviderCatalog& c) {
                   // A pattern may start with one "*." and the remainder must be a host. So
                   // "*.mx.alpha.example" passes, "*." leaves nothing, and "*.*.alpha.example"
                   // leaves "*.alpha.example", which still holds a star. The empty pattern and the
                   // underscore fail as well.
                   alphaOf(c).mx =
                       std::vector<std::string>{"*.mx.alpha.example", "mx.alpha.example",  "*.", "",
                                                "*.*.alpha.example",  "mx_1.alpha.example"};
                 },
                 {"provider alpha: bad mx pattern *.", "provider alpha: bad mx pattern ",
                  "provider alpha: bad mx pattern *.*.alpha.example",
                  "provider alpha: bad mx pattern mx_1.alpha.example"}},
        RuleCase{"AuthservIdsSkipEmptyEntries",
                 [](ProviderCatalog& c) {
                   // These follow the pattern rule used for mx, with one difference: an empty
                   // entry is skipped here, while an empty mx pattern is a problem.
                   alphaOf(c).authservIds = std::vector<std::string>{
                       "", "*.alpha.example", "mx.alpha.example", "*.", "MX.alpha.example"};
                 },
                 {"provider alpha: bad authserv-id *.",
                  "provider alpha: bad authserv-id MX.alpha.example"}},
        RuleCase{"ServerProblemsInOrder",
                 [](ProviderCatalog& c) {
                   // Within a server the order is host, port, security. An empty host is "missing"
                   // while a malformed one is "bad" and quoted; 65536 is one above the largest TCP
                   // port; and the security name is compared with case, so "ssl/tls" fails.
                   alphaOf(c).imap = CatalogServer{"", 65536, "ssl/tls"};
                   alphaOf(c).smtp = CatalogServer{"smtp_alpha.example", -1, "STARTTLS"};
                 },
                 {"provider alpha imap: missing host", "provider alpha imap: bad port 65536",
                  "provider alpha imap: security must be SSL/TLS or STARTTLS",
                  "provider alpha smtp: bad host smtp_alpha.example",
                  "provider alpha smtp: bad port -1"}},
        RuleCase{"UnsupportedProviderMayHaveNoHosts",
                 [](ProviderCatalog& c) {
                   // A provider marked unsupported may leave both hosts empty. Without this text,
                   // an empty host gives the "missing host" message seen in the row on server
                   // problems.
                   alphaOf(c).unsupported = "Not possible with {app}.";
                   alphaOf(c).imap.host = "";
                   alphaOf(c).smtp.host = "";
                 },
                 {}},
        RuleCase{"LoopbackHostPasses",
                 [](ProviderCatalog& c) { alphaOf(c).imap.host = "127.0.0.1"; },
                 {}},
        RuleCase{"UsernameFormat",
                 [](ProviderCatalog& c) { alphaOf(c).username = "LocalPart"; },
                 {"provider alpha: bad username format LocalPart"}},
        RuleCase{"EnableImapProblems",
                 [](ProviderCatalog& c) {
                   alphaOf(c).enableImap = CatalogEnableImap{"", CatalogLink{"Help", "https://"}};
                 },
                 {"provider alpha: empty enableImap text", "provider alpha: bad enableImap link"}},
        RuleCase{"EnableImapTextIsNotTrimmed",
                 [](ProviderCatalog& c) {
                   // A single space counts as text here, unlike a provider name or a step, where
                   // whitespace alone is treated as empty.
                   alphaOf(c).enableImap = CatalogEnableImap{" ", {}};
                 },
                 {}},
        RuleCase{"RegionProblems",
                 [](ProviderCatalog& c) {
                   // The capitals make the id bad and also end up in both generated host names.
                   // That is why both hosts are replaced below: the empty IMAP host gives its own
                   // message, and the valid SMTP host keeps a "bad host" message out of the list.
                   auto bad = validRegion("EU");
                   bad.name = "";
                   bad.mx = std::vector<std::string>{"*."};
                   bad.imap.host = "";
                   bad.smtp.host = "smtp.eu2.alpha.example";
                   // The first "eu" passes and the last repeats it. A malformed id and a repeated
                   // one share the same message, so the id in the prefix tells them apart.
                   alphaOf(c).regions =
                       std::vector<CatalogRegion>{validRegion("eu"), bad, validRegion("eu")};
                 },
                 {"provider alpha region EU: bad or duplicate id",
                  "provider alpha region EU: empty name",
                  "provider alpha region EU: bad mx pattern *.",
                  "provider alpha region EU imap: missing host",
                  "provider alpha region eu: bad or duplicate id"}},
        RuleCase{"RegionHostsAreNeverOptional",
                 [](ProviderCatalog& c) {
                   auto region = validRegion("eu");
                   region.smtp.host = "";
                   // The region is put on the 'other' provider to show that an empty region host
                   // is reported there too.
                   c.providers[1].regions = std::vector<CatalogRegion>{region};
                 },
                 {"provider other region eu smtp: missing host"}},
        RuleCase{"QuirkBounds",
                 [](ProviderCatalog& c) {
                   // Assigning a fresh CatalogQuirks first gives the arrow operator an object to
                   // write to and leaves the remaining quirks at their defaults.
                   alphaOf(c).quirks = CatalogQuirks{};
                   alphaOf(c).quirks->maxConnections = 101;
                   alphaOf(c).quirks->sendLimitPerDay = 0;
                 },
                 {"provider alpha: bad maxConnections", "provider alpha: bad sendLimitPerDay"}},
        RuleCase{"QuirkLimitsThatPass",
                 [](ProviderCatalog& c) {
                   alphaOf(c).quirks = CatalogQuirks{};
                   // The smallest values that pass for both limits; 0 is refused for either one in
                   // the neighbouring rows.
                   alphaOf(c).quirks->maxConnections = 1;
                   alphaOf(c).quirks->sendLimitPerDay = 1;
                 },
                 {}},
        RuleCase{"QuirkZeroConnections",
                 [](ProviderCatalog& c) {
                   alphaOf(c).quirks = CatalogQuirks{};
                   alphaOf(c).quirks->maxConnections = 0;
                 },
                 {"provider alpha: bad maxConnections"}},
        RuleCase{"QuirkFolders",
                 [](ProviderCatalog& c) {
                   alphaOf(c).quirks = CatalogQuirks{};
                   // A std::map iterates in key order, so the problems come as inbox, then trash,
                   // whatever the order written here. Inbox is refused for its key despite having
                   // a value, and trash for its empty value; the message names the key in both
                   // cases.
                   alphaOf(c).quirks->folders = std::map<std::string, std::string>{
                       {"sent", "Sent Items"}, {"inbox", "INBOX"}, {"trash", ""}};
                 },
                 {"provider alpha: bad folder inbox", "provider alpha: bad folder trash"}},
        RuleCase{"SourcesRequiredAndHTTPS",
                 [](ProviderCatalog& c) { alphaOf(c).sources.clear(); },
                 {"provider alpha: needs at least one source"}},
        RuleCase{"SourceNotHTTPS",
                 [](ProviderCatalog& c) {
                   alphaOf(c).sources = {"https://ok.example/a", "HTTPS://shout.example",
                                         "https://with space.example"};
                 },
                 {"provider alpha: source must be https: HTTPS://shout.example",
                  "provider alpha: source must be https: https://with space.example"}}),
    [](const testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

// Shared by the three predicate suites below. The text is a std::string so that rows can also hold
// strings assembled at run time, such as a 63-character label followed by ".com".
struct TextCase {
  std::string text;
  bool expected;
};

class CatalogValidatorIsHost : public testing::TestWithParam<TextCase> {};
TEST_P(CatalogValidatorIsHost, Decides) {
  EXPECT_EQ(CatalogValidator::isHost(GetParam().text), GetParam().expected) << GetParam().text;
}

// The longest label that a host may have, and one character more. These come before host253
// because namespace-scope constants in one file are initialized in the order they are defined, and
// host253 is built from label63.
const std::string label63(63, 'a');
const std::string label64(64, 'a');
// 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 characters.
const std::string host253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
// The extra character only lengthens the last label from 61 to 62, still within the label limit,
// so the total length alone makes this host fail.
const std::string host254 = host253 + "b";

INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogValidatorIsHost,
    testing::Values(TextCase{"mail.example.com", true}, TextCase{"127.0.0.1", true},
                    TextCase{"a-b.c0", true}, TextCase{"example.com.", false},
                    TextCase{".example.com", false}, TextCase{"a..b", false},
                    TextCase{"localhost", false}, TextCase{"", false},
                    TextCase{"Mail.example.com", false}, TextCase{"mail_1.example.com", false},
                    TextCase{"-a.example", false}, TextCase{"a-.example", false},
                    TextCase{"b\u00fccher.example", false}, TextCase{"xn--bcher-kva.example", true},
                    TextCase{"a b.example", false}, TextCase{(label63 + ".com"), true},
                    TextCase{(label64 + ".com"), false}, TextCase{host253, true},
                    TextCase{host254, false}));

class CatalogValidatorIsKey : public testing::TestWithParam<TextCase> {};
TEST_P(CatalogValidatorIsKey, Decides) {
  EXPECT_EQ(CatalogValidator::isKey(GetParam().text), GetParam().expected) << GetParam().text;
}

// The longest key that passes, and one character more.
const std::string key32(32, 'k');
const std::string key33(33, 'k');

// Keys are looser than host labels about hyphens: "trail-" passes, while "a-.example" is refused
// as a host. Dots and underscores are refused, and a leading digit is fine.
INSTANTIATE_TEST_SUITE_P(Cases, CatalogValidatorIsKey,
                         testing::Values(TextCase{"gmx-com", true}, TextCase{"0mail", true},
                                         TextCase{"trail-", true}, TextCase{"-lead", false},
                                         TextCase{"", false}, TextCase{"Gmail", false},
                                         TextCase{"g_mail", false}, TextCase{"g.mail", false},
                                         TextCase{key32, true}, TextCase{key33, false}));

class CatalogValidatorIsHTTPS : public testing::TestWithParam<TextCase> {};
TEST_P(CatalogValidatorIsHTTPS, Decides) {
  EXPECT_EQ(CatalogValidator::isHTTPS(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogValidatorIsHTTPS,
    testing::Values(
        TextCase{"https://example.com", true},
        TextCase{"https://example.com/a/b?c=d&e=%20#top", true},
        TextCase{"https://user@example.com:8443/", true}, TextCase{"https://[2001:db8::1]/", true},
        TextCase{"https://accounts.example.com/home#security/app_password", true},
        TextCase{"http://example.com", false}, TextCase{"HTTPS://example.com", false},
        TextCase{"https:", false}, TextCase{"https://", false}, TextCase{"https:///path", false},
        TextCase{"https:example.com", false}, TextCase{"https://exa mple.com", false},
        TextCase{"https://example.com/a b", false}, TextCase{"https://example.com/%zz", false},
        TextCase{"https://example.com:44x/", false},
        TextCase{"https://example.com/<script>", false},
        TextCase{"https://b\u00fccher.example/", false}, TextCase{"example.com", false},
        TextCase{"", false}));

} // namespace
} // namespace zarodido
