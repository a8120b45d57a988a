#pragma once

#include "Support/Time/Date.h"

#include <iosfwd>
#include <optional>
#include <string>

namespace zarodido {

/// A PKCE code verifier and its challenge, made together and used once. The system's exchanger
/// makes the verifier from 32 secure random bytes as base64url without padding (43 characters) and
/// the challenge as the same encoding of the SHA-256 digest of the verifier ("S256").
struct PKCEPair {
  /// Kept by the caller until the code exchange, and sent there.
  std::string verifier;
  /// Sent with the authorization request.
  std::string challenge;

  friend bool operator==(const PKCEPair&, const PKCEPair&) = default;
};

/// What a token endpoint granted. It has no stored form of its own: sign-in and refresh turn it
/// into the OAuth case of Credentials, which keeps the access token, the refresh token and the
/// expiry only. Printing it never shows a token (see description()).
struct OAuthTokens {
  /// The bearer access token; never empty when produced by the system's exchanger.
  std::string accessToken;
  /// Present when the endpoint sent a non-empty refresh token; absent means "keep the old one".
  std::optional<std::string> refreshToken;
  /// When the access token stops being valid.
  Date expiresAt;
  /// The granted scopes as the endpoint wrote them (space-separated).
  std::optional<std::string> scope;
  /// The OpenID Connect ID token, when the endpoint sent a non-empty one.
  std::optional<std::string> idToken;

  /// Exactly "OAuthTokens(expiresAt: <yyyy-MM-dd HH:mm:ss +0000>, <redacted>)", the expiry in UTC
  /// with its fraction dropped. Never contains any of the three tokens.
  std::string description() const;

  friend bool operator==(const OAuthTokens&, const OAuthTokens&) = default;
};

/// Writes description(): tokens never reach a stream.
std::ostream& operator<<(std::ostream& out, const OAuthTokens& tokens);
/// GoogleTest printers: a failing assertion shows no token or verifier.
void PrintTo(const OAuthTokens& tokens, std::ostream* out);
void PrintTo(const PKCEPair& pair, std::ostream* out);

} // namespace zarodido
