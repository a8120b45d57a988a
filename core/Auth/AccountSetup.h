#pragma once

// Account setup resolution: for an address the user is about to add, how the account signs in
// and which IMAP and SMTP servers it uses. Sources, in order: the provider catalog, server
// discovery, and probing the conventional host names of the address's domain.
//
// Servers that discovery could not show to belong to the address's provider (an autoconfig
// document whose servers sit on another domain, any SRV answer) come back marked unverified: the
// caller must have the user confirm them before the password is sent there.

#include "Catalog/CatalogStore.h"
#include "Catalog/ProviderDiscovery.h"
#include "Contracts/ConnectionFactory.h"
#include "Contracts/ConnectionTimeouts.h"
#include "Contracts/OAuthProviderRegistry.h"
#include "Contracts/ProtocolLimits.h"
#include "Contracts/ProviderDef.h"
#include "Contracts/ServerEndpoint.h"

#include <functional>
#include <iosfwd>
#include <map>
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
  /// The servers are known to belong to the address's provider: catalog servers, servers found
  /// through the address's MX hosts, autoconfig servers on the domain's own (or its MX hosts')
  /// base domain, and the probed conventional names below the address's domain. False when any
  /// of them came from an unverified discovery answer (SRV records, an autoconfig document naming
  /// servers elsewhere): the caller must not send credentials there without the user's consent.
  bool verified = false;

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
    /// False when a server passed along came from an unverified discovery answer (see
    /// ResolvedServers::verified); true otherwise, also when none is passed along.
    bool verified;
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
                                                 std::optional<ServerEndpoint> smtp,
                                                 bool verified) {
    return AccountSetupOutcome(
        NeedsManualSettings{std::move(email), std::move(imap), std::move(smtp), verified});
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

/// Immutable once built; any number of resolve calls, from any thread.
class AccountSetup {
public:
  /// The catalog in force and its onboarding definitions, read once per resolve call; must be
  /// callable from any thread.
  using CatalogSource = std::function<CatalogStore::Snapshot()>;

  /// discovery may be absent: discovery is then skipped. Reads the shared catalog store.
  AccountSetup(std::shared_ptr<const ConnectionFactory> connectionFactory,
               std::shared_ptr<const OAuthProviderRegistry> oauthRegistry,
               ConnectionTimeouts probeTimeouts, std::optional<ProviderDiscovery> discovery);
  /// The same over another catalog source (a discovery given here should read the same one).
  AccountSetup(std::shared_ptr<const ConnectionFactory> connectionFactory,
               std::shared_ptr<const OAuthProviderRegistry> oauthRegistry,
               ConnectionTimeouts probeTimeouts, std::optional<ProviderDiscovery> discovery,
               CatalogSource catalog);

  /// The limits given to every probe session.
  static ProtocolLimits probeLimits();

  /// Time-outs for talking to a server the user is only about to add: the probe sessions' and
  /// those of the account check that signs in before an account is added. A server that does not
  /// answer a step within them is reported as unreachable within seconds, not after the minutes
  /// an ordinary session allows a slow server: opening 15 s, each read 15 s, a command exchange
  /// (a sign-in, a folder list) 20 s, a bulk exchange 60 s; the IDLE renewal is that of `sessions`.
  /// Each field is at most the given sessions' own, so shorter time-outs stay as they are.
  static ConnectionTimeouts checkTimeouts(const ConnectionTimeouts& sessions);

  /// Resolves a typed address (trimmed of white space and line breaks first; outcomes carry the
  /// trimmed text). Network failures are never reported: a probe that finds nothing gives
  /// needsManualSettings. Throws only MailError cancelled, when the current task is cancelled
  /// (checked after discovery answered, before each probe candidate and after both probes) or a
  /// probe connection fails with cancellation. At most one IMAP and one SMTP probe connection are
  /// open at a time; each is closed before the next candidate and before the probe returns. No
  /// credentials are ever sent. An outcome whose servers are not verified must be confirmed by
  /// the user before the caller signs in there.
  AccountSetupOutcome resolve(const std::string& email) const;

  /// Servers from a catalog definition: none when imap or smtp is not exactly [host, port,
  /// security label], a host is empty, a port is not a decimal 0...65535 number or a label is not
  /// recognised. The username is the address; the source is catalog; verified.
  static std::optional<ResolvedServers> catalogServers(const ProviderDef& def,
                                                       const std::string& email);
  /// The probe lists, in the order they are tried.
  static std::vector<ServerEndpoint> imapCandidates(const std::string& domain);
  static std::vector<ServerEndpoint> smtpCandidates(const std::string& domain);

  /// From provider key to its app-password (or IMAP switch-on) help page, for every provider of
  /// the catalog in force (or of the given catalog) whose help link is an absolute URL.
  static std::map<std::string, std::string> appPasswordURLs();
  static std::map<std::string, std::string> appPasswordURLs(const ProviderCatalog& catalog);

private:
  /// The outcome for catalog provider key. regionID, when given, names the region whose servers
  /// to use (a region found through the MX hosts); otherwise the region serving the address's
  /// domain, if any. None when the provider is unknown or its servers are malformed.
  std::optional<AccountSetupOutcome> catalogOutcome(const CatalogStore::Snapshot& catalog,
                                                    const std::string& key,
                                                    const std::optional<std::string>& regionID,
                                                    const std::string& email) const;
  std::optional<ServerEndpoint> firstReachableIMAP(const std::string& domain) const;
  std::optional<ServerEndpoint> firstReachableSMTP(const std::string& domain) const;

  std::shared_ptr<const ConnectionFactory> factory_;
  std::shared_ptr<const OAuthProviderRegistry> oauthRegistry_;
  ConnectionTimeouts probeTimeouts_;
  std::optional<ProviderDiscovery> discovery_;
  CatalogSource catalog_;
};

} // namespace zarodido
