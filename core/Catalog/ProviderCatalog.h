#pragma once

// The provider catalog: the system's knowledge of named mail providers (their address domains, MX
// hosts, IMAP and SMTP servers, sign-in methods and what the user must be told), read from one
// JSON document. The records are plain values; nothing changes a catalog after it is decoded.
//
// JSON form: every record is an object keyed by its field names (case-sensitive). A required
// field must be present and not null; an optional one may be missing or null (both absent) and is
// left out when written. Unknown keys are ignored at every level. Integers are JSON numbers with
// an integral value in the signed 64-bit range. Reading never changes a text.

#include "Support/JSON/JSON.h"

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarodido {

/// An IMAP or SMTP server of a provider or region.
struct CatalogServer {
  /// Host name, or the IPv4 loopback address for a server on the user's computer; may be empty
  /// for the hand-configured provider and for unsupported providers.
  std::string host;
  /// TCP port; kept as read, the validator checks 1...65535.
  int64_t port = 0;
  /// "SSL/TLS" or "STARTTLS" in a valid catalog.
  std::string security;

  /// host, port in decimal, security: the three-text form of the onboarding definitions.
  std::vector<std::string> triple() const;

  friend bool operator==(const CatalogServer&, const CatalogServer&) = default;
};

struct CatalogLink {
  std::string label;
  std::string url;

  friend bool operator==(const CatalogLink&, const CatalogLink&) = default;
};

/// One sign-in method a provider offers.
struct CatalogAuthMethod {
  /// "oauth", "app" or "password" in a valid catalog.
  std::string kind;
  /// Instructions shown to the user in order; may contain the placeholder "{app}".
  std::optional<std::vector<std::string>> steps;
  std::optional<CatalogLink> link;
  /// What the provider calls the password the user types.
  std::optional<std::string> passwordName;
  /// Length of the password the provider generates; 0 means not fixed.
  std::optional<int64_t> passwordLength;

  friend bool operator==(const CatalogAuthMethod&, const CatalogAuthMethod&) = default;
};

/// What to tell the user when IMAP must be switched on at the provider first.
struct CatalogEnableImap {
  std::string text;
  std::optional<CatalogLink> link;

  friend bool operator==(const CatalogEnableImap&, const CatalogEnableImap&) = default;
};

/// A regional or business variant of a provider with its own domains, MX patterns and servers.
struct CatalogRegion {
  std::string id;
  std::string name;
  /// Absent means none.
  std::optional<std::vector<std::string>> domains;
  std::optional<std::vector<std::string>> mx;
  CatalogServer imap;
  CatalogServer smtp;

  friend bool operator==(const CatalogRegion&, const CatalogRegion&) = default;
};

/// Facts about a provider's servers. Validated and carried; nothing acts on them.
struct CatalogQuirks {
  std::optional<bool> idle;
  std::optional<int64_t> maxConnections;
  std::optional<int64_t> sendLimitPerDay;
  /// From a folder role ("sent", "drafts", ...) to the provider's folder name in that role.
  std::optional<std::map<std::string, std::string>> folders;
  std::optional<bool> selfSignedLocal;
  std::optional<std::vector<std::string>> notes;

  friend bool operator==(const CatalogQuirks&, const CatalogQuirks&) = default;
};

/// One provider of the catalog.
struct CatalogProvider {
  std::string key;
  std::string name;
  std::string mono;
  /// The preferred sign-in kind, one of the kinds of CatalogAuthMethod.
  std::string auth;
  std::vector<CatalogAuthMethod> authMethods;
  /// True: offered in the provider pickers. Absent and false both keep it out, but differ.
  std::optional<bool> listed;
  std::vector<std::string> domains;
  /// MX host patterns: a host name, or "*." and a host name for every host strictly below it.
  std::optional<std::vector<std::string>> mx;
  std::optional<std::string> mxName;
  std::optional<std::vector<std::string>> authservIds;
  CatalogServer imap;
  CatalogServer smtp;
  /// "email", "localPart" or "custom".
  std::optional<std::string> username;
  std::optional<std::vector<CatalogRegion>> regions;
  std::optional<CatalogEnableImap> enableImap;
  /// Why the app cannot be used with this provider; may contain "{app}".
  std::optional<std::string> unsupported;
  std::optional<CatalogQuirks> quirks;
  /// "https" addresses of the provider's documentation of these settings.
  std::vector<std::string> sources;

  /// The first method whose kind equals kind exactly; absent when none does.
  std::optional<CatalogAuthMethod> method(std::string_view kind) const;

  /// True when host (lower-cased, then trimmed of spaces and dots at both ends) equals the
  /// lower-cased IMAP host of the provider or of one of its regions. SMTP hosts never count.
  bool servesIMAP(std::string_view host) const;

  friend bool operator==(const CatalogProvider&, const CatalogProvider&) = default;
};

/// A provider found by a lookup, and the region through which it matched (absent when it matched
/// through the provider's own list). Both are copies of the catalog's records.
struct CatalogMatch {
  CatalogProvider provider;
  std::optional<CatalogRegion> region;

  friend bool operator==(const CatalogMatch&, const CatalogMatch&) = default;
};

/// Why a catalog document was refused: not a catalog of this format (`malformed`, with the
/// reader's description of the first failure), another schema version (`unsupportedSchema`, with
/// the number the document declares), or a catalog that breaks the validator's rules (`invalid`,
/// with the validator's whole list in its order). what() is description().
class ProviderCatalogDecodeError : public std::exception {
public:
  enum class Kind { malformed, unsupportedSchema, invalid };

  static ProviderCatalogDecodeError malformed(std::string description);
  static ProviderCatalogDecodeError unsupportedSchema(int64_t schemaVersion);
  static ProviderCatalogDecodeError invalid(std::vector<std::string> problems);

  Kind kind() const;
  /// The payload of `malformed`; empty for the other cases.
  const std::string& malformedDescription() const;
  /// The payload of `unsupportedSchema`; 0 for the other cases.
  int64_t unsupportedSchemaVersion() const;
  /// The payload of `invalid`; empty for the other cases.
  const std::vector<std::string>& problems() const;

  /// "malformed: <text>", "unsupportedSchema: <number>" or "invalid: <problem>; <problem>...".
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const ProviderCatalogDecodeError& a, const ProviderCatalogDecodeError& b) {
    return a.payload_ == b.payload_;
  }

private:
  using Payload = std::variant<std::string, int64_t, std::vector<std::string>>;
  explicit ProviderCatalogDecodeError(Payload payload);

  Payload payload_;
  std::string description_;
};

std::ostream& operator<<(std::ostream& out, const ProviderCatalogDecodeError& error);

/// The catalog document.
struct ProviderCatalog {
  using DecodeError = ProviderCatalogDecodeError;

  /// The one schema version this format reads.
  static constexpr int64_t supportedSchemaVersion = 1;

  int64_t schemaVersion = 0;
  /// Edition of the content; a store replaces a catalog only by a greater one.
  int64_t version = 0;
  /// ISO 8601 UTC issue time, kept as text; nothing parses it.
  std::string issuedAt;
  /// In catalog order: lookups take the first match, pickers show listed providers in this order.
  std::vector<CatalogProvider> providers;

  /// The one way in for a catalog document. Throws DecodeError: `unsupportedSchema` when the
  /// bytes are a JSON object whose "schemaVersion" is an integral number other than 1 (whatever
  /// the rest of its shape); `malformed` when the document does not read as this format;
  /// `invalid` when it reads but CatalogValidator reports problems. Returns the catalog as read.
  static ProviderCatalog decode(std::string_view bytes);

  /// The first provider whose key equals key exactly (no case folding, no trimming).
  std::optional<CatalogProvider> provider(std::string_view key) const;

  /// The provider serving an address domain: the argument is lower-cased only (a trailing dot or
  /// a space makes it match nothing) and compared whole with each provider's region domains, then
  /// its own domains, in catalog order. Subdomains never match.
  std::optional<CatalogMatch> matchDomain(std::string_view domain) const;

  /// The provider whose MX patterns cover one of mxHosts. Each host is lower-cased and stripped of
  /// dots at both ends. Providers are tried in catalog order; within one, every region (hosts
  /// outer, patterns inner) before the provider's own patterns. An empty list matches nothing.
  std::optional<CatalogMatch> matchMXHosts(const std::vector<std::string>& mxHosts) const;

  /// The providers whose `listed` is true, in catalog order; may be empty.
  std::vector<CatalogProvider> listed() const;

  friend bool operator==(const ProviderCatalog&, const ProviderCatalog&) = default;
};

// JSON: see the top of this file. Reading throws json::DecodeError naming the path of the first
// failure; writing leaves absent optionals out and writes empty lists as empty arrays.
void to_json(json::Value& value, const CatalogServer& server);
void from_json(const json::Value& value, CatalogServer& server);
void to_json(json::Value& value, const CatalogLink& link);
void from_json(const json::Value& value, CatalogLink& link);
void to_json(json::Value& value, const CatalogAuthMethod& method);
void from_json(const json::Value& value, CatalogAuthMethod& method);
void to_json(json::Value& value, const CatalogEnableImap& enableImap);
void from_json(const json::Value& value, CatalogEnableImap& enableImap);
void to_json(json::Value& value, const CatalogRegion& region);
void from_json(const json::Value& value, CatalogRegion& region);
void to_json(json::Value& value, const CatalogQuirks& quirks);
void from_json(const json::Value& value, CatalogQuirks& quirks);
void to_json(json::Value& value, const CatalogProvider& provider);
void from_json(const json::Value& value, CatalogProvider& provider);
void to_json(json::Value& value, const ProviderCatalog& catalog);
void from_json(const json::Value& value, ProviderCatalog& catalog);

} // namespace zarodido
