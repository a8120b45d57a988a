#pragma once

// Where the tool service writes its audit records: the agent-access activity log implements it.

#include "MCPKit/MCPAuditEntry.h"

#include <optional>
#include <string>

namespace mcpkit {

class MCPAuditSink {
public:
  virtual ~MCPAuditSink() = default;

  /// Records one entry and returns it as stored: the harness name, the tool label ("handshake",
  /// "tools/list" or the tool's name), the account the request acted on ("none" when none), the
  /// result, a short summary and whether the agent's session had read mail (absent for handshakes
  /// and refusals). The raw values are passed; shortening and masking them is the log's work. Must
  /// be safe to call from any thread and never fail: the log absorbs its own file errors.
  virtual MCPAuditEntry record(const std::string& harness, const std::string& tool,
                               const std::string& account, MCPResult result,
                               const std::string& summary, std::optional<bool> mailInfluenced) = 0;
};

} // namespace mcpkit
