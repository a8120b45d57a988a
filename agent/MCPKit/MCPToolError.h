#pragma once

#include <ostream>
#include <stdexcept>
#include <string>

namespace mcpkit {

/// The error a tool raises for anything the agent should read: its one English sentence goes back
/// to the agent unchanged. The only error whose text reaches an agent.
class MCPToolError : public std::runtime_error {
public:
  explicit MCPToolError(const std::string& message) : std::runtime_error(message) {}

  std::string message() const { return what(); }

  friend bool operator==(const MCPToolError& a, const MCPToolError& b) {
    return std::string(a.what()) == b.what();
  }
  friend std::ostream& operator<<(std::ostream& out, const MCPToolError& error) {
    return out << "MCPToolError(" << error.what() << ")";
  }
};

} // namespace mcpkit
