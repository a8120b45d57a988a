#pragma once

// The only provider factory: turns the stored AI settings into a ready provider client. It fills
// in default endpoints, reads the API key and the optional extra header lines from the credential
// store by reference, and refuses any setting that would send a key over plain HTTP to another
// machine, inject headers, or leave the provider half configured.

#include "AI/AISession.h"
#include "AI/AIStreamTransport.h"
#include "Contracts/AIProvider.h"
#include "Contracts/CredentialStore.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarodido {

/// An immutable value holding no cache: every makeProvider reads the key and the headers again,
/// so a changed setting or key counts from the next provider built. Safe from several threads at
/// once (the credential store is).
class DefaultAIProviderFactory final : public AIProviderFactory {
public:
  using Header = std::pair<std::string, std::string>;

  /// The root of the Anthropic API: https, its public host, no path.
  static const std::string& defaultAnthropicBaseURL();
  /// Plain HTTP to the loopback host, port 11434, path "/v1".
  static const std::string& defaultLocalBaseURL();
  /// The 13 lower-case header names extra headers may never set.
  static const std::vector<std::string_view>& reservedHeaders();

  /// The session every AI request uses (AISession::defaultOptions, the system log).
  static std::shared_ptr<const AISession> makeDefaultSession();

  /// now defaults to the system clock.
  DefaultAIProviderFactory(std::shared_ptr<CredentialStore> credentialStore,
                           std::shared_ptr<const AISession> session, AIClock now = nullptr);

  /// An AnthropicProvider or OpenAICompatibleProvider for settings, on this factory's session and
  /// clock; isEnabled is not looked at. Checks run in this order and the first failure throws
  /// MailError: an empty model (unsupportedCapability "ai: model"); a missing or unacceptable base
  /// URL or endpoint ("ai: baseURL"); a missing key (auth "api key missing"); unusable extra
  /// headers ("ai: extra headers"); a key that is empty or holds a control character (auth "api
  /// key invalid"); the credential store's errors (through MailError::wrapping). The local kind
  /// reads neither key nor headers.
  std::shared_ptr<AIProvider> makeProvider(const AISettings& settings) const override;

  /// Whether url may carry AI requests: a scheme, a non-empty host, no user name or password;
  /// https, or http when allowLoopbackHTTP and the host is a loopback host.
  static bool isValid(std::string_view url, bool allowLoopbackHTTP);
  /// "localhost", "::1" (brackets allowed, any case) or four decimal parts 0...255 beginning
  /// with exactly "127".
  static bool isLoopback(std::string_view host);
  /// One "Name: value" a line; blank lines and "#" comments allowed. Names are HTTP tokens, not
  /// reserved, not "proxy-*", not "authorization" when hasAPIKey, and not repeated (ignoring
  /// case); values are non-empty and safe. Any fault rejects the whole text with MailError
  /// unsupportedCapability "ai: extra headers". Empty text gives no headers.
  static std::vector<Header> parseExtraHeaders(std::string_view text, bool hasAPIKey);

private:
  std::optional<std::string> readKey(const std::optional<SecretKey>& reference) const;
  std::optional<std::string> readSecret(const SecretKey& reference) const;

  std::shared_ptr<CredentialStore> credentialStore_;
  std::shared_ptr<const AISession> session_;
  AIClock now_;
};

} // namespace zarodido
