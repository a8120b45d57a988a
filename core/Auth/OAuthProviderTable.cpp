/*
 * Turns the app's OAuth client settings into complete provider configurations and makes them
 * available by key. A provider takes part only when its client identifier is set; its endpoints
 * come from an override or from the defaults here, while scopes and extra parameters are fixed.
 * The registry is then filled from that list and answers lookups with copies, so callers can adapt
 * a configuration without changing the stored one.
 */
#include "Auth/OAuthProviderTable.h"

#include "Auth/OAuthEndpoint.h"

namespace zarodido {
namespace {

// The providers' published OAuth 2.0 endpoints; the client list may override each one.
constexpr std::string_view googleDefaultAuthorizationEndpoint =
    "https://accounts.google.com/o/oauth2/v2/auth";
constexpr std::string_view googleDefaultTokenEndpoint = "https://oauth2.googleapis.com/token";
constexpr std::string_view microsoftIdentityHost = "https://login.microsoftonline.com";

// The tenant is one path segment: a text that would end the path or the authority, or that does
// not parse inside a URL, cannot stand there.
bool oauthTenantFitsURL(const std::string& tenant) {
  // "/", "?" and "#" would end the segment, and "@" could be read as the end of user information.
  // "." and ".." are refused by name because URL resolution treats them as steps in the path:
  // "/../oauth2" would lose its tenant segment.
  return tenant.find_first_of("/?#@") == std::string::npos && tenant != "." && tenant != "..";
}

} // namespace

StaticOAuthProviderRegistry::StaticOAuthProviderRegistry(
    const std::vector<OAuthProviderConfig>& configs) {
  for (const auto& config : configs)
    byKey_.insert_or_assign(config.providerKey, config);
}

std::optional<OAuthProviderConfig>
StaticOAuthProviderRegistry::config(const std::string& providerKey) const noexcept {
  const auto found = byKey_.find(providerKey);
  if (found == byKey_.end())
    return std::nullopt;
  return found->second;
}

const std::vector<std::string>& OAuthProviderTable::googleScopes() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<std::string> scopes{"https://mail.google.com/", "openid", "email"};
  return scopes;
}

const std::vector<std::string>& OAuthProviderTable::microsoftScopes() {
  static const std::vector<std::string> scopes{"https://outlook.office.com/IMAP.AccessAsUser.All",
                                               "https://outlook.office.com/SMTP.Send",
                                               "offline_access", "openid", "email"};
  return scopes;
}

std::vector<OAuthProviderConfig>
OAuthProviderTable::configs(const OAuthClientConfiguration& configuration) {
  std::vector<OAuthProviderConfig> result;
  const std::string redirectURI = "http://127.0.0.1" + configuration.redirectPath;

  if (configuration.googleClientID && !configuration.googleClientID->empty()) {
    OAuthProviderConfig google;
    google.providerKey = std::string(googleKey);
    // An override replaces the whole endpoint and is not parsed here.
    google.authorizationEndpoint = configuration.googleAuthorizationEndpoint.value_or(
        std::string(googleDefaultAuthorizationEndpoint));
    google.tokenEndpoint =
        configuration.googleTokenEndpoint.value_or(std::string(googleDefaultTokenEndpoint));
    google.clientID = *configuration.googleClientID;
    google.clientSecret = configuration.googleClientSecret;
    google.redirectURI = redirectURI;
    google.scopes = googleScopes();
    google.usesPKCE = true;
    // Google issues a refresh token only for offline access, and asking for consent again makes it
    // issue one also to a user who has already agreed.
    google.extraAuthorizationParameters = {{"access_type", "offline"}, {"prompt", "consent"}};
    result.push_back(std::move(google));
  }

  if (configuration.microsoftClientID && !configuration.microsoftClientID->empty()) {
    const std::string tenant =
        configuration.microsoftTenant.empty() ? "common" : configuration.microsoftTenant;
    const std::string base = std::string(microsoftIdentityHost) + "/" + tenant + "/oauth2/v2.0";
    const std::string defaultAuthorization = base + "/authorize";
    const std::string defaultToken = base + "/token";
    // The tenant is checked even when both endpoints are overridden. Returning here leaves out
    // Microsoft alone; a Google entry already in the result is kept.
    if (!oauthTenantFitsURL(tenant) || !parseOAuthURL(defaultAuthorization) ||
        !parseOAuthURL(defaultToken))
      return result;
    OAuthProviderConfig microsoft;
    microsoft.providerKey = std::string(microsoftKey);
    microsoft.authorizationEndpoint =
        configuration.microsoftAuthorizationEndpoint.value_or(defaultAuthorization);
    microsoft.tokenEndpoint = configuration.microsoftTokenEndpoint.value_or(defaultToken);
    microsoft.clientID = *configuration.microsoftClientID;
    // No secret is set for this client; the sign-in relies on PKCE, and the refresh token is
    // requested through the "offline_access" scope instead of a parameter.
    microsoft.clientSecret = std::nullopt;
    microsoft.redirectURI = redirectURI;
    microsoft.scopes = microsoftScopes();
    microsoft.usesPKCE = true;
    microsoft.extraAuthorizationParameters = {{"prompt", "select_account"}};
    result.push_back(std::move(microsoft));
  }
  return result;
}

StaticOAuthProviderRegistry
OAuthProviderTable::registry(const OAuthClientConfiguration& configuration) {
  return StaticOAuthProviderRegistry(configs(configuration));
}

// Works on its own copy of the configuration, so a registry entry passed in keeps its redirect
// URI.
OAuthProviderConfig withRedirectURI(OAuthProviderConfig config, std::string redirectURI) {
  config.redirectURI = std::move(redirectURI);
  return config;
}

} // namespace zarodido
