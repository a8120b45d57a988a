/*
 * Collects the lower-cased addresses that count as the user's own, each account's followed by its
 * aliases, in account order and with duplicates kept; without a defaults store, aliases are left
 * out.
 */
#include "Bridge/EngineCache.h"

#include "Operations/AliasStore.h"
#include "Support/Text/Unicode.h"

namespace brisvane {

std::vector<std::string> EngineCache::userAddresses() const {
  std::vector<std::string> out;
  out.reserve(summaries.size());
  for (const auto& summary : summaries) {
    out.push_back(zarodido::text::lowercased(summary.config.email));
    if (defaults == nullptr) continue;
    for (const auto& alias : AliasStore::load(*defaults, summary.config.email))
      out.push_back(zarodido::text::lowercased(alias.address));
  }
  return out;
}

} // namespace brisvane
