/*
 * Finds mail servers for an address by matching the domain's MX hosts against the catalog, then
 * asking for an autoconfig document, then querying DNS SRV records, and stops at the first method
 * that answers. discover drives the sequence and passes the MX hosts from its first step to the
 * later ones, where their base domains join the address's own as acceptable owners of a server. A
 * failed DNS lookup turns into an empty answer, so the next method still gets its turn. The host
 * rules are static functions without state of their own, and the autoconfig method relies on them
 * too.
 */
#include "Catalog/ProviderDiscovery.h"

#include "Catalog/CatalogStore.h"
#include "Catalog/CatalogValidator.h"
#include "Catalog/Providers.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/TaskHandle.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>
#include <set>

namespace zarodido {

namespace {

std::string_view withoutOuterDots(std::string_view text) {
  while (!text.empty() && text.front() == '.')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == '.')
    text.remove_suffix(1);
  return text;
}

// Empty pieces are dropped: "a..b" split at '.' gives "a" and "b", and text made only of
// separators gives an empty vector, so callers must check before taking front() or back().
std::vector<std::string> nonEmptyPieces(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // The bound is inclusive because a trailing separator sets start to text.size(); substr accepts
  // that position and yields an empty piece, and the search then ends the loop.
  while (start <= text.size()) {
    const size_t end = text.find(separator, start);
    const std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty())
      pieces.emplace_back(piece);
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return pieces;
}

std::string replacingAll(std::string text, std::string_view what, std::string_view with) {
  // An empty search text is found at every position, so the loop below would never end.
  if (what.empty())
    return text;
  size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), with);
    // Continuing after the inserted text keeps a value that contains the search text from being
    // replaced again without end.
    at += with.size();
  }
  return text;
}

const std::set<std::string, std::less<>>& countrySecondLevels() {
  static const std::set<std::string, std::less<>> labels = {
      "ac",  "biz", "co", "com", "edu", "gen", "go", "gob", "gov", "int",
      "ltd", "mil", "ne", "net", "nic", "nom", "or", "org", "plc", "sch"};
  return labels;
}

constexpr std::array<std::string_view, 11> reservedLastLabels = {
    "local", "localhost", "internal", "intranet",    "lan",    "home",
    "corp",  "private",   "arpa",     "localdomain", "invalid"};

// For "example.com" with the MX host "mx1.mailhost.net" the set is "example.com" and
// "mailhost.net". With no MX hosts only the domain's own base domain counts.
std::set<std::string> allowedBaseDomains(const std::string& domain,
                                         const std::vector<std::string>& mxHosts) {
  std::set<std::string> allowed{ProviderDiscovery::baseDomain(domain)};
  for (const std::string& host : mxHosts)
    allowed.insert(ProviderDiscovery::baseDomain(host));
  return allowed;
}

// The argument order is the preference. An endpoint under a foreign base domain is passed over
// rather than ending the search, so the second can still be chosen.
std::optional<ServerEndpoint> belongingEndpoint(const std::optional<ServerEndpoint>& first,
                                                const std::optional<ServerEndpoint>& second,
                                                const std::set<std::string>& allowed) {
  for (const auto* endpoint : {&first, &second})
    if (*endpoint && allowed.count(ProviderDiscovery::baseDomain((*endpoint)->host)))
      return *endpoint;
  return std::nullopt;
}

} // namespace

std::optional<std::string> DNSResolver::cname(const std::string& /*name*/) const {
  return std::nullopt;
}

std::string_view toString(ProviderDiscoveryResult::Method method) {
  switch (method) {
  case ProviderDiscoveryResult::Method::mx:
    return "mx";
  case ProviderDiscoveryResult::Method::autoconfig:
    return "autoconfig";
  case ProviderDiscoveryResult::Method::srv:
    return "srv";
  }
  // Reached only by a value outside the enumerators; the switch covers each named one.
  return "mx";
}

template <>
std::optional<ProviderDiscoveryResult::Method>
fromString<ProviderDiscoveryResult::Method>(std::string_view text) {
  // Parsing compares against toString, so the two directions agree, but a new enumerator must be
  // added to this list as well. The match is exact and case-sensitive.
  for (auto method :
       {ProviderDiscoveryResult::Method::mx, ProviderDiscoveryResult::Method::autoconfig,
        ProviderDiscoveryResult::Method::srv})
    if (toString(method) == text)
      return method;
  return std::nullopt;
}

// Absent fields are left out. The text includes the login name when there is one, so a log that
// receives it holds that name too.
std::ostream& operator<<(std::ostream& out, const ProviderDiscoveryResult& result) {
  out << "{" << toString(result.method);
  if (result.providerKey)
    out << " provider=" << *result.providerKey;
  if (result.regionID)
    out << " region=" << *result.regionID;
  if (result.displayName)
    out << " name=" << *result.displayName;
  if (result.imap)
    out << " imap=" << *result.imap;
  if (result.smtp)
    out << " smtp=" << *result.smtp;
  if (result.username)
    out << " username=" << *result.username;
  if (result.usernameTemplate)
    out << " template=" << *result.usernameTemplate;
  return out << (result.verified ? " verified}" : " unverified}");
}

// The lambda asks the store anew on each call, so a long-lived object follows catalog changes
// instead of keeping the catalog from its construction.
ProviderDiscovery::ProviderDiscovery(std::shared_ptr<const DNSResolver> dns,
                                     std::shared_ptr<const CatalogTransport> http)
    : ProviderDiscovery([] { return CatalogStore::shared()->current(); }, std::move(dns),
                        std::move(http)) {}

ProviderDiscovery::ProviderDiscovery(CatalogSource catalog, std::shared_ptr<const DNSResolver> dns,
                                     std::shared_ptr<const CatalogTransport> http)
    : catalog_(std::move(catalog)), dns_(std::move(dns)), http_(std::move(http)) {}

std::optional<ProviderDiscoveryResult> ProviderDiscovery::discover(const std::string& email) const {
  const std::string domain = Providers::domainOf(email);
  // The domain becomes part of DNS names and URLs below, so it is checked before any of them is
  // built.
  if (!CatalogValidator::isHost(domain))
    return std::nullopt;
  const auto localPieces = nonEmptyPieces(email, '@');
  const std::string localPart =
      localPieces.empty() ? std::string() : text::trimmingWhiteSpace(localPieces.front());

  std::vector<std::string> mxHosts;
  // A missing resolver or a failed query leaves the list empty. Later phases then accept only
  // servers under the address's own base domain.
  try {
    if (dns_)
      mxHosts = dns_->mx(domain);
  } catch (...) {
    mxHosts.clear();
  }

  // A catalog match gives a provider key and perhaps a region, while imap and smtp stay unset; a
  // caller must be ready for an answer without endpoints.
  if (const auto match = catalog_().matchMXHosts(mxHosts)) {
    ProviderDiscoveryResult result;
    result.method = ProviderDiscoveryResult::Method::mx;
    result.providerKey = match->provider.key;
    if (match->region) {
      result.regionID = match->region->id;
      result.displayName = match->region->name;
    } else {
      result.displayName = match->provider.mxName.value_or(match->provider.name);
    }
    result.verified = true;
    return result;
  }
  if (isCancelled())
    return std::nullopt;

  if (auto found = autoconfig(domain, email, mxHosts)) {
    if (found->username) {
      const std::string raw = *found->username;
      found->usernameTemplate = raw;
      std::string filled = replacingAll(raw, "%EMAILADDRESS%", email);
      filled = replacingAll(std::move(filled), "%EMAILLOCALPART%", localPart);
      found->username = replacingAll(std::move(filled), "%EMAILDOMAIN%", domain);
    }
    return found;
  }
  if (isCancelled())
    return std::nullopt;
  return srv(domain, mxHosts);
}

std::optional<ProviderDiscoveryResult>
ProviderDiscovery::srv(const std::string& domain, const std::vector<std::string>& mxHosts) const {
  if (!dns_)
    return std::nullopt;
  struct Lookup {
    std::string name;
    TransportSecurity security;
    std::optional<ServerEndpoint> endpoint;
  };
  // Positions carry meaning: 0 and 1 are IMAP, 2 and 3 submission, with implicit TLS first in each
  // pair. The belongingEndpoint calls below depend on this layout.
  std::array<Lookup, 4> lookups = {
      Lookup{"_imaps._tcp." + domain, TransportSecurity::implicitTLS, std::nullopt},
      Lookup{"_imap._tcp." + domain, TransportSecurity::startTLS, std::nullopt},
      Lookup{"_submissions._tcp." + domain, TransportSecurity::implicitTLS, std::nullopt},
      Lookup{"_submission._tcp." + domain, TransportSecurity::startTLS, std::nullopt}};
  std::array<TaskHandle, 4> tasks;
  const DNSResolver& resolver = *dns_;
  for (size_t i = 0; i < lookups.size(); ++i) {
    Lookup& lookup = lookups[i];
    // Each task writes only to its own Lookup, so no lock is needed. Exceptions are caught inside,
    // which leaves that one lookup empty without disturbing the others.
    auto body = [&lookup, &resolver] {
      try {
        lookup.endpoint = pick(resolver.srv(lookup.name), lookup.security);
      } catch (...) {
        lookup.endpoint.reset();
      }
    };
    try {
      tasks[i] = TaskHandle::spawn(body);
    } catch (...) {
      body(); // no thread to be had: ask on this one
    }
  }
  // The tasks hold references to lookups, so all must finish before the endpoints are read and
  // before the array goes out of scope.
  for (const TaskHandle& task : tasks)
    task.wait();

  const auto allowed = allowedBaseDomains(domain, mxHosts);
  auto imap = belongingEndpoint(lookups[0].endpoint, lookups[1].endpoint, allowed);
  auto smtp = belongingEndpoint(lookups[2].endpoint, lookups[3].endpoint, allowed);
  // One server is enough here, unlike in an autoconfig document, so callers must check imap and
  // smtp separately.
  if (!imap && !smtp)
    return std::nullopt;
  ProviderDiscoveryResult result;
  result.method = ProviderDiscoveryResult::Method::srv;
  result.imap = std::move(imap);
  result.smtp = std::move(smtp);
  result.verified = false;
  return result;
}

bool ProviderDiscovery::isPublicMailHost(std::string_view host) {
  const std::string h(withoutOuterDots(text::asciiLowercased(host)));
  if (!CatalogValidator::isHost(h))
    return false;
  const auto labels = nonEmptyPieces(h, '.');
  if (labels.empty())
    return false;
  // Only the last label is compared with the reserved names: "mail.corp" is refused, while
  // "corp.example.com" is not refused for its first label.
  const std::string& top = labels.back();
  // isHost admits ASCII only, so the letters of any script are the ASCII letters here.
  const bool hasLetter = std::any_of(top.begin(), top.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (!hasLetter || top.rfind("0x", 0) == 0)
    return false;
  for (std::string_view reserved : reservedLastLabels)
    if (top == reserved)
      return false;
  return true;
}

std::string ProviderDiscovery::baseDomain(std::string_view host) {
  const std::string lowered = text::lowercased(host);
  const auto labels = nonEmptyPieces(withoutOuterDots(lowered), '.');
  size_t keep = 2;
  // "mail.example.co.uk" ends in a two-letter label after the listed "co", so three labels stay:
  // "example.co.uk". "imap.example.com" keeps two: "example.com".
  if (labels.size() >= 3 && labels.back().size() == 2 &&
      countrySecondLevels().count(labels[labels.size() - 2]))
    keep = 3;
  // Without this cap, a host of one label or none would make the unsigned subtraction below wrap
  // around.
  keep = std::min(keep, labels.size());
  std::string joined;
  for (size_t i = labels.size() - keep; i < labels.size(); ++i) {
    if (!joined.empty())
      joined += '.';
    joined += labels[i];
  }
  return joined;
}

bool ProviderDiscovery::serversBelong(const ProviderDiscoveryResult& result,
                                      const std::string& domain,
                                      const std::vector<std::string>& mxHosts) {
  const auto allowed = allowedBaseDomains(domain, mxHosts);
  if (!result.imap || !allowed.count(baseDomain(result.imap->host)))
    return false;
  if (!result.smtp || !allowed.count(baseDomain(result.smtp->host)))
    return false;
  return true;
}

std::optional<ServerEndpoint> ProviderDiscovery::pick(const std::vector<SRVRecord>& records,
                                                      TransportSecurity security) {
  std::optional<ServerEndpoint> best;
  const SRVRecord* chosen = nullptr;
  for (const SRVRecord& record : records) {
    if (record.port == 0)
      continue;
    // A target of "." alone, which in SRV records means the service is not offered, becomes empty
    // here and is skipped.
    const std::string host(withoutOuterDots(text::asciiLowercased(record.target)));
    if (host.empty() || !isPublicMailHost(host))
      continue;
    // The strict comparisons keep the earlier record on a full tie. Given priority/weight pairs
    // 10/5, 10/20 and 20/90, the second wins: its priority equals the first's and its weight is
    // higher, and the third's priority is worse.
    const bool better = !chosen || record.priority < chosen->priority ||
                        (record.priority == chosen->priority && record.weight > chosen->weight);
    if (better) {
      chosen = &record;
      best = ServerEndpoint{host, record.port, security};
    }
  }
  return best;
}

} // namespace zarodido
