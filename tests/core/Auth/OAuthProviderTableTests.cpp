/*
 * Checks how OAuthProviderTable turns an OAuthClientConfiguration into a list of provider configs,
 * and how a registry finds one of them by key. The tests build a configuration through one helper,
 * adjust single fields and compare the resulting configs, with no network involved. A provider
 * appears when its client ID is set and not empty. For Microsoft the tenant must also be able to
 * stand in a URL path. The order of the list matters, since the tests index into it after checking
 * its size.
 */
#include "Auth/OAuthProviderTable.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

// Starts from the empty configuration, so secrets, tenant and endpoint overrides stay as empty()
// leaves them until a test sets them. Passing nullopt for an ID leaves that provider out.
OAuthClientConfiguration oauthConfigurationWith(std::optional<std::string> googleID,
                                                std::optional<std::string> microsoftID) {
  auto configuration = OAuthClientConfiguration::empty();
  configuration.googleClientID = std::move(googleID);
  configuration.microsoftClientID = std::move(microsoftID);
  return configuration;
}

// An ID that is present but blank must count the same as an absent one.
TEST(OAuthProviderTable, EmptyConfigurationHasNoProviders) {
  EXPECT_TRUE(OAuthProviderTable::configs(OAuthClientConfiguration::empty()).empty());
  auto blankIDs = oauthConfigurationWith("", "");
  EXPECT_TRUE(OAuthProviderTable::configs(blankIDs).empty());
}

TEST(OAuthProviderTable, GoogleConfigFromDefaults) {
  auto configuration = oauthConfigurationWith("gid", std::nullopt);
  configuration.googleClientSecret = "gsecret";
  const auto configs = OAuthProviderTable::configs(configuration);
  ASSERT_EQ(configs.size(), 1u);
  // The values are matched to fields by position. Several neighbours are strings, so swapping two
  // fields in OAuthProviderConfig would still compile and show up here as a mismatch.
  const OAuthProviderConfig expected{"gmail",
                                     "https://accounts.google.com/o/oauth2/v2/auth",
                                     "https://oauth2.googleapis.com/token",
                                     "gid",
                                     "gsecret",
                                     "http://127.0.0.1/oauth2/callback",
                                     {"https://mail.google.com/", "openid", "email"},
                                     true,
                                     {{"access_type", "offline"}, {"prompt", "consent"}}};
  EXPECT_EQ(configs[0], expected);

  // The secret is optional for Google: without it the config is still listed, with nullopt passed
  // through and not an empty string.
  configuration.googleClientSecret.reset();
  EXPECT_EQ(OAuthProviderTable::configs(configuration)[0].clientSecret, std::nullopt);
}

TEST(OAuthProviderTable, MicrosoftOnly) {
  auto configuration = oauthConfigurationWith(std::nullopt, "mid");
  // A Google secret never reaches the Microsoft config.
  configuration.googleClientSecret = "gsecret";
  const auto configs = OAuthProviderTable::configs(configuration);
  ASSERT_EQ(configs.size(), 1u);
  const OAuthProviderConfig expected{
      "outlook",
      "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
      "https://login.microsoftonline.com/common/oauth2/v2.0/token",
      "mid",
      std::nullopt,
      "http://127.0.0.1/oauth2/callback",
      {"https://outlook.office.com/IMAP.AccessAsUser.All", "https://outlook.office.com/SMTP.Send",
       "offline_access", "openid", "email"},
      true,
      {{"prompt", "select_account"}}};
  EXPECT_EQ(configs[0], expected);
}

// Both IDs are set, so the list has two entries in a fixed order, and the two share one redirect
// URI.
TEST(OAuthProviderTable, BothProvidersGoogleFirstWithOneRedirectURI) {
  const auto configs = OAuthProviderTable::configs(oauthConfigurationWith("gid", "mid"));
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[0].providerKey, "gmail");
  EXPECT_EQ(configs[1].providerKey, "outlook");
  EXPECT_EQ(configs[0].redirectURI, configs[1].redirectURI);
}

// The tenant becomes one path segment of the Microsoft endpoints. An empty tenant falls back to
// "common", while a space, a slash, a question mark or ".." drops the provider, leaving one config
// where there would be two.
TEST(OAuthProviderTable, TenantAndOverrides) {
  const struct {
    std::string tenant;
    bool configured;
    std::string authorization;
  } cases[] = {
      {"contoso.example", true,
       "https://login.microsoftonline.com/contoso.example/oauth2/v2.0/authorize"},
      {"", true, "https://login.microsoftonline.com/common/oauth2/v2.0/authorize"},
      {"bad tenant", false, ""},
      {"a/b", false, ""},
      {"x?y", false, ""},
      {"..", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tenant);
    auto configuration = oauthConfigurationWith("gid", "mid");
    configuration.microsoftTenant = c.tenant;
    const auto configs = OAuthProviderTable::configs(configuration);
    // Google is unaffected by the tenant.
    ASSERT_EQ(configs.size(), c.configured ? 2u : 1u);
    EXPECT_EQ(configs[0].providerKey, "gmail");
    if (c.configured) {
      EXPECT_EQ(configs[1].authorizationEndpoint, c.authorization);
    }
  }

  // Overrides are used whole, but a tenant that cannot stand in a URL still drops Microsoft.
  auto configuration = oauthConfigurationWith(std::nullopt, "mid");
  configuration.microsoftAuthorizationEndpoint = "http://localhost:9/authorize";
  configuration.microsoftTokenEndpoint = "http://localhost:9/token";
  auto configs = OAuthProviderTable::configs(configuration);
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].authorizationEndpoint, "http://localhost:9/authorize");
  EXPECT_EQ(configs[0].tokenEndpoint, "http://localhost:9/token");
  // The overrides set above are still in place, so no endpoint needs the tenant any more, yet the
  // list becomes empty because Google has no ID here.
  configuration.microsoftTenant = "bad tenant";
  EXPECT_TRUE(OAuthProviderTable::configs(configuration).empty());

  // Endpoints are overridden one at a time: replacing the token endpoint leaves the authorization
  // endpoint at its default.
  auto google = oauthConfigurationWith("gid", std::nullopt);
  google.googleTokenEndpoint = "https://token.example/t";
  configs = OAuthProviderTable::configs(google);
  EXPECT_EQ(configs[0].tokenEndpoint, "https://token.example/t");
  EXPECT_EQ(configs[0].authorizationEndpoint, "https://accounts.google.com/o/oauth2/v2/auth");
}

TEST(StaticOAuthProviderRegistry, LooksUpExactKeysAndLaterConfigsWin) {
  const auto registry = OAuthProviderTable::registry(oauthConfigurationWith("gid", "mid"));
  EXPECT_EQ(registry.config("gmail")->clientID, "gid");
  EXPECT_EQ(registry.config("outlook")->clientID, "mid");
  // Keys are compared exactly, so a different case, an unknown name and the empty key all give
  // nullopt.
  for (const char* key : {"Gmail", "OUTLOOK", "yahoo", ""}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(registry.config(key), std::nullopt);
  }

  OAuthProviderConfig first;
  first.providerKey = "p";
  first.clientID = "one";
  OAuthProviderConfig second = first;
  second.clientID = "two";
  // Two configs with the key "p" collapse into one entry, and the lookup gives client ID "two"
  // from the later one.
  const StaticOAuthProviderRegistry duplicate({first, second});
  EXPECT_EQ(duplicate.byKey().size(), 1u);
  EXPECT_EQ(duplicate.config("p")->clientID, "two");
}

TEST(OAuthProviderTable, WithRedirectURIChangesOnlyTheRedirect) {
  const auto original = OAuthProviderTable::configs(oauthConfigurationWith("gid", std::nullopt))[0];
  auto changed = withRedirectURI(original, "http://127.0.0.1:5555/oauth2/callback");
  EXPECT_EQ(changed.redirectURI, "http://127.0.0.1:5555/oauth2/callback");
  // Putting the old redirect back makes the two configs equal again only if no other compared
  // field was touched.
  changed.redirectURI = original.redirectURI;
  EXPECT_EQ(changed, original);
}

} // namespace
} // namespace zarodido
