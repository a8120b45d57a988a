#pragma once

// The two OAuth providers the system signs in to, and the registry that the sign-in, token
// refresh and account setup look provider settings up in. No network traffic here.

#include "Auth/OAuthClientConfiguration.h"
#include "Contracts/OAuthProviderConfig.h"
#include "Contracts/OAuthProviderRegistry.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// A fixed set of provider configurations, keyed by provider key. Immutable once built; safe to
/// share between threads.
class StaticOAuthProviderRegistry final : public OAuthProviderRegistry {
public:
  /// Keys the configurations by providerKey in list order; a later one with the same key replaces
  /// an earlier one.
  explicit StaticOAuthProviderRegistry(const std::vector<OAuthProviderConfig>& configs);

  /// The configuration stored under exactly that key (case-sensitive), or none.
  std::optional<OAuthProviderConfig> config(const std::string& providerKey) const noexcept override;

  const std::map<std::string, OAuthProviderConfig>& byKey() const { return byKey_; }

private:
  std::map<std::string, OAuthProviderConfig> byKey_;
};

/// Fills in each provider's endpoints, scopes and extra authorization parameters.
struct OAuthProviderTable {
  OAuthProviderTable() = delete;

  static constexpr std::string_view googleKey = "gmail";
  static constexpr std::string_view microsoftKey = "outlook";

  /// Full mail access, "openid", "email".
  static const std::vector<std::string>& googleScopes();
  /// IMAP access, SMTP submission, "offline_access", "openid", "email".
  static const std::vector<std::string>& microsoftScopes();

  /// Google first when its client identifier is present and non-empty, then Microsoft likewise.
  /// Both share the redirect URI "http://127.0.0.1" + redirectPath (no port). Microsoft is left out
  /// when its tenant (blank means "common") cannot stand as one URL path segment. Overrides are
  /// used whole. Never throws.
  static std::vector<OAuthProviderConfig> configs(const OAuthClientConfiguration& configuration);
  /// A registry over configs(configuration).
  static StaticOAuthProviderRegistry registry(const OAuthClientConfiguration& configuration);
};

/// A copy of config whose redirectURI is redirectURI, every other field unchanged.
OAuthProviderConfig withRedirectURI(OAuthProviderConfig config, std::string redirectURI);

} // namespace zarodido
