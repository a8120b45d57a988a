#pragma once

#include <ostream>
#include <string>

namespace mcpkit {

/// One message handed to an agent.
struct MCPMailRead {
  /// The message handle the agent was given.
  std::string id;
  /// The sender as one display line (MCPDisplayText::line, 120 characters).
  std::string from;
  /// The subject as one display line (200 characters).
  std::string subject;

  friend bool operator==(const MCPMailRead&, const MCPMailRead&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const MCPMailRead& read) {
  return out << "{" << read.id << ", " << read.from << ", " << read.subject << "}";
}

} // namespace mcpkit
