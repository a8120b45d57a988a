#pragma once

// Finding an address's mail servers when the caller's own catalog lookup by domain found none.
// Three methods, in order, the first answer winning: the domain's MX hosts matched against the
// provider catalog; an autoconfig document fetched over HTTPS from the domain; DNS SRV records
// for IMAP and submission. The answer says whether its servers are known to belong to the
// address's provider (`verified`): an answer that is not verified names servers that someone
// other than the provider may run, and callers must not send the password there without the
// user's confirmation.

#include "Catalog/CatalogTransport.h"
#include "Catalog/ProviderCatalog.h"
#include "Contracts/ServerEndpoint.h"
#include "Platform/HTTP/HTTPClient.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

struct SRVRecord {
  uint16_t priority = 0;
  uint16_t weight = 0;
  uint16_t port = 0;
  /// The host as DNS gives it; may end in "." or be "." alone.
  std::string target;
  friend bool operator==(const SRVRecord&, const SRVRecord&) = default;
};

/// The DNS questions discovery asks. Each may throw; discovery treats a failure as no answer.
/// Implementations must allow concurrent calls.
class DNSResolver {
public:
  virtual ~DNSResolver() = default;
  /// The MX host names of domain, in the resolver's order.
  virtual std::vector<std::string> mx(const std::string& domain) const = 0;
  /// The records of a full SRV owner name ("_imaps._tcp." + domain).
  virtual std::vector<SRVRecord> srv(const std::string& name) const = 0;
  /// The name that name is an alias of. The default asks nothing and answers none, which turns
  /// off the alias step of the autoconfig phase.
  virtual std::optional<std::string> cname(const std::string& name) const;
};

struct ProviderDiscoveryResult {
  enum class Method { mx, autoconfig, srv };

  Method method = Method::mx;
  std::optional<std::string> providerKey;
  std::optional<std::string> regionID;
  std::optional<std::string> displayName;
  std::optional<ServerEndpoint> imap;
  std::optional<ServerEndpoint> smtp;
  /// The login name with its placeholders filled in.
  std::optional<std::string> username;
  /// The login name as the autoconfig document gave it.
  std::optional<std::string> usernameTemplate;
  /// The servers are known to belong to the address's provider.
  bool verified = false;

  friend bool operator==(const ProviderDiscoveryResult&, const ProviderDiscoveryResult&) = default;
};

/// "mx", "autoconfig", "srv".
std::string_view toString(ProviderDiscoveryResult::Method method);
template <>
std::optional<ProviderDiscoveryResult::Method>
fromString<ProviderDiscoveryResult::Method>(std::string_view text);
std::ostream& operator<<(std::ostream& out, const ProviderDiscoveryResult& result);

/// Immutable; any number of discoveries at once, from any thread.
class ProviderDiscovery {
public:
  /// Returns the catalog in force; called once per discovery, from any thread.
  using CatalogSource = std::function<ProviderCatalog()>;

  /// The most bytes of an autoconfig document that are read.
  static constexpr std::size_t maxAutoconfigBytes = 65'536;

  /// With the shared catalog store's current catalog.
  ProviderDiscovery(std::shared_ptr<const DNSResolver> dns,
                    std::shared_ptr<const CatalogTransport> http);
  ProviderDiscovery(CatalogSource catalog, std::shared_ptr<const DNSResolver> dns,
                    std::shared_ptr<const CatalogTransport> http);

  /// The first answer of the three methods, or none. Never throws: every failure inside ends as
  /// none. An address whose domain is not a host name gives none without any traffic. Checks the
  /// current task's cancellation after the catalog match, before each autoconfig request, before
  /// the CNAME query and after the autoconfig phase, and then gives none. Costs at most one MX
  /// query, three HTTPS fetches of at most maxAutoconfigBytes each, one CNAME query and four
  /// concurrent SRV queries, each within its own time limit.
  std::optional<ProviderDiscoveryResult> discover(const std::string& email) const;

  // ---- Host rules ----

  /// A host name (after lower-casing and stripping outer dots) whose last label has a letter,
  /// does not start with "0x" and is not a reserved name ("local", "localhost", "internal", ...).
  static bool isPublicMailHost(std::string_view host);
  /// The registrable part of a host by a short rule: the last two labels, or three after a
  /// listed second level ("co", "com", ...) under a two-letter country code.
  static std::string baseDomain(std::string_view host);
  /// True only when both servers are present and each host's base domain is the domain's or one
  /// of the MX hosts'.
  static bool serversBelong(const ProviderDiscoveryResult& result, const std::string& domain,
                            const std::vector<std::string>& mxHosts);
  /// The SRV record to use: port not 0, public target; lowest priority, then highest weight,
  /// then the first. Host lower-cased without outer dots.
  static std::optional<ServerEndpoint> pick(const std::vector<SRVRecord>& records,
                                            TransportSecurity security);

  // ---- Autoconfig documents ----

  /// The two document addresses, in order: "https://autoconfig.<domain>/mail/config-v1.1.xml"
  /// and "https://<domain>/.well-known/autoconfig/mail/config-v1.1.xml", each with
  /// "?emailaddress=" and the trimmed, percent-encoded address. Addresses that are no URL are
  /// left out.
  static std::vector<std::string> autoconfigURLs(const std::string& domain,
                                                 const std::string& email);
  /// The first document address with its host replaced by a CNAME target; none for a target
  /// that is no host name or is "autoconfig." + domain itself.
  static std::optional<std::string> aliasURL(const std::string& target, const std::string& email,
                                             const std::string& domain);
  /// The result a document describes (method autoconfig, not verified, username unexpanded), or
  /// none for malformed or hostile XML, more than maxAutoconfigBytes, or no usable IMAP and SMTP
  /// server (public host, port 1...65535, SSL/TLS or STARTTLS; never an unencrypted server).
  static std::optional<ProviderDiscoveryResult> parseAutoconfig(std::string_view document,
                                                                const std::string& domain);
  /// template with "%EMAILADDRESS%", "%EMAILLOCALPART%" and "%EMAILDOMAIN%" filled in from the
  /// trimmed address (in that order, literally, case-sensitively).
  static std::string expand(const std::string& templateText, const std::string& email);
  /// The request of one autoconfig fetch: GET, "Accept: application/xml, text/xml", 8 s.
  static http::Request autoconfigRequest(const std::string& url);

private:
  std::optional<ProviderDiscoveryResult> srv(const std::string& domain,
                                             const std::vector<std::string>& mxHosts) const;
  std::optional<ProviderDiscoveryResult> autoconfig(const std::string& domain,
                                                    const std::string& email,
                                                    const std::vector<std::string>& mxHosts) const;
  std::optional<ProviderDiscoveryResult> fetchAutoconfig(const std::string& url,
                                                         const std::string& domain) const;

  CatalogSource catalog_;
  std::shared_ptr<const DNSResolver> dns_;
  std::shared_ptr<const CatalogTransport> http_;
};

} // namespace zarodido
