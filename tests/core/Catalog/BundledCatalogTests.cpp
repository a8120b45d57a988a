/*
 * Pins the content of the built-in provider catalog: its edition, the order of its providers,
 * their servers and sign-in methods, and some lookups made on it. The tests read one shared
 * catalog and pick entries by key, so a change to the catalog data has to be repeated in the
 * expected values here. The edition number and the provider count are also checked in a child
 * process, where several threads race to read the catalog first.
 */
#include "Catalog/BundledCatalog.h"
#include "Catalog/CatalogValidator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <latch>
#include <set>
#include <thread>

namespace zarodido {
namespace {

const ProviderCatalog& bundled() {
  return BundledCatalog::catalog();
}

// Returns a reference into the shared catalog, which stays usable because each read yields the
// same object. A missing key throws, which fails the calling test with the key in the message.
const CatalogProvider& providerAt(std::string_view key) {
  for (const auto& provider : bundled().providers) {
    if (provider.key == key)
      return provider;
  }
  throw std::runtime_error("no provider " + std::string(key));
}

// Keeps the catalog's order, so comparing the result checks order and completeness at once.
std::vector<std::string> keysOf(const std::vector<CatalogProvider>& providers) {
  std::vector<std::string> keys;
  for (const auto& provider : providers)
    keys.push_back(provider.key);
  return keys;
}

TEST(BundledCatalog, DecodesWithoutAProblemAndCarriesItsEdition) {
  // Comparing with an empty list, instead of testing for emptiness, makes a failure print the
  // problems found.
  EXPECT_EQ(CatalogValidator::validate(bundled()), std::vector<std::string>{});
  EXPECT_EQ(bundled().schemaVersion, 1);
  // The concurrent read test below repeats this number; update both for a new edition.
  EXPECT_EQ(bundled().version, 2026110401);
  EXPECT_EQ(bundled().issuedAt, "2026-11-04T00:00:00Z");
}

TEST(BundledCatalog, HoldsTheProvidersInCatalogOrder) {
  EXPECT_EQ(
      keysOf(bundled().providers),
      (std::vector<std::string>{"gmail",  "outlook", "icloud",  "yahoo", "aol",        "fastmail",
                                "zoho",   "gmx-com", "gmx-net", "webde", "mailru",     "yandex",
                                "proton", "qq",      "comcast", "att",   "mailboxorg", "posteo",
                                "seznam", "ionos",   "tuta",    "hey",   "other"}));
  // A subset in the same relative order: gmx-com, for example, is in the catalog but not offered
  // in the list.
  EXPECT_EQ(keysOf(bundled().listed()),
            (std::vector<std::string>{"gmail", "outlook", "icloud", "yahoo", "aol", "fastmail",
                                      "zoho", "other"}));
}

// The first reads must race on a catalog that no earlier test in this process has decoded yet: the
// reads run in a child process of their own, which the "threadsafe" style starts afresh (it runs
// only this test's statement, where "fast" would fork this process with the catalog decoded).
TEST(BundledCatalog, EveryReadReturnsTheSameValueAlsoUnderConcurrentFirstReads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child can report only through its exit code: 0 when all eight threads saw the same address
  // and the content is as expected, 1 otherwise. Addresses are compared, not values, so a second
  // decoded copy would be noticed.
  EXPECT_EXIT(
      {
        constexpr std::ptrdiff_t readerCount = 8;
        std::vector<const ProviderCatalog*> seen(readerCount);
        std::latch start(readerCount);
        std::vector<std::thread> readers;
        for (std::ptrdiff_t i = 0; i < readerCount; ++i) {
          // i is captured by value because the loop goes on changing it. Each thread writes its
          // own slot of a vector that no longer grows, so no lock is needed, and the joins make
          // the slots visible to the checks.
          readers.emplace_back([&seen, &start, i] {
            start.arrive_and_wait(); // every reader is ready before the first reads
            seen[i] = &BundledCatalog::catalog();
          });
        }
        for (auto& reader : readers)
          reader.join();
        const ProviderCatalog* first = seen.front();
        const bool same = std::all_of(seen.begin(), seen.end(),
                                      [&](const ProviderCatalog* read) { return read == first; });
        std::exit(same && first == &BundledCatalog::catalog() &&
                          first->version == 2026110401 && first->providers.size() == 23
                      ? 0
                      : 1);
      },
      testing::ExitedWithCode(0), "");
}

// One expected row for a provider: the port and security of its IMAP server, then of its SMTP
// server.
struct ServerRow {
  const char* key;
  int64_t imapPort;
  const char* imapSecurity;
  int64_t smtpPort;
  const char* smtpSecurity;
};

class BundledCatalogServers : public testing::TestWithParam<ServerRow> {};

TEST_P(BundledCatalogServers, UseTheListedPortsAndSecurity) {
  const auto& provider = providerAt(GetParam().key);
  EXPECT_EQ(provider.imap.port, GetParam().imapPort);
  EXPECT_EQ(provider.imap.security, GetParam().imapSecurity);
  EXPECT_EQ(provider.smtp.port, GetParam().smtpPort);
  EXPECT_EQ(provider.smtp.security, GetParam().smtpSecurity);
}

// A sample of nine providers, not the whole catalog. Port 465 goes with SSL/TLS and 587 with
// STARTTLS; proton differs with its own ports, 1143 and 1025. "other" has no hosts but still
// carries ports and security.
INSTANTIATE_TEST_SUITE_P(Rows, BundledCatalogServers,
                         testing::Values(ServerRow{"gmail", 993, "SSL/TLS", 465, "SSL/TLS"},
                                         ServerRow{"outlook", 993, "SSL/TLS", 587, "STARTTLS"},
                                         ServerRow{"icloud", 993, "SSL/TLS", 587, "STARTTLS"},
                                         ServerRow{"yahoo", 993, "SSL/TLS", 465, "SSL/TLS"},
                                         ServerRow{"gmx-com", 993, "SSL/TLS", 587, "STARTTLS"},
                                         ServerRow{"comcast", 993, "SSL/TLS", 587, "STARTTLS"},
                                         ServerRow{"proton", 1143, "STARTTLS", 1025, "STARTTLS"},
                                         ServerRow{"posteo", 993, "SSL/TLS", 465, "SSL/TLS"},
                                         ServerRow{"other", 993, "SSL/TLS", 465, "SSL/TLS"}));

TEST(BundledCatalog, TwoGMXProvidersShareNameAndMonoButNotDomainsOrHosts) {
  const auto& com = providerAt("gmx-com");
  const auto& net = providerAt("gmx-net");
  EXPECT_EQ(com.name, "GMX");
  EXPECT_EQ(net.name, "GMX");
  EXPECT_EQ(com.mono, "GMX");
  EXPECT_EQ(net.mono, "GMX");
  // Both entries show the same name and mono, so the key, the domains and the hosts are what tells
  // them apart.
  EXPECT_NE(com.domains, net.domains);
  EXPECT_NE(com.imap.host, net.imap.host);
  EXPECT_NE(com.enableImap->link->url, net.enableImap->link->url);
}

TEST(BundledCatalog, OnlyTheUnsupportedAndOtherProvidersLackServers) {
  for (const auto& provider : bundled().providers) {
    // "other" has no hosts because its servers are entered by hand, so it is serverless without
    // being unsupported. "tuta" and "hey" have no hosts and must carry an explanation instead.
    const bool serverless =
        provider.key == "other" || provider.key == "tuta" || provider.key == "hey";
    EXPECT_EQ(provider.imap.host.empty(), serverless) << provider.key;
    EXPECT_EQ(provider.smtp.host.empty(), serverless) << provider.key;
    EXPECT_EQ(provider.unsupported.has_value(), provider.key == "tuta" || provider.key == "hey")
        << provider.key;
  }
  EXPECT_EQ(providerAt("tuta").unsupported,
            "Tuta does not offer IMAP access, so other mail apps cannot connect to it. Use Tuta's "
            "own apps for this address.");
}

TEST(BundledCatalog, ProtonRunsOnLoopbackWithASelfSignedCertificate) {
  const auto& proton = providerAt("proton");
  EXPECT_EQ(proton.imap.host, "127.0.0.1");
  EXPECT_EQ(proton.smtp.host, "127.0.0.1");
  // Stops the test here if quirks is absent, since the next line dereferences it.
  ASSERT_TRUE(proton.quirks);
  EXPECT_EQ(proton.quirks->selfSignedLocal, true);
}

TEST(BundledCatalog, OutlookHasOneEmptyAuthservIdAndOnlyOAuth) {
  const auto& outlook = providerAt("outlook");
  EXPECT_EQ(outlook.authservIds, std::vector<std::string>{""});
  ASSERT_EQ(outlook.authMethods.size(), 1u);
  EXPECT_EQ(outlook.authMethods[0].kind, "oauth");
  ASSERT_TRUE(outlook.regions);
  EXPECT_EQ((*outlook.regions)[0].id, "microsoft365");
  // The region repeats the provider's own IMAP server, so a match through the region leads to the
  // same host as one without it.
  EXPECT_EQ((*outlook.regions)[0].imap, outlook.imap);
}

TEST(BundledCatalog, IonosAndOtherClaimNoDomains) {
  // With no domains of their own, these two are not found through an address's domain in the
  // provider list.
  EXPECT_TRUE(providerAt("ionos").domains.empty());
  EXPECT_TRUE(providerAt("other").domains.empty());
  EXPECT_TRUE(providerAt("other").sources.empty());
}

TEST(BundledCatalog, OnlyMailboxOrgHasTwoMethodsPasswordFirst) {
  for (const auto& provider : bundled().providers) {
    // The key is streamed into the message because a failure inside the loop would not otherwise
    // say which provider it concerns.
    EXPECT_EQ(provider.authMethods.size(), provider.key == "mailboxorg" ? 2u : 1u) << provider.key;
  }
  const auto& mailbox = providerAt("mailboxorg");
  // The order matters, since the first entry is the one that comes first for the user of the list;
  // the test pins password before app.
  EXPECT_EQ(mailbox.authMethods[0].kind, "password");
  EXPECT_EQ(mailbox.authMethods[1].kind, "app");
  EXPECT_EQ(mailbox.authMethods[1].passwordName, std::nullopt);
}

TEST(BundledCatalog, NoProviderUsesLocalPartOrFolderRoles) {
  for (const auto& provider : bundled().providers) {
    EXPECT_NE(provider.username, "localPart") << provider.key;
    // Passes both when a provider has no quirks and when its quirks leave folders unset.
    EXPECT_FALSE(provider.quirks && provider.quirks->folders) << provider.key;
  }
}

TEST(BundledCatalog, AnswersTheLookupsDiscoveryRelies) {
  // googlemail.com is a second domain of gmail, and yandex.ru is found through a region, so the
  // first two lines cover both ways a domain can match.
  EXPECT_EQ(bundled().matchDomain("googlemail.com")->provider.key, "gmail");
  EXPECT_EQ(bundled().matchDomain("yandex.ru")->region->id, "ru");
  // The trailing dot is the fully qualified form that DNS answers use; the lookup has to accept
  // it.
  const auto workspace = bundled().matchMXHosts({"alt1.aspmx.l.google.com."});
  ASSERT_TRUE(workspace);
  EXPECT_EQ(workspace->provider.mxName, "Google Workspace");
  const auto office = bundled().matchMXHosts({"contoso-com.mail.protection.outlook.com"});
  ASSERT_TRUE(office);
  // Here the MX host belongs to a region, so the match carries the region as well as the provider.
  EXPECT_EQ(office->region->id, "microsoft365");
}

} // namespace
} // namespace zarodido
