#pragma once

// Which OAuth clients the system signs in with. Nothing of it is built in: the client identifiers,
// the optional Google client secret, the Microsoft tenant and endpoint overrides come from the
// OAuth client list that ships with the app ("OAuthClients.plist", an XML property list).

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarodido {

struct OAuthClientConfiguration {
  /// The keys of the OAuth client list. Every value is read as a string; other types count as
  /// absent.
  struct PlistKey {
    static constexpr std::string_view googleClientID = "GoogleClientID";
    static constexpr std::string_view googleClientSecret = "GoogleClientSecret";
    static constexpr std::string_view microsoftClientID = "MicrosoftClientID";
    static constexpr std::string_view microsoftTenant = "MicrosoftTenant";
    static constexpr std::string_view googleAuthorizationEndpoint = "GoogleAuthorizationEndpoint";
    static constexpr std::string_view googleTokenEndpoint = "GoogleTokenEndpoint";
    static constexpr std::string_view microsoftAuthorizationEndpoint =
        "MicrosoftAuthorizationEndpoint";
    static constexpr std::string_view microsoftTokenEndpoint = "MicrosoftTokenEndpoint";
  };

  /// The path of the loopback redirect URI, which is also the path the loopback receiver accepts.
  static constexpr std::string_view standardRedirectPath = "/oauth2/callback";

  /// Without it there is no Google configuration.
  std::optional<std::string> googleClientID;
  /// Handed to the Google configuration as it is. A secret: never printed.
  std::optional<std::string> googleClientSecret;
  /// Without it there is no Microsoft configuration.
  std::optional<std::string> microsoftClientID;
  /// Tenant path segment of the Microsoft endpoints.
  std::string microsoftTenant;
  std::string redirectPath;
  /// Endpoint overrides (absolute URL texts), each checked by isSecureOAuthEndpoint when read.
  std::optional<std::string> googleAuthorizationEndpoint;
  std::optional<std::string> googleTokenEndpoint;
  std::optional<std::string> microsoftAuthorizationEndpoint;
  std::optional<std::string> microsoftTokenEndpoint;

  /// No client identifiers, no secret, tenant "common", the standard redirect path, no overrides:
  /// what the app uses when it has no client list or cannot read it. Configures no provider.
  static OAuthClientConfiguration empty();

  /// Reads an OAuth client list. Values are trimmed of white space and line breaks; an empty
  /// result, a missing key or a non-string value is absent; the tenant falls back to "common";
  /// the redirect path is always the standard one (it is not read). Throws:
  /// - PropertyListError (unchanged) for bytes that are not a property list;
  /// - MailError protocolViolation / malformedResponse "OAuth client config is not a dictionary"
  ///   when the top level is no dictionary;
  /// - MailError protocolViolation / malformedResponse "<key> must be https or loopback http" for
  ///   the first endpoint override (in the order of PlistKey) that does not parse or is not
  ///   acceptable.
  static OAuthClientConfiguration load(std::span<const uint8_t> plistData);
  /// Reads the whole file and passes it to load(plistData). A file that cannot be read throws
  /// std::filesystem::filesystem_error.
  static OAuthClientConfiguration load(const std::filesystem::path& contentsOf);

  /// True when both client identifiers are absent or empty; nothing else counts.
  bool isEmpty() const;

  friend bool operator==(const OAuthClientConfiguration&,
                         const OAuthClientConfiguration&) = default;
};

/// GoogleTest printer that shows every field but the client secret.
void PrintTo(const OAuthClientConfiguration& configuration, std::ostream* out);

} // namespace zarodido
