#pragma once

// The agent-access policy: the user's settings, the bounds of every agent request, and the
// registered agent clients ("harnesses"). Plain values; "state.json" holds one MCPState
// (MCPStateFile.h).

#include "MCPKit/MCPCommon.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mcpkit {

/// The numeric bounds of agent requests.
struct MCPLimits {
  /// Requests ("tools_list" and "call") one agent may make in any 60 seconds.
  int64_t requestsPerMinute = 60;
  /// The most results one search returns.
  int64_t maxSearchLimit = 25;
  /// The longest message body handed to an agent, in characters.
  int64_t maxBodyCharacters = 20000;
  /// The largest tool result text, in UTF-8 bytes.
  int64_t maxResultBytes = 200000;
  /// The largest tool-argument JSON, in UTF-8 bytes.
  int64_t maxArgumentBytes = 262144;

  friend bool operator==(const MCPLimits&, const MCPLimits&) = default;
};

struct MCPSettings {
  /// Agent access as a whole; while false every request is refused.
  bool masterEnabled = false;
  /// The tool permissions that are on (MCPTools::defaultEnabledPermissions() by default).
  std::set<std::string> enabledPermissions;
  /// Addresses of accounts that agents may not see.
  std::set<std::string> excludedAccounts;
  MCPLimits limits;
  /// Whether the activity log records the text of agents' searches.
  bool logSearchText = false;
  /// Days that activity-log entries are kept; absent keeps them until the user clears the log.
  std::optional<int64_t> retentionDays = 90;
  /// Seconds the app waits for the user to confirm an agent's send or write.
  int64_t confirmTimeoutSeconds = 120;

  /// The defaults: every permission but "send_message" on, everything else as initialised above.
  MCPSettings();

  friend bool operator==(const MCPSettings&, const MCPSettings&) = default;
};

/// One registered agent client.
struct MCPHarnessRecord {
  /// Unique in the policy; also the key of the agent's token.
  std::string id;
  /// Display name, shown in the activity log and the handshake reply.
  std::string name;
  /// False refuses every request of this agent.
  bool allowed = true;
  Date createdAt;
  /// When the agent last passed the admission checks; absent until then.
  std::optional<Date> lastSeen;
  /// Fragments of the client names this registration accepts; empty binds the name at the first
  /// handshake instead.
  std::vector<std::string> clientHints;
  /// The client name bound at the first handshake; cleared by every new registration.
  std::optional<std::string> boundClientName;

  /// Whether the client name an agent announced fits this registration: the name, trimmed of white
  /// space and line breaks and lower-cased, must not be empty; with hints it must contain one of
  /// them (lower-cased, as a substring); without hints it must equal the bound name (lower-cased)
  /// when one is bound, and may be anything otherwise. Never fails.
  bool acceptsClient(std::string_view announced) const;

  friend bool operator==(const MCPHarnessRecord&, const MCPHarnessRecord&) = default;
};

/// The whole policy.
struct MCPState {
  MCPSettings settings;
  /// In registration order.
  std::vector<MCPHarnessRecord> harnesses;

  friend bool operator==(const MCPState&, const MCPState&) = default;
};

// Printers for test failures.
std::ostream& operator<<(std::ostream& out, const MCPHarnessRecord& record);
std::ostream& operator<<(std::ostream& out, const MCPState& state);

} // namespace mcpkit
