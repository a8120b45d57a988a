/*
 * Works out how a typed address signs in and which IMAP and SMTP servers it uses, going from
 * stored knowledge to live connections. resolve reads one catalog snapshot, then asks the catalog,
 * the optional discovery and finally two concurrent probes, and returns at the first stage that
 * gives a full answer. catalogOutcome builds the answer for the first two stages, and
 * firstAnswering is the candidate loop under both probes. A stage that can't answer falls through
 * to the next one, and a failed connection merely moves a probe to its next candidate.
 * Cancellation is the exception: it leaves as a MailError.
 */
#include "Auth/AccountSetup.h"

#include "Catalog/Providers.h"
#include "Contracts/MailError.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/TaskHandle.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <ostream>

namespace zarodido {
namespace {

constexpr std::string_view accountSetupCustomKey = Providers::customKey;

std::optional<ServerEndpoint> accountSetupEndpoint(const std::vector<std::string>& fields) {
  // The empty-port test matters: the digit loop below would run zero times on "" and accept it as
  // port 0.
  if (fields.size() != 3 || fields[0].empty() || fields[1].empty())
    return std::nullopt;
  uint32_t port = 0;
  for (char c : fields[1]) {
    if (c < '0' || c > '9')
      return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so port is at most 65535 before the next step and the product
    // can't overflow 32 bits however long the text is. "65536" goes 6, 65, 655, 6553, 65536 and is
    // refused at its last digit; "0993" reads as 993.
    if (port > 65535)
      return std::nullopt;
  }
  const auto security = transportSecurityFromSettingLabel(fields[2]);
  if (!security)
    return std::nullopt;
  return ServerEndpoint{fields[0], static_cast<uint16_t>(port), *security};
}

void throwIfSetupCancelled() {
  if (isCancelled())
    throw MailError::cancelled();
}

// Tries candidates one after another; each session is closed before the next one is made.
template <class MakeSession, class Close>
std::optional<ServerEndpoint> firstAnswering(const std::vector<ServerEndpoint>& candidates,
                                             MakeSession makeSession, Close close) {
  for (const auto& candidate : candidates) {
    throwIfSetupCancelled();
    auto session = makeSession(candidate);
    // The failure is stored rather than acted on in the handler, so that the close below runs
    // after a failed connect as well as after a successful one.
    std::optional<MailError> failure;
    try {
      (void)session->connect();
    } catch (...) {
      failure = MailError::wrapping(std::current_exception());
    }
    close(*session);
    if (!failure)
      return candidate;
    // Any other failure only means that this candidate did not answer. Cancellation has to end the
    // search: on the last candidate there is no further check in the loop, and it would come back
    // as "nothing found".
    if (failure->errorCase() == MailError::Case::cancelled)
      throw *failure;
  }
  return std::nullopt;
}

void printSetupServers(std::ostream& out, const ResolvedServers& s) {
  out << "servers(" << s.providerKey << ", " << s.providerName << ", " << s.username << ", "
      << s.imap << ", " << s.smtp << ", " << toString(s.source) << ", "
      << (s.verified ? "verified" : "unverified") << ")";
}

void printSetupEndpoint(std::ostream& out, const std::optional<ServerEndpoint>& endpoint) {
  if (endpoint)
    out << *endpoint;
  else
    out << "none";
}

// The definition of provider key with the servers of region regionID; none when the catalog has
// no such provider, region or definition.
std::optional<ProviderDef> accountSetupRegionDef(const CatalogStore::Snapshot& catalog,
                                                 const std::string& key,
                                                 const std::string& regionID) {
  const auto provider = catalog.catalog->provider(key);
  if (!provider || !provider->regions)
    return std::nullopt;
  for (const auto& region : *provider->regions) {
    if (region.id != regionID)
      continue;
    // Looked up by key alone, without an address, because the region is already chosen. Only the
    // two server triples are replaced; the sign-in method and the other fields stay the
    // provider's.
    auto def = Providers::def(*catalog.defs, key);
    if (def) {
      def->imap = region.imap.triple();
      def->smtp = region.smtp.triple();
    }
    return def;
  }
  return std::nullopt;
}

} // namespace

std::string_view toString(ServerSettingsSource source) {
  switch (source) {
  case ServerSettingsSource::catalog:
    return "catalog";
  case ServerSettingsSource::probed:
    return "probed";
  case ServerSettingsSource::discovered:
    return "discovered";
  }
  // Reached only by a value outside the enumerators; it keeps the function from running off its
  // end.
  return "catalog";
}

void PrintTo(const AccountSetupOutcome& outcome, std::ostream* out) {
  std::visit(
      [out](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        // The final else stands for InvalidAddress, so a new alternative in Payload needs its own
        // branch here or it prints as "invalidAddress".
        if constexpr (std::is_same_v<P, AccountSetupOutcome::NeedsOAuth>) {
          *out << "needsOAuth(";
          printSetupServers(*out, p.servers);
          *out << ", " << p.oauthProviderKey << ", "
               << (p.oauthAvailable ? "available" : "unavailable") << ")";
        } else if constexpr (std::is_same_v<P, AccountSetupOutcome::NeedsAppPassword>) {
          *out << "needsAppPassword(";
          printSetupServers(*out, p.servers);
          *out << ", " << p.guidance.instructionsKey << ", "
               << p.guidance.instructionsURL.value_or("no URL") << ")";
        } else if constexpr (std::is_same_v<P, AccountSetupOutcome::NeedsPassword>) {
          *out << "needsPassword(";
          printSetupServers(*out, p.servers);
          *out << ")";
        } else if constexpr (std::is_same_v<P, AccountSetupOutcome::NeedsManualSettings>) {
          *out << "needsManualSettings(" << p.email << ", ";
          printSetupEndpoint(*out, p.imap);
          *out << ", ";
          printSetupEndpoint(*out, p.smtp);
          *out << ", " << (p.verified ? "verified" : "unverified") << ")";
        } else {
          *out << "invalidAddress";
        }
      },
      outcome.payload());
}

// The default source asks the shared store at each call instead of keeping a snapshot from
// construction, so one AccountSetup can see a newer catalog in a later resolve.
AccountSetup::AccountSetup(std::shared_ptr<const ConnectionFactory> connectionFactory,
                           std::shared_ptr<const OAuthProviderRegistry> oauthRegistry,
                           ConnectionTimeouts probeTimeouts,
                           std::optional<ProviderDiscovery> discovery)
    : AccountSetup(std::move(connectionFactory), std::move(oauthRegistry), probeTimeouts,
                   std::move(discovery), [] { return CatalogStore::shared()->snapshot(); }) {}

AccountSetup::AccountSetup(std::shared_ptr<const ConnectionFactory> connectionFactory,
                           std::shared_ptr<const OAuthProviderRegistry> oauthRegistry,
                           ConnectionTimeouts probeTimeouts,
                           std::optional<ProviderDiscovery> discovery, CatalogSource catalog)
    : factory_(std::move(connectionFactory)), oauthRegistry_(std::move(oauthRegistry)),
      probeTimeouts_(probeTimeouts), discovery_(std::move(discovery)),
      catalog_(std::move(catalog)) {}

ProtocolLimits AccountSetup::probeLimits() {
  return ProtocolLimits{65'536, 67'108'864, 100'663'296, 100'000, 500, 16'777'216};
}

ConnectionTimeouts AccountSetup::checkTimeouts(const ConnectionTimeouts& sessions) {
  // Starting from a copy lets the fields not capped below pass through unchanged. A connect
  // time-out of 30 s becomes 15 s, while a read time-out of 10 s stays 10 s.
  ConnectionTimeouts check = sessions;
  check.connect = std::min(sessions.connect, 15.0);
  check.read = std::min(sessions.read, 15.0);
  check.command = std::min(sessions.command, 20.0);
  check.bulkCommand = std::min(sessions.bulkCommand, 60.0);
  return check;
}

std::vector<ServerEndpoint> AccountSetup::imapCandidates(const std::string& domain) {
  // The order is the preference, as the first candidate that connects wins. Both host names are
  // tried with implicit TLS on 993 before either is tried with STARTTLS on 143.
  return {{"imap." + domain, 993, TransportSecurity::implicitTLS},
          {"mail." + domain, 993, TransportSecurity::implicitTLS},
          {"imap." + domain, 143, TransportSecurity::startTLS},
          {"mail." + domain, 143, TransportSecurity::startTLS}};
}

std::vector<ServerEndpoint> AccountSetup::smtpCandidates(const std::string& domain) {
  // Unlike the IMAP list, this one goes host by host: both ports of the smtp name come before the
  // mail name.
  return {{"smtp." + domain, 465, TransportSecurity::implicitTLS},
          {"smtp." + domain, 587, TransportSecurity::startTLS},
          {"mail." + domain, 465, TransportSecurity::implicitTLS},
          {"mail." + domain, 587, TransportSecurity::startTLS}};
}

std::optional<ResolvedServers> AccountSetup::catalogServers(const ProviderDef& def,
                                                            const std::string& email) {
  auto imap = accountSetupEndpoint(def.imap);
  auto smtp = accountSetupEndpoint(def.smtp);
  // One usable server is not enough: a malformed triple on either side rejects the whole
  // definition.
  if (!imap || !smtp)
    return std::nullopt;
  return ResolvedServers{def.key, def.name, email, *imap, *smtp, ServerSettingsSource::catalog,
                         true};
}

std::map<std::string, std::string> AccountSetup::appPasswordURLs() {
  // The temporary snapshot lives until the end of this full expression, so the catalog reference
  // stays valid for the whole call.
  return appPasswordURLs(*CatalogStore::shared()->snapshot().catalog);
}

std::map<std::string, std::string> AccountSetup::appPasswordURLs(const ProviderCatalog& catalog) {
  std::map<std::string, std::string> urls;
  for (const auto& provider : catalog.providers) {
    // Providers without a help link get no entry; should a key occur twice, emplace keeps the
    // first link.
    if (auto url = Providers::helpURL(catalog, provider.key))
      urls.emplace(provider.key, std::move(*url));
  }
  return urls;
}

std::optional<AccountSetupOutcome>
AccountSetup::catalogOutcome(const CatalogStore::Snapshot& catalog, const std::string& key,
                             const std::optional<std::string>& regionID,
                             const std::string& email) const {
  // A region found through the MX hosts wins: the address's own domain is then not one the
  // catalog lists, so the domain would select the provider's default servers instead.
  std::optional<ProviderDef> def;
  if (regionID)
    def = accountSetupRegionDef(catalog, key, *regionID);
  // Also the fallback when the given region is not in the catalog; here the address takes part in
  // choosing the servers.
  if (!def)
    def = Providers::def(*catalog.defs, *catalog.catalog, key, email);
  if (!def)
    return std::nullopt;
  auto servers = catalogServers(*def, email);
  if (!servers)
    return std::nullopt;
  // catalogServers filled in the plain address; the catalog's own rule for the login name replaces
  // it.
  servers->username = Providers::username(*catalog.catalog, key, email);
  const bool configured = oauthRegistry_->config(key).has_value();
  switch (def->auth) {
  case ProviderAuth::oauth:
    // Returned even without a configured client; the flag then tells the caller that OAuth can't
    // be started.
    return AccountSetupOutcome::needsOAuth(std::move(*servers), key, configured);
  case ProviderAuth::app:
    // A configured OAuth client takes precedence over the app password, so the same provider gives
    // needsOAuth or needsAppPassword depending on the registry.
    if (configured)
      return AccountSetupOutcome::needsOAuth(std::move(*servers), key, true);
    return AccountSetupOutcome::needsAppPassword(
        std::move(*servers), AppPasswordGuidance{key, Providers::helpURL(*catalog.catalog, key)});
  case ProviderAuth::password:
    return AccountSetupOutcome::needsPassword(std::move(*servers));
  }
  return std::nullopt;
}

// A probe connects and then logs out without signing in, so a server counts as reachable once
// connect returns without an exception.
std::optional<ServerEndpoint> AccountSetup::firstReachableIMAP(const std::string& domain) const {
  return firstAnswering(
      imapCandidates(domain),
      [&](const ServerEndpoint& e) {
        return factory_->makeIMAPSession(e, probeLimits(), probeTimeouts_);
      },
      [](IMAPSession& session) { session.logout(); });
}

std::optional<ServerEndpoint> AccountSetup::firstReachableSMTP(const std::string& domain) const {
  return firstAnswering(
      smtpCandidates(domain),
      [&](const ServerEndpoint& e) {
        return factory_->makeSMTPSession(e, probeLimits(), probeTimeouts_);
      },
      [](SMTPSession& session) { session.quit(); });
}

AccountSetupOutcome AccountSetup::resolve(const std::string& typed) const {
  const std::string email = text::trimmingWhiteSpaceAndLineBreaks(typed);
  if (!Providers::isValid(email))
    return AccountSetupOutcome::invalidAddress();
  // One snapshot for the whole call, so every answer comes from the same catalog.
  const CatalogStore::Snapshot catalog = catalog_();
  const std::string key =
      Providers::detect(*catalog.catalog, email).value_or(std::string(accountSetupCustomKey));
  const std::string domain = Providers::domainOf(email);

  if (key != accountSetupCustomKey) {
    // An unsupported provider ends the search at once: no discovery, no probing. The outcome
    // counts as verified because it carries no servers.
    if (Providers::unsupportedReason(*catalog.catalog, key))
      return AccountSetupOutcome::needsManualSettings(email, std::nullopt, std::nullopt, true);
    // None here, for instance from a malformed server triple, is no error; discovery and probing
    // still get their turn.
    if (auto outcome = catalogOutcome(catalog, key, std::nullopt, email))
      return *outcome;
  }

  std::optional<ServerEndpoint> imapHint;
  std::optional<ServerEndpoint> smtpHint;
  std::optional<std::string> hintName;
  std::optional<std::string> hintUsername;
  bool hintVerified = true;
  if (discovery_) {
    if (auto found = discovery_->discover(email)) {
      // The returns in this block come before any probe, so without this check a cancelled call
      // could still give an ordinary outcome.
      throwIfSetupCancelled();
      if (found->providerKey &&
          !Providers::unsupportedReason(*catalog.catalog, *found->providerKey)) {
        if (auto outcome = catalogOutcome(catalog, *found->providerKey, found->regionID, email))
          return *outcome;
      }
      // A complete pair ends the search. With only one server, that one becomes a hint and just
      // the other protocol is probed.
      if (found->imap && found->smtp) {
        return AccountSetupOutcome::needsPassword(
            ResolvedServers{std::string(accountSetupCustomKey), found->displayName.value_or(domain),
                            found->username.value_or(email), *found->imap, *found->smtp,
                            ServerSettingsSource::discovered, found->verified});
      }
      imapHint = found->imap;
      smtpHint = found->smtp;
      hintName = found->displayName;
      hintUsername = found->username;
      // A discovery answer without servers must not mark the result unverified, since both servers
      // can then come only from the probes.
      if (imapHint || smtpHint)
        hintVerified = found->verified;
    }
  }

  // Both probes run at once, each as a child of the calling task.
  std::optional<ServerEndpoint> imap = imapHint;
  // Each probe writes only its own variable through a reference to this stack frame. The values
  // may be read only after the matching wait, and every way out below must first wait for the
  // probes that were started.
  std::optional<ServerEndpoint> smtp = smtpHint;
  TaskHandle imapTask;
  TaskHandle smtpTask;
  try {
    if (!imapHint)
      imapTask = TaskHandle::spawn([&] { imap = firstReachableIMAP(domain); });
    if (!smtpHint)
      smtpTask = TaskHandle::spawn([&] { smtp = firstReachableSMTP(domain); });
  } catch (...) {
    // If starting the SMTP probe throws, the IMAP probe may already be running with references to
    // the locals; it has to finish before they are unwound.
    imapTask.cancel();
    imapTask.wait();
    throw MailError::wrapping(std::current_exception());
  }
  imapTask.wait();
  // A probe that found nothing has no error, just an empty result. An error here is one that
  // firstAnswering let through, such as cancellation, and makes the SMTP probe's answer useless,
  // so that probe is cancelled too.
  if (auto error = imapTask.error()) {
    smtpTask.cancel();
    smtpTask.wait();
    throw MailError::wrapping(error);
  }
  smtpTask.wait();
  if (auto error = smtpTask.error())
    throw MailError::wrapping(error);
  // Catches a cancellation that came after the probes' last check, which would otherwise be
  // answered with an ordinary outcome.
  throwIfSetupCancelled();

  // Probed servers are the conventional names below the address's own domain, so only a
  // discovered hint can make the answer unverified.
  if (imap && smtp) {
    // One hint is enough to label the pair: an unverified IMAP hint with a probed SMTP server
    // gives source discovered and verified false for both.
    const bool hinted = imapHint.has_value() || smtpHint.has_value();
    return AccountSetupOutcome::needsPassword(ResolvedServers{
        std::string(accountSetupCustomKey), hintName.value_or(domain), hintUsername.value_or(email),
        *imap, *smtp, hinted ? ServerSettingsSource::discovered : ServerSettingsSource::probed,
        hintVerified});
  }
  // At least one server is missing here. If IMAP answered and SMTP did not, the outcome carries
  // the IMAP endpoint and an empty smtp.
  return AccountSetupOutcome::needsManualSettings(email, imap, smtp, hintVerified);
}

} // namespace zarodido
