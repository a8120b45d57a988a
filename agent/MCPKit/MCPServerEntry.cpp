/*
 * Builds the configuration entry that starts the helper, and prints entries in a form that hides
 * variable values.
 */
#include "MCPKit/MCPServerEntry.h"

#include "MCPKit/MCP.h"

namespace mcpkit {

MCPServerEntry MCPServerEntry::make(const std::string& helper, const std::string& token,
                                    const std::optional<std::string>& socket) {
  MCPServerEntry entry;
  entry.command = helper;
  entry.env[std::string(MCP::tokenEnv)] = token;
  if (socket)
    entry.env[std::string(MCP::socketEnv)] = *socket;
  return entry;
}

std::ostream& operator<<(std::ostream& out, const MCPServerEntry& entry) {
  out << "{" << entry.command << " [";
  for (std::size_t i = 0; i < entry.args.size(); ++i)
    out << (i ? ", " : "") << entry.args[i];
  out << "] env:";
  // Shows the length in place of the value: a variable A holding "abc" prints as A=<3 bytes>.
  for (const auto& [name, value] : entry.env)
    out << " " << name << "=<" << value.size() << " bytes>";
  return out << "}";
}

} // namespace mcpkit
