#pragma once

#include "MCPKit/MCPMailRead.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mcpkit {

/// A write that waits for the user's approval.
struct MCPWriteRequest {
  struct Fact {
    std::string label;
    std::string value;

    friend bool operator==(const Fact&, const Fact&) = default;
  };

  /// The agent client's display name.
  std::string harness;
  /// The tool's name ("apply_label", "create_draft", "read_attachment", a workflow tool, ...).
  std::string action;
  /// The call's arguments as MCPService::canonical renders them.
  std::string arguments;
  /// At most 20 messages the agent client has read.
  std::vector<MCPMailRead> mailRead;
  int64_t mailReadTotal = 0;
  /// Why approval is needed, one sentence.
  std::string reason;
  /// Extra label and value pairs to show, in order.
  std::vector<Fact> facts;

  friend bool operator==(const MCPWriteRequest&, const MCPWriteRequest&) = default;
};

} // namespace mcpkit
