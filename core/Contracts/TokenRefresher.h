#pragma once

#include "Contracts/MailError.h"
#include "Contracts/OAuthProviderConfig.h"
#include "Contracts/OAuthTokens.h"

#include <string>

namespace zarodido {

/// Trades a refresh token for new tokens at the configuration's token endpoint.
class TokenRefresher {
public:
  virtual ~TokenRefresher() = default;

  /// New tokens; their refreshToken is absent when the endpoint sent no new one (the caller keeps
  /// the old one). Blocks; wakes on cancellation of the current task (MailError cancelled).
  /// Throws MailError:
  /// - auth with needsReauth set when the endpoint's error is "invalid_grant", "invalid_client",
  ///   "unauthorized_client", "invalid_scope", "interaction_required", "consent_required" or
  ///   "login_required" (the user must sign in again);
  /// - auth with needsReauth clear on any other 401 or 403;
  /// - rateLimited, with the delay the endpoint asked for if any, on 429;
  /// - network or protocolViolation for server errors, malformed or oversized answers and
  ///   transport failures.
  virtual OAuthTokens refresh(const std::string& refreshToken,
                              const OAuthProviderConfig& config) = 0;
};

} // namespace zarodido
