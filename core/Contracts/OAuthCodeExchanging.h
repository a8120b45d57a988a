#pragma once

#include "Contracts/MailError.h"
#include "Contracts/OAuthProviderConfig.h"
#include "Contracts/OAuthTokens.h"

#include <optional>
#include <string>

namespace zarodido {

/// The authorization-code half of OAuth 2.0 with PKCE. Everything but exchangeCode is synchronous
/// and stateless. Every failure is a MailError.
///
/// The caller makes a PKCE pair and a state, builds the URL with the challenge (none when the
/// configuration does not use PKCE) and the state, waits for the redirect that carries the same
/// state, then exchanges the code with the verifier.
class OAuthCodeExchanging {
public:
  virtual ~OAuthCodeExchanging() = default;

  /// A fresh verifier and challenge. Throws MailError when the secure random source fails.
  virtual PKCEPair makePKCE() const = 0;

  /// A fresh unguessable state value (43 base64url characters from 32 random bytes). Throws
  /// MailError when the secure random source fails.
  virtual std::string makeState() const = 0;

  /// The URL to open in the browser: the authorization endpoint with response_type=code,
  /// client_id, redirect_uri, scope (scopes joined by single spaces), state, then with PKCE
  /// code_challenge and code_challenge_method=S256, then login_hint when given, then the extra
  /// parameters. Throws MailError when the endpoint is not HTTPS, the redirect URI is not
  /// acceptable, usesPKCE is set without a challenge, or no URL can be formed.
  virtual std::string authorizationURL(const OAuthProviderConfig& config, const std::string& state,
                                       const std::optional<std::string>& pkceChallenge,
                                       const std::optional<std::string>& loginHint) const = 0;

  /// Exchanges the code from the redirect for tokens; blocks on the token endpoint and wakes on
  /// cancellation of the current task. Throws MailError when PKCE is on and no verifier is given,
  /// and with the endpoint's failures as TokenRefresher::refresh describes them.
  virtual OAuthTokens exchangeCode(const std::string& code,
                                   const std::optional<std::string>& pkceVerifier,
                                   const OAuthProviderConfig& config) = 0;
};

} // namespace zarodido
