#pragma once

// The OAuth 2.0 client: the authorization-code grant with PKCE (S256) and the refresh-token grant.
// It makes the PKCE verifier and the state, builds the URL the browser opens, and talks to the
// provider's token endpoint (https, or plain http to a loopback host only) and to nothing else.
// It holds no state between requests and never logs a token, code, verifier or secret.

#include "Contracts/OAuthCodeExchanging.h"
#include "Contracts/OAuthProviderConfig.h"
#include "Contracts/OAuthTokens.h"
#include "Contracts/TokenRefresher.h"
#include "Platform/Crypto/CryptoBytes.h"
#include "Platform/HTTP/HTTPClient.h"
#include "Support/Time/Date.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace zarodido {

class OAuthClient final : public OAuthCodeExchanging, public TokenRefresher {
public:
  /// Largest token-response body accepted; one byte more fails the request.
  static constexpr std::size_t maxResponseBytes = 262144;
  /// Access-token lifetime assumed when the response gives none that can be used.
  static constexpr double defaultLifetime = 3600;
  /// A token request fails when no data moves for this long.
  static constexpr double tokenRequestIdleTimeout = 30;

  /// Scopes the granted-scope check ignores: "openid", "email", "profile", "offline_access".
  static const std::set<std::string>& identityScopes();
  /// Token-endpoint error codes after which the user must sign in again (exact, case-sensitive).
  static const std::set<std::string>& reauthErrors();

  /// The HTTP client options token requests use: the 30 s idle limit, and plain http allowed to
  /// loopback hosts (which isSecureEndpoint admits).
  static http::ClientOptions defaultSessionOptions();

  /// `session` carries the token requests (a default one over defaultSessionOptions() when null);
  /// `now` gives the current date for token expiry and Retry-After dates and must be callable
  /// from any thread (the system clock when empty).
  explicit OAuthClient(std::shared_ptr<const http::Client> session = nullptr,
                       std::function<Date()> now = {});

  PKCEPair makePKCE() const override;
  std::string makeState() const override;

  /// Checks, in this order, with MailError protocolViolation invalidInput on the first failure:
  /// "PKCE challenge required" (usesPKCE without a non-empty challenge), "authorization endpoint
  /// must use https", "redirect URI must be loopback http, https or a custom scheme", "bad
  /// authorization endpoint", "cannot form authorization URL". The endpoint's own query items
  /// come first; extra parameters never replace a standard one.
  std::string authorizationURL(const OAuthProviderConfig& config, const std::string& state,
                               const std::optional<std::string>& pkceChallenge,
                               const std::optional<std::string>& loginHint) const override;

  /// Throws "PKCE verifier required" (protocolViolation invalidInput) when usesPKCE is set and no
  /// non-empty verifier is given, otherwise as the token request fails (see refresh).
  OAuthTokens exchangeCode(const std::string& code, const std::optional<std::string>& pkceVerifier,
                           const OAuthProviderConfig& config) override;

  /// One POST to the token endpoint; never retried, no scope sent. Throws MailError:
  /// - protocolViolation invalidInput "token endpoint must use https" before any traffic;
  /// - auth (needsReauth) "token endpoint rejected grant (<code>)" for an "error" in
  ///   reauthErrors, whatever the status;
  /// - rateLimited on 429 (with retryAfter of the Retry-After header, if it reads);
  /// - network other on 5xx; protocolViolation commandRejected on 400, other 4xx and a non-re-
  ///   sign-in "error"; auth (no reauth) on 401/403; protocolViolation unexpectedResponse on any
  ///   other non-2xx (a 3xx is never followed); all with detail "token endpoint HTTP <status>";
  /// - protocolViolation responseTooLarge "token response too large" past maxResponseBytes;
  /// - protocolViolation malformedResponse "non-HTTP token response" or "token response lacks
  ///   access_token";
  /// - auth (needsReauth) "mail permission not granted: ..." (requireGrantedScopes);
  /// - transport failures and cancellation as MailError::wrapping gives them.
  OAuthTokens refresh(const std::string& refreshToken, const OAuthProviderConfig& config) override;

  /// The S256 challenge: SHA-256 of the verifier's UTF-8 bytes in base64url (43 characters).
  static std::string challenge(const std::string& verifier);
  /// A scheme, a non-empty host, no user part; "https", or "http" to localhost, 127.0.0.1, ::1.
  static bool isSecureEndpoint(const std::string& url);
  /// Parses with a scheme; "http" only as isSecureEndpoint allows; "javascript", "data" and
  /// "file" refused; every other scheme (https, custom app schemes) accepted.
  static bool isAcceptableRedirect(const std::string& redirectURI);
  /// Seconds to wait from a Retry-After header: a finite decimal number, or an HTTP date (RFC
  /// 1123, RFC 850 or asctime form, GMT) minus now. None for no header, blank text or text that
  /// reads as neither; a negative result is 0; no upper cap.
  static std::optional<double> retryAfter(const std::optional<std::string>& header, Date now);
  /// Passes when granted is absent or blank (a provider that reports no scopes is trusted).
  /// Otherwise every configured scope outside identityScopes must be granted (case-insensitive;
  /// a granted scope may also match by the requested scope's last "/"-piece). Throws auth
  /// (needsReauth) "mail permission not granted: <pieces>" naming the missing ones.
  static void requireGrantedScopes(const std::optional<std::string>& granted,
                                   const OAuthProviderConfig& config);
  /// count bytes from the secure random source. Throws MailError protocolViolation invalidInput
  /// "secure random source unavailable" when it fails.
  static crypto::Bytes randomBytes(std::size_t count);

private:
  OAuthTokens postToken(const std::string& body, const OAuthProviderConfig& config) const;

  std::shared_ptr<const http::Client> session_;
  std::function<Date()> now_;
};

} // namespace zarodido
