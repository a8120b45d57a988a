/*
 * Chooses the protocol version to answer with by comparing version strings as text.
 */
#include "MCPKit/MCP.h"

#include <algorithm>

namespace mcpkit {

std::string_view MCP::negotiate(std::optional<std::string_view> requested) {
  const std::string_view latest =
      *std::max_element(knownProtocolVersions.begin(), knownProtocolVersions.end());
  const std::string_view oldest =
      *std::min_element(knownProtocolVersions.begin(), knownProtocolVersions.end());
  if (!requested)
    return latest;
  for (std::string_view known : knownProtocolVersions)
    if (*requested == known)
      return known;
  // Text order is date order for this form: "2026-01-01" gives "2025-11-25", while "2025-08-01"
  // gives "2025-06-18".
  if (*requested > latest)
    return latest;
  return oldest;
}

} // namespace mcpkit
