/*
 * Answers lookups on a decoded catalog by scanning its providers in order and returning a copy of
 * the first match. The searched text is normalised once up front, and each lookup has its own
 * degree of normalisation. Domain and MX lookups try a provider's regions before its own lists, so
 * that the more specific region is reported. Nothing is cached or changed between calls.
 */
#include "Catalog/ProviderCatalog.h"

#include "Support/Text/Unicode.h"

#include <algorithm>

namespace zarodido {

namespace {

// An absent list contains nothing. Entries are compared exactly as stored, so the caller passes
// text that is already lower-cased.
bool catalogListContains(const std::optional<std::vector<std::string>>& list,
                         std::string_view entry) {
  return list && std::find(list->begin(), list->end(), entry) != list->end();
}

/// An MX pattern against a normalised host: "*.example.com" covers every host strictly below
/// example.com (not example.com itself, not "badexample.com"); any other pattern only itself.
bool mxPatternMatches(std::string_view pattern, std::string_view host) {
  const std::string lowered = text::lowercased(pattern);
  std::string_view view = lowered;
  if (view.starts_with("*.")) {
    view.remove_prefix(1); // keep the dot, so the host needs at least one label before it
    // Relies on hosts having no leading dot: ".example.com" would otherwise match "*.example.com"
    // without any label in front.
    return host.ends_with(view);
  }
  return host == view;
}

// "..MX1.Example.com." becomes "mx1.example.com", and a host of dots only becomes empty. Spaces
// are kept. The result is a new string because the view points into a local.
std::string normalisedMXHost(std::string_view host) {
  const std::string lowered = text::lowercased(host);
  std::string_view view = lowered;
  while (!view.empty() && view.front() == '.')
    view.remove_prefix(1);
  while (!view.empty() && view.back() == '.')
    view.remove_suffix(1);
  return std::string(view);
}

// Only whether some pair matches is reported, not which one, so the order of the two loops doesn't
// affect the result.
bool anyHostMatches(const std::vector<std::string>& hosts,
                    const std::optional<std::vector<std::string>>& patterns) {
  if (!patterns)
    return false;
  for (const auto& host : hosts) {
    for (const auto& pattern : *patterns) {
      if (mxPatternMatches(pattern, host))
        return true;
    }
  }
  return false;
}

} // namespace

std::optional<CatalogAuthMethod> CatalogProvider::method(std::string_view kind) const {
  for (const auto& candidate : authMethods) {
    if (candidate.kind == kind)
      return candidate;
  }
  return std::nullopt;
}

bool CatalogProvider::servesIMAP(std::string_view host) const {
  const std::string lowered = text::lowercased(host);
  // Trims any mix of dots and white space, so " IMAP.Example.com. " is looked up as
  // "imap.example.com". The view borrows from lowered, which must stay alive until the last
  // comparison.
  const std::string_view wanted =
      text::trimmedView(lowered, [](char32_t c) { return c == U'.' || text::isWhiteSpace(c); });
  if (text::lowercased(imap.host) == wanted)
    return true;
  if (regions) {
    for (const auto& region : *regions) {
      if (text::lowercased(region.imap.host) == wanted)
        return true;
    }
  }
  return false;
}

std::optional<CatalogProvider> ProviderCatalog::provider(std::string_view key) const {
  for (const auto& candidate : providers) {
    if (candidate.key == key)
      return candidate;
  }
  return std::nullopt;
}

std::optional<CatalogMatch> ProviderCatalog::matchDomain(std::string_view domain) const {
  const std::string wanted = text::lowercased(domain);
  for (const auto& candidate : providers) {
    if (candidate.regions) {
      // A domain listed both in a region and in the provider itself is returned with the region,
      // because regions are tried first.
      for (const auto& region : *candidate.regions) {
        if (catalogListContains(region.domains, wanted))
          return CatalogMatch{candidate, region};
      }
    }
    if (std::find(candidate.domains.begin(), candidate.domains.end(), wanted) !=
        candidate.domains.end()) {
      return CatalogMatch{candidate, std::nullopt};
    }
  }
  return std::nullopt;
}

std::optional<CatalogMatch>
ProviderCatalog::matchMXHosts(const std::vector<std::string>& mxHosts) const {
  std::vector<std::string> hosts;
  hosts.reserve(mxHosts.size());
  for (const auto& host : mxHosts)
    hosts.push_back(normalisedMXHost(host));
  if (hosts.empty())
    return std::nullopt;

  // Provider order outranks host order: if the second host fits the first provider and the first
  // host fits the second provider, the first provider wins.
  for (const auto& candidate : providers) {
    if (candidate.regions) {
      for (const auto& region : *candidate.regions) {
        if (anyHostMatches(hosts, region.mx))
          return CatalogMatch{candidate, region};
      }
    }
    if (anyHostMatches(hosts, candidate.mx))
      return CatalogMatch{candidate, std::nullopt};
  }
  return std::nullopt;
}

std::vector<CatalogProvider> ProviderCatalog::listed() const {
  std::vector<CatalogProvider> result;
  for (const auto& candidate : providers) {
    // Comparing the optional with true leaves out both absent and false; testing it alone would
    // let a present false through.
    if (candidate.listed == true)
      result.push_back(candidate);
  }
  return result;
}

} // namespace zarodido
