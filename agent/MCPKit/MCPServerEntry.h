#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace mcpkit {

/// The entry that starts brisvane-mcp from an agent client's configuration. Its env holds the
/// agent token: never log or print it.
struct MCPServerEntry {
  /// The absolute path of the helper program.
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;

  /// command = helper, no arguments, env BRISVANE_MCP_TOKEN = token and, only when a socket is
  /// given (even an empty one), BRISVANE_SOCKET = socket. Pure.
  static MCPServerEntry make(const std::string& helper, const std::string& token,
                             const std::optional<std::string>& socket);

  friend bool operator==(const MCPServerEntry&, const MCPServerEntry&) = default;
};

/// Prints the command, the arguments and the names of the variables, never their values.
std::ostream& operator<<(std::ostream& out, const MCPServerEntry& entry);

} // namespace mcpkit
