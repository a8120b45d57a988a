#pragma once

// The form of the policy file "state.json": one JSON object keyed by the field names of MCPState,
// written pretty-printed with sorted keys, dates as ISO 8601 texts in whole seconds UTC ("Z"), the
// two sets as arrays. Reading is strict: a missing key or a wrong type makes the whole file
// unreadable; only "retentionDays", "lastSeen" and "boundClientName" may be absent or null, and an
// absent "retentionDays" means "keep until cleared", not 90. Unknown keys are ignored.

#include "MCPKit/MCPState.h"

#include <string>
#include <string_view>

namespace mcpkit {

struct MCPStateFile {
  /// The file's bytes for state. Fractions of a second in dates are dropped. Never fails.
  static std::string encode(const MCPState& state);

  /// The state in bytes. Throws json::DecodeError for text that does not parse, a missing or null
  /// required key, a value of the wrong kind, an integer out of the 64-bit range, or a date that is
  /// not an ISO 8601 text in whole seconds.
  static MCPState decode(std::string_view bytes);
};

} // namespace mcpkit
