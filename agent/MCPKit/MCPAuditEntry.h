#pragma once

#include "MCPKit/MCPCommon.h"
#include "MCPKit/MCPResult.h"
#include "Support/Text/UUID.h"

#include <optional>
#include <ostream>
#include <string>

namespace mcpkit {

/// One event of the activity log: a handshake, a tool call or a refused request.
struct MCPAuditEntry {
  zarodido::UUID id;
  Date time;
  /// The agent client's display name, or "unknown" when the token matched no registration.
  std::string harness;
  /// The tool's name, or the service's label for a non-tool event.
  std::string tool;
  std::string account;
  MCPResult result = MCPResult::ok;
  std::string summary;
  /// Whether the agent's session had read mail before the call; absent when not said.
  std::optional<bool> mailInfluenced;

  friend bool operator==(const MCPAuditEntry&, const MCPAuditEntry&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const MCPAuditEntry& entry) {
  return out << "{" << entry.id.uuidString() << " @" << entry.time.timeIntervalSinceReferenceDate
             << " " << entry.harness << " " << entry.tool << " " << entry.account << " "
             << entry.result << " \"" << entry.summary << "\"}";
}

} // namespace mcpkit
