#pragma once

#include "Support/JSON/JSON.h"

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// The OAuth client settings for one provider. The values come from the app's bundled OAuth client
/// list through the registry; the JSON form exists but nothing stores or sends it.
struct OAuthProviderConfig {
  /// The key naming the configuration ("gmail", "outlook", ...).
  std::string providerKey;
  /// Absolute URL text: where the user's browser is sent to sign in.
  std::string authorizationEndpoint;
  /// Absolute URL text: where codes and refresh tokens are exchanged for tokens.
  std::string tokenEndpoint;
  std::string clientID;
  /// Sent to the token endpoint only when present and not empty. A secret: never printed.
  std::optional<std::string> clientSecret;
  /// The registered redirect URI (loopback HTTP address, HTTPS URL or custom scheme).
  std::string redirectURI;
  /// Requested scopes, in order.
  std::vector<std::string> scopes;
  /// Whether the authorization request carries a PKCE challenge and the exchange a verifier.
  bool usesPKCE = false;
  /// Further query parameters added to the authorization URL.
  std::map<std::string, std::string> extraAuthorizationParameters;

  friend bool operator==(const OAuthProviderConfig&, const OAuthProviderConfig&) = default;
};

/// An object keyed by the field names; "clientSecret" left out when absent. Decoding fails with
/// json::DecodeError on a missing or mistyped required key, or an empty endpoint (no URL).
void to_json(json::Value& value, const OAuthProviderConfig& config);
void from_json(const json::Value& value, OAuthProviderConfig& config);

/// GoogleTest printer that shows every field but the client secret.
void PrintTo(const OAuthProviderConfig& config, std::ostream* out);

} // namespace zarodido
