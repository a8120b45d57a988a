/*
 * Holds the fixed table of agent clients and prints a configuration format as text. The table is
 * built at the first call of all and shared by reference from then on; spec searches it from the
 * top and hands out a copy of the row.
 */
#include "MCPKit/MCPHarnessCatalog.h"

namespace mcpkit {

// The json and snippetOnly kinds go on to print their key path and the typed mark, while toml and
// opencode return early because they carry neither. The key path mcp, servers with typed set
// prints as json(mcp/servers, typed); mcpServers without it as snippetOnly(mcpServers).
std::ostream& operator<<(std::ostream& out, const MCPConfigFormat& format) {
  switch (format.kind) {
  case MCPConfigFormat::Kind::json:
    out << "json";
    break;
  case MCPConfigFormat::Kind::snippetOnly:
    out << "snippetOnly";
    break;
  case MCPConfigFormat::Kind::toml:
    return out << "toml";
  case MCPConfigFormat::Kind::opencode:
    return out << "opencode";
  }
  out << "(";
  for (std::size_t i = 0; i < format.keyPath.size(); ++i)
    out << (i ? "/" : "") << format.keyPath[i];
  return out << (format.typed ? ", typed)" : ")");
}

const std::vector<MCPHarnessSpec>& MCPHarnessCatalog::all() {
  // A local static is initialized once even when several threads make the first call, and being
  // const it needs no lock afterwards. The values are matched to the fields of MCPHarnessSpec by
  // position: after the format come the detection paths, the application bundles and the name
  // hints, so a row without one of them still needs its empty braces. The last field, linuxBuild,
  // is true where a row leaves it out. The custom row has no path and nothing to detect, which
  // works because its snippetOnly kind is handled before either is used.
  static const std::vector<MCPHarnessSpec> rows = {
      {"claude-code",
       "Claude Code",
       ".claude.json",
       MCPConfigFormat::jsonAt({"mcpServers"}, true),
       {".claude.json", ".claude", ".local/bin/claude"},
       {},
       {"claude"},
       "User-scope entry in ~/.claude.json. Equivalent: claude mcp add-json --scope user."},
      {"zcode",
       "ZCode",
       ".zcode/cli/config.json",
       MCPConfigFormat::jsonAt({"mcp", "servers"}, true),
       {".zcode"},
       {"ZCode.app"},
       {},
       "Entry under mcp.servers in ~/.zcode/cli/config.json."},
      {"cursor",
       "Cursor",
       ".cursor/mcp.json",
       MCPConfigFormat::jsonAt({"mcpServers"}, false),
       {".cursor"},
       {"Cursor.app"},
       {"cursor"},
       "Global MCP file ~/.cursor/mcp.json."},
      {"codex",
       "Codex",
       ".codex/config.toml",
       MCPConfigFormat::toml(),
       {".codex"},
       {},
       {"codex"},
       "[mcp_servers.brisvane] tables in ~/.codex/config.toml."},
      {"opencode",
       "opencode",
       ".config/opencode/opencode.json",
       MCPConfigFormat::opencode(),
       {".config/opencode", ".opencode"},
       {},
       {"opencode"},
       "Entry under mcp in ~/.config/opencode/opencode.json. Restart opencode after connecting."},
      {"claude-desktop",
       "Claude Desktop",
       "Library/Application Support/Claude/claude_desktop_config.json",
       MCPConfigFormat::jsonAt({"mcpServers"}, false),
       {"Library/Application Support/Claude"},
       {"Claude.app"},
       {"claude"},
       "Restart Claude Desktop after installing.",
       false},
      {"windsurf",
       "Windsurf",
       ".codeium/windsurf/mcp_config.json",
       MCPConfigFormat::jsonAt({"mcpServers"}, false),
       {".codeium/windsurf"},
       {"Windsurf.app"},
       {"windsurf"},
       "Config location unverified against this version."},
      // VS Code keeps its user folder under ~/.config/Code on Linux.
      {"vscode",
       "VS Code",
       ".config/Code/User/mcp.json",
       MCPConfigFormat::snippetOnlyAt({"servers"}, true),
       {".config/Code"},
       {"Visual Studio Code.app"},
       {},
       "Add via the MCP: Add Server command or paste into mcp.json (uses a servers key)."},
      {"custom",
       "Other app",
       "",
       MCPConfigFormat::snippetOnlyAt({"mcpServers"}, false),
       {},
       {},
       {},
       "The standard MCP setup: a command, its arguments and one environment variable. If your "
       "app has a form instead of a file, enter the same three values. The first app that "
       "connects with this setup is the only one that can use it; choose Forget to set up a "
       "different one."},
  };
  return rows;
}

std::optional<MCPHarnessSpec> MCPHarnessCatalog::spec(std::string_view id) {
  // Ids are compared exactly, so "codex" finds its row and "Codex" finds none.
  for (const MCPHarnessSpec& row : all())
    if (row.id == id)
      return row;
  return std::nullopt;
}

} // namespace mcpkit
