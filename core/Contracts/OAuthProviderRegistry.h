#pragma once

#include "Contracts/MailError.h"
#include "Contracts/OAuthProviderConfig.h"

#include <optional>
#include <string>

namespace zarodido {

/// Looks up the OAuth client configuration of a provider. Holds no mutable state.
class OAuthProviderRegistry {
public:
  virtual ~OAuthProviderRegistry() = default;

  /// The configuration for providerKey, or nothing when the system cannot sign in with OAuth there
  /// (an unknown key, or no client configured for it). Never throws.
  virtual std::optional<OAuthProviderConfig>
  config(const std::string& providerKey) const noexcept = 0;
};

} // namespace zarodido
