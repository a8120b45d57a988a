#include "Bridge/EngineCache.h"

#include "Support/Text/Unicode.h"

namespace brisvane {

std::vector<std::string> EngineCache::userAddresses() const {
  std::vector<std::string> out;
  out.reserve(summaries.size());
  for (const auto& summary : summaries) out.push_back(zarodido::text::lowercased(summary.config.email));
  return out;
}

} // namespace brisvane
