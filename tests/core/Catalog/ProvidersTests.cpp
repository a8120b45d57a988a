/*
 * Checks the provider lookups that turn catalog entries into what a sign-in form needs:
 * definitions, help links, server regions, user names, and the detection of a provider from an
 * address. Calls without a catalog argument read the catalog in force, which one test pins to the
 * bundled one, so the literal texts and hosts expected here change along with the bundled data.
 * Rules that the bundled data does not exercise are tested on a fixture catalog, edited in place
 * and passed to makeDefs or to the overloads that take a catalog. Address parsing and password
 * counting run as tables of cases, where a new row is enough to cover a new input.
 */
#include "Catalog/BundledCatalog.h"
#include "Catalog/Providers.h"
#include "CatalogFixtures.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

using Texts = std::vector<std::string>;

// Throws on an unknown key, so GoogleTest reports the calling test as failed with the key in the
// message, and an empty optional is not dereferenced. The definition comes back by value.
ProviderDef requireDef(std::string_view key) {
  const auto def = Providers::def(key);
  if (!def)
    throw std::runtime_error("no definition " + std::string(key));
  return *def;
}

// The order() list is the short one with eight keys, while all() covers the 23 catalog entries in
// catalog order.
TEST(Providers, OrderAndAllFollowTheCatalogInForce) {
  EXPECT_EQ(Providers::order(),
            (Texts{"gmail", "outlook", "icloud", "yahoo", "aol", "fastmail", "zoho", "other"}));
  const auto all = Providers::all();
  ASSERT_EQ(all.size(), 23u);
  const auto& providers = Providers::catalog().providers;
  for (size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(all[i].key, providers[i].key);
  EXPECT_EQ(Providers::catalog(), BundledCatalog::catalog());
}

TEST(Providers, GmailDefinitionCarriesItsAppPasswordHints) {
  const auto gmail = requireDef("gmail");
  EXPECT_EQ(gmail.name, "Gmail");
  EXPECT_EQ(gmail.mono, "G");
  EXPECT_EQ(gmail.auth, ProviderAuth::app);
  EXPECT_EQ(gmail.pwLen, 16);
  EXPECT_EQ(gmail.link, "Open Google app passwords");
  EXPECT_EQ(gmail.pwName, "Google password");
  ASSERT_EQ(gmail.steps.size(), 3u);
  EXPECT_EQ(gmail.steps[1], "Open the App passwords page and create one named Brisvane.");
  // Servers are compared as host, port and security in that order. The port is text here, although
  // the catalog document holds it as a number.
  EXPECT_EQ(gmail.imap, (Texts{"imap.gmail.com", "993", "SSL/TLS"}));
  EXPECT_EQ(gmail.smtp, (Texts{"smtp.gmail.com", "465", "SSL/TLS"}));
}

// A definition shows missing hints as empty values and a zero length, not as optionals, so callers
// have to test for emptiness.
TEST(Providers, OutlookWithoutAppMethodHasNoHints) {
  const auto outlook = requireDef("outlook");
  EXPECT_EQ(outlook.auth, ProviderAuth::oauth);
  EXPECT_TRUE(outlook.steps.empty());
  EXPECT_EQ(outlook.pwLen, 0);
  EXPECT_EQ(outlook.link, "");
  EXPECT_EQ(outlook.pwName, "");
}

TEST(Providers, EnableImapTextComesBeforeTheSteps) {
  const auto zoho = requireDef("zoho");
  // Four steps are the IMAP text at index 0 followed by the three steps of the method, so steps[2]
  // is the second step of the method itself.
  ASSERT_EQ(zoho.steps.size(), 4u);
  EXPECT_EQ(zoho.steps[0], "Turn on IMAP first: in Zoho Mail open Settings, Mail Accounts, your "
                           "address, then IMAP Access.");
  EXPECT_EQ(zoho.steps[2], "Generate a password named Brisvane.");
  for (const char* key : {"gmx-com", "gmx-net"}) {
    const auto gmx = requireDef(key);
    EXPECT_EQ(gmx.steps, Texts{"Turn on POP3 and IMAP access in your GMX mail settings first."});
    // The definition's link stays empty even though gmx-com has a link on its enableImap entry.
    // That one is reached through helpURL, as the help link test below shows.
    EXPECT_EQ(gmx.link, "");
    EXPECT_EQ(gmx.pwName, "GMX password");
  }
}

// The entry for unlisted providers still carries ports and connection security; what it lacks is
// the two host names.
TEST(Providers, OtherDefinitionHasEmptyHosts) {
  const auto other = requireDef("other");
  EXPECT_EQ(other.auth, ProviderAuth::password);
  EXPECT_TRUE(other.steps.empty());
  EXPECT_EQ(other.link, "");
  EXPECT_EQ(other.pwName, "");
  EXPECT_EQ(other.pwLen, 0);
  EXPECT_EQ(other.imap, (Texts{"", "993", "SSL/TLS"}));
  EXPECT_EQ(other.smtp, (Texts{"", "465", "SSL/TLS"}));
}

TEST(Providers, MailboxOrgUsesItsPasswordMethod) {
  const auto mailbox = requireDef("mailboxorg");
  EXPECT_EQ(mailbox.auth, ProviderAuth::password);
  // The password name shows that a method of kind password supplies hints too, even when it brings
  // neither steps nor a link.
  EXPECT_EQ(mailbox.pwName, "mailbox.org password");
  EXPECT_EQ(mailbox.link, "");
  EXPECT_TRUE(mailbox.steps.empty());
  EXPECT_EQ(Providers::helpURL("mailboxorg"), std::nullopt);
}

TEST(Providers, DefinitionsFollowTheseRulesForMadeUpProviders) {
  ProviderCatalog catalog = catalog_test::validCatalog();
  CatalogProvider& alpha = catalog.providers[0];
  alpha.auth = "oauth";
  // The members are kind, steps, link, password name and password length. Alpha prefers oauth but
  // also has an app method, and the hints are expected from the app method while auth stays oauth.
  alpha.authMethods = {CatalogAuthMethod{"oauth", {}, {}, {}, {}},
                       CatalogAuthMethod{"app",
                                         Texts{"Name it {app}; {app} needs it.", "{APP} stays."},
                                         CatalogLink{"Open help", "https://help.alpha.example"},
                                         "Alpha password", 12}};
  alpha.enableImap = CatalogEnableImap{"Enable IMAP for {app}.", std::nullopt};
  CatalogProvider beta = catalog_test::validProvider("beta");
  beta.auth = "oauth";
  beta.authMethods = {CatalogAuthMethod{"oauth", {}, {}, {}, {}}};
  beta.enableImap = CatalogEnableImap{"Enable IMAP.", std::nullopt};
  CatalogProvider gamma = catalog_test::validProvider("gamma");
  // A kind that ProviderAuth does not get by name: the definition is expected to fall back to
  // password instead of failing.
  gamma.auth = "token";
  // Inserting can reallocate the vector and invalidate the alpha reference, so every change
  // through alpha has to come before this line. The definitions are then expected in the order
  // alpha, beta, gamma, other.
  catalog.providers.insert(catalog.providers.begin() + 1, {beta, gamma});

  const auto defs = Providers::makeDefs(catalog);
  ASSERT_EQ(defs.size(), 4u);
  EXPECT_EQ(defs[0].auth, ProviderAuth::oauth);
  // The IMAP text comes first, and both {app} marks in one step are replaced. The match is
  // case-sensitive, so {APP} is left as it is.
  EXPECT_EQ(defs[0].steps, (Texts{"Enable IMAP for Brisvane.",
                                  "Name it Brisvane; Brisvane needs it.", "{APP} stays."}));
  EXPECT_EQ(defs[0].link, "Open help");
  EXPECT_EQ(defs[0].pwName, "Alpha password");
  EXPECT_EQ(defs[0].pwLen, 12);
  EXPECT_TRUE(defs[1].steps.empty()); // OAuth without steps does not show the IMAP text alone
  EXPECT_EQ(defs[2].auth, ProviderAuth::password);
  EXPECT_EQ(defs[2].pwLen, 0);
  EXPECT_EQ(defs[3].key, "other");
}

// An empty key means that the address is not plausible. The key "custom" means that it is
// plausible but no catalog provider was found for it.
struct DetectCase {
  const char* email;
  std::optional<std::string> key;
};

class ProvidersDetect : public testing::TestWithParam<DetectCase> {};

TEST_P(ProvidersDetect, NamesTheServingProviderOfAPlausibleAddress) {
  EXPECT_EQ(Providers::detect(GetParam().email), GetParam().key) << GetParam().email;
}

// The plausible rows have a domain with a dot and at least four characters: a.b has three and is
// refused, abcd has no dot, and a.bc just passes. Surrounding white space and letter case do not
// hinder the match, as the padded Gmail row shows.
INSTANTIATE_TEST_SUITE_P(Cases, ProvidersDetect,
                         testing::Values(DetectCase{"ann.example.com", std::nullopt},
                                         DetectCase{"ann@b@example.com", std::nullopt},
                                         DetectCase{"@example.com", std::nullopt},
                                         DetectCase{"ann@a.b", std::nullopt},
                                         DetectCase{"ann@abcd", std::nullopt},
                                         DetectCase{"ann@a.bc", std::string("custom")},
                                         DetectCase{"ann@nowhere.example", std::string("custom")},
                                         DetectCase{"ann@gmail.com", std::string("gmail")},
                                         DetectCase{"  Ann@GMail.COM\t", std::string("gmail")},
                                         DetectCase{"ann@yandex.ru", std::string("yandex")},
                                         DetectCase{"ann@ionos.com", std::string("custom")}));

struct ValidCase {
  const char* address;
  bool valid;
};

class ProvidersIsValid : public testing::TestWithParam<ValidCase> {};

TEST_P(ProvidersIsValid, TestsOnlyTheShape) {
  EXPECT_EQ(Providers::isValid(GetParam().address), GetParam().valid) << GetParam().address;
}

// Length is counted in characters as a reader sees them. In the third row, é and the combining
// accent make one character, so the domain has three and is refused, although it holds four code
// points. The second row shows that spaces and stray dots in an address are accepted.
INSTANTIATE_TEST_SUITE_P(Cases, ProvidersIsValid,
                         testing::Values(ValidCase{"a@b.cd", true}, ValidCase{"a b@.com.", true},
                                         ValidCase{"a@\u00e9\u0301.c", false},
                                         ValidCase{"a@\u00e9x.cd", true}, ValidCase{"a@", false},
                                         ValidCase{"", false}));

TEST(Providers, DomainOfTakesTheLastNonEmptyPieceLowerCased) {
  EXPECT_EQ(Providers::domainOf("ann@Example.COM "), "example.com");
  // The trailing @ leaves an empty last piece, which is skipped, so the result is C.org in lower
  // case. Text without an @ counts as one piece and is returned whole, as in the next check.
  EXPECT_EQ(Providers::domainOf("a@b@C.org@"), "c.org");
  EXPECT_EQ(Providers::domainOf("Plain.Text"), "plain.text");
  EXPECT_EQ(Providers::domainOf("@@"), "");
  EXPECT_EQ(Providers::domainOf("ann@x.org\n"), "x.org\n"); // line breaks are not trimmed
}

TEST(Providers, RegionAddressGetsTheRegionsServersForItsOwnProviderOnly) {
  const auto yandex = Providers::def("yandex", "ann@yandex.ru");
  ASSERT_TRUE(yandex);
  EXPECT_EQ(yandex->imap, (Texts{"imap.yandex.ru", "993", "SSL/TLS"}));
  EXPECT_EQ(yandex->smtp, (Texts{"smtp.yandex.ru", "465", "SSL/TLS"}));
  // A region replaces the servers; the steps stay those of the plain definition.
  EXPECT_EQ(yandex->steps, requireDef("yandex").steps);
  // The address belongs to a region of another provider, so the key decides and the Gmail
  // definition comes back unchanged.
  EXPECT_EQ(Providers::def("gmail", "ann@yandex.ru"), requireDef("gmail"));
  EXPECT_EQ(Providers::def("yandex", "ann@yandex.com"), requireDef("yandex"));
  EXPECT_EQ(Providers::def("nobody", "ann@yandex.ru"), std::nullopt);
  EXPECT_EQ(Providers::region("ann@yandex.ru", "yandex")->id, "ru");
  EXPECT_EQ(Providers::region("ann@yandex.ru", "gmail"), std::nullopt);
  EXPECT_EQ(Providers::region("yandex.ru", "yandex")->id, "ru"); // plausibility is not checked
}

TEST(Providers, UsernameIsTheTrimmedAddressUnlessLocalPart) {
  for (const auto& def : Providers::all()) {
    EXPECT_EQ(Providers::username(def.key, " ann@x.example\t"), "ann@x.example") << def.key;
  }
  // An unknown key is no error here: the trimmed address is still returned.
  EXPECT_EQ(Providers::username("nobody", " ann@x.example"), "ann@x.example");

  ProviderCatalog catalog = catalog_test::validCatalog();
  catalog.providers[0].username = "localPart";
  EXPECT_EQ(Providers::username(catalog, "alpha", " ann@x.example "), "ann");
  // The local part is the first piece that is not empty, so the two leading @ signs are skipped
  // and ann is found.
  EXPECT_EQ(Providers::username(catalog, "alpha", "@@ann@x"), "ann");
  EXPECT_EQ(Providers::username(catalog, "alpha", "@"), "");
  // A username rule other than localPart falls back to the whole address.
  catalog.providers[0].username = "custom";
  EXPECT_EQ(Providers::username(catalog, "alpha", "ann@x.example"), "ann@x.example");
}

TEST(Providers, HelpURLPrefersTheChosenMethodsLinkThenEnableImap) {
  EXPECT_EQ(Providers::helpURL("zoho"),
            BundledCatalog::catalog().provider("zoho")->authMethods[0].link->url);
  EXPECT_EQ(Providers::helpURL("gmx-com"),
            BundledCatalog::catalog().provider("gmx-com")->enableImap->link->url);
  EXPECT_EQ(Providers::helpURL("outlook"), std::nullopt);
  EXPECT_EQ(Providers::helpURL("nobody"), std::nullopt);

  ProviderCatalog catalog = catalog_test::validCatalog();
  CatalogProvider& alpha = catalog.providers[0];
  // No method of the preferred kind: the app method's link is the help page.
  alpha.authMethods = {
      CatalogAuthMethod{"app", {}, CatalogLink{"Help", "https://a.example/h"}, {}, {}}};
  EXPECT_EQ(Providers::helpURL(catalog, "alpha"), "https://a.example/h");
  // A method link that is no address gives none, even when enableImap has a link.
  alpha.authMethods[0].link->url = "not a url";
  alpha.enableImap = CatalogEnableImap{"Turn it on.", CatalogLink{"IMAP", "https://a.example/i"}};
  EXPECT_EQ(Providers::helpURL(catalog, "alpha"), std::nullopt);
  // A missing link differs from a malformed one: with no link on the method, the search goes on to
  // enableImap, whereas the malformed text above ended it.
  alpha.authMethods[0].link.reset();
  EXPECT_EQ(Providers::helpURL(catalog, "alpha"), "https://a.example/i");
}

TEST(Providers, UnsupportedReasonReplacesTheAppName) {
  EXPECT_EQ(Providers::unsupportedReason("tuta"),
            "Tuta does not offer IMAP access, so other mail apps cannot connect to it. Use Tuta's "
            "own apps for this address.");
  // A supported provider and an unknown key give the same empty result, so this call cannot tell
  // them apart.
  EXPECT_EQ(Providers::unsupportedReason("gmail"), std::nullopt);
  EXPECT_EQ(Providers::unsupportedReason("nobody"), std::nullopt);

  ProviderCatalog catalog = catalog_test::validCatalog();
  catalog.providers[0].unsupported = "{app} cannot reach {app}.";
  EXPECT_EQ(Providers::unsupportedReason(catalog, "alpha"), "Brisvane cannot reach Brisvane.");
}

struct CountCase {
  const char* password;
  int64_t pwLen;
  int64_t count;
};

class ProviderDefPasswordCount : public testing::TestWithParam<CountCase> {};

// White space is dropped whatever pwLen is: " ab\ncd " has seven characters and counts four.
// Hyphens are dropped only when a length is set, so the grouped password of 19 characters counts
// 16 with pwLen 16 and 19 with pwLen 0. The row with the accent and the joined emoji counts two,
// because characters are counted as seen, not as code points.
TEST_P(ProviderDefPasswordCount, CountsWhatPwLenCounts) {
  ProviderDef def;
  def.pwLen = GetParam().pwLen;
  EXPECT_EQ(passwordCount(def, GetParam().password), GetParam().count) << GetParam().password;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProviderDefPasswordCount,
                         testing::Values(CountCase{"abcd-efgh-ijkl-mnop", 16, 16},
                                         CountCase{"abcd-efgh-ijkl-mnop", 0, 19},
                                         CountCase{" abcd efgh\tijkl\r\nmnop\u00a0\u2028", 16, 16},
                                         CountCase{" ab\ncd ", 0, 4},
                                         CountCase{"e\u0301\U0001F469\u200D\U0001F4BB", 16, 2},
                                         CountCase{"", 16, 0}));

} // namespace
} // namespace zarodido
