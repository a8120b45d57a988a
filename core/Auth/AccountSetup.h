#pragma once

// Account setup resolution: for an address the user is about to add, how the account signs in
// and which IMAP and SMTP servers it uses. Sources, in order: the provider catalog, server
// discovery, and probing the conventional host names of the address's domain.

#include "Contracts/ConnectionFactory.h"
#include "Contracts/ConnectionTimeouts.h"
#include "Contracts/OAuthProviderRegistry.h"
#include "Contracts/ProtocolLimits.h"
#include "Contracts/ProviderDef.h"
#include "Contracts/ServerEndpoint.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarodido {

/// Where resolved servers came from.
enum class ServerSettingsSource { catalog, probed, discovered };
/// "catalog", "probed", "discovered".
std::string_view toString(ServerSettingsSource source);

struct ResolvedServers {
  /// The catalog provider key, or "custom" for a provider outside the catalog.
  std::string providerKey;
  std::string providerName;
  /// The login name to use.
  std::string username;
  ServerEndpoint imap;
  ServerEndpoint smtp;
  ServerSettingsSource source = ServerSettingsSource::catalog;

  friend bool operator==(const ResolvedServers&, const ResolvedServers&) = default;
};

struct AppPasswordGuidance {
  /// The provider key whose catalog entry carries the app-password instructions.
  std::string instructionsKey;
  /// The provider's help page for app passwords or for switching IMAP on.
  std::optional<std::string> instructionsURL;

  friend bool operator==(const AppPasswordGuidance&, const AppPasswordGuidance&) = default;
};

/// How the account signs in, or what the user must supply.
class AccountSetupOutcome {
public:
  struct NeedsOAuth {
    ResolvedServers servers;
    std::string oauthProviderKey;
    /// False when no OAuth client is configured for the provider.
    bool oauthAvailable;
    friend bool operator==(const NeedsOAuth&, const NeedsOAuth&) = default;
  };
  struct NeedsAppPassword {
    ResolvedServers servers;
    AppPasswordGuidance guidance;
    friend bool operator==(const NeedsAppPassword&, const NeedsAppPassword&) = default;
  };
  struct NeedsPassword {
    ResolvedServers servers;
    friend bool operator==(const NeedsPassword&, const NeedsPassword&) = default;
  };
  /// Whatever servers were found are passed along.
  struct NeedsManualSettings {
    std::string email;
    std::optional<ServerEndpoint> imap;
    std::optional<ServerEndpoint> smtp;
    friend bool operator==(const NeedsManualSettings&, const NeedsManualSettings&) = default;
  };
  struct InvalidAddress {
    friend bool operator==(const InvalidAddress&, const InvalidAddress&) = default;
  };
  using Payload = std::variant<NeedsOAuth, NeedsAppPassword, NeedsPassword, NeedsManualSettings,
                               InvalidAddress>;

  explicit AccountSetupOutcome(Payload payload) : payload_(std::move(payload)) {}
  static AccountSetupOutcome needsOAuth(ResolvedServers servers, std::string key, bool available) {
    return AccountSetupOutcome(NeedsOAuth{std::move(servers), std::move(key), available});
  }
  static AccountSetupOutcome needsAppPassword(ResolvedServers servers, AppPasswordGuidance g) {
    return AccountSetupOutcome(NeedsAppPassword{std::move(servers), std::move(g)});
  }
  static AccountSetupOutcome needsPassword(ResolvedServers servers) {
    return AccountSetupOutcome(NeedsPassword{std::move(servers)});
  }
  static AccountSetupOutcome needsManualSettings(std::string email,
                                                 std::optional<ServerEndpoint> imap,
                                                 std::optional<ServerEndpoint> smtp) {
    return AccountSetupOutcome(
        NeedsManualSettings{std::move(email), std::move(imap), std::move(smtp)});
  }
  static AccountSetupOutcome invalidAddress() { return AccountSetupOutcome(InvalidAddress{}); }

  const Payload& payload() const { return payload_; }
  template <class P> const P* as() const { return std::get_if<P>(&payload_); }

  friend bool operator==(const AccountSetupOutcome&, const AccountSetupOutcome&) = default;

private:
  Payload payload_;
};

/// Readable form for test failures (no secrets are involved).
void PrintTo(const AccountSetupOutcome& outcome, std::ostream* out);

/// What server discovery found for an address (MX match against the catalog, autoconfig, SRV).
struct DiscoveredServers {
  /// The catalog provider whose mail exchangers serve the domain.
  std::optional<std::string> providerKey;
  std::optional<std::string> displayName;
  std::optional<ServerEndpoint> imap;
  std::optional<ServerEndpoint> smtp;
  std::optional<std::string> username;

  friend bool operator==(const DiscoveredServers&, const DiscoveredServers&) = default;
};

/// Server discovery for an address: none when nothing is found. Blocks; must not throw (a
/// failure is "nothing found").
using AccountSetupDiscovery = std::function<std::optional<DiscoveredServers>(const std::string&)>;

/// The provider-catalog questions account setup asks, each over the catalog in force at the
/// moment of the call. None of them fails.
class AccountSetupCatalog {
public:
  virtual ~AccountSetupCatalog() = default;
  /// A plausible address: one "@", a non-empty local part, a domain of at least four
  /// characters holding a ".".
  virtual bool isValid(std::string_view email) const = 0;
  /// The key of the catalog provider serving the address's domain, or "custom".
  virtual std::optional<std::string> detect(std::string_view email) const = 0;
  /// The lower-cased domain of the address.
  virtual std::string domainOf(std::string_view email) const = 0;
  /// Why the provider cannot be added; none when it can or the key is unknown.
  virtual std::optional<std::string> unsupportedReason(std::string_view key) const = 0;
  /// The provider's definition with the servers of the region serving the address's domain.
  virtual std::optional<ProviderDef> def(std::string_view key, std::string_view email) const = 0;
  /// The login name for the provider: the address, or its local part.
  virtual std::string username(std::string_view key, std::string_view email) const = 0;
  /// The provider's help link for app passwords or switching IMAP on, when it is a valid URL.
  virtual std::optional<std::string> helpURL(std::string_view key) const = 0;
};

/// Immutable once built; any number of resolve calls, from any thread.
class AccountSetup {
public:
  /// discovery may be empty: discovery is then skipped.
  AccountSetup(std::shared_ptr<const ConnectionFactory> connectionFactory,
               std::shared_ptr<const OAuthProviderRegistry> oauthRegistry,
               ConnectionTimeouts probeTimeouts, AccountSetupDiscovery discovery,
               std::shared_ptr<const AccountSetupCatalog> catalog);

  /// The limits given to every probe session.
  static ProtocolLimits probeLimits();

  /// Resolves a typed address (trimmed of white space and line breaks first; outcomes carry the
  /// trimmed text). Network failures are never reported: a probe that finds nothing gives
  /// needsManualSettings. Throws only MailError cancelled, when the current task is cancelled
  /// (checked after discovery answered, before each probe candidate and after both probes) or a
  /// probe connection fails with cancellation. At most one IMAP and one SMTP probe connection are
  /// open at a time; each is closed before the next candidate and before the probe returns.
  AccountSetupOutcome resolve(const std::string& email) const;

  /// Servers from a catalog definition: none when imap or smtp is not exactly [host, port,
  /// security label], a host is empty, a port is not a decimal 0...65535 number or a label is not
  /// recognised. The username is the address; the source is catalog.
  static std::optional<ResolvedServers> catalogServers(const ProviderDef& def,
                                                       const std::string& email);
  /// The probe lists, in the order they are tried.
  static std::vector<ServerEndpoint> imapCandidates(const std::string& domain);
  static std::vector<ServerEndpoint> smtpCandidates(const std::string& domain);

private:
  std::optional<AccountSetupOutcome> catalogOutcome(const std::string& key,
                                                    const std::string& email) const;
  std::optional<ServerEndpoint> firstReachableIMAP(const std::string& domain) const;
  std::optional<ServerEndpoint> firstReachableSMTP(const std::string& domain) const;

  std::shared_ptr<const ConnectionFactory> factory_;
  std::shared_ptr<const OAuthProviderRegistry> oauthRegistry_;
  ConnectionTimeouts probeTimeouts_;
  AccountSetupDiscovery discovery_;
  std::shared_ptr<const AccountSetupCatalog> catalog_;
};

} // namespace zarodido
