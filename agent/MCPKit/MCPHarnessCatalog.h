#pragma once

// The agent clients the installer knows how to set up: where each keeps its MCP configuration
// under the home folder, in which format the server entry is written there, how to tell that it is
// installed, which words its own name contains when it introduces itself, and a note for the
// user. Configuration paths are the ones the clients use on Linux; a client without a Linux build
// keeps the path of its original platform (linuxBuild false), and the command line says so.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace mcpkit {

/// How the server entry is written into a client's configuration file.
struct MCPConfigFormat {
  enum class Kind {
    /// One plain JSON object; the entry under keyPath, with "command", "args", "env" (and
    /// "type": "stdio" when typed).
    json,
    /// The same shape, but the file is never edited: only a snippet is offered.
    snippetOnly,
    /// TOML; the entry is the program's own table and its env sub-table.
    toml,
    /// One plain JSON object; the entry under "mcp" in opencode's shape.
    opencode,
  };
  Kind kind = Kind::json;
  std::vector<std::string> keyPath;
  bool typed = false;

  static MCPConfigFormat jsonAt(std::vector<std::string> keyPath, bool typed) {
    return {Kind::json, std::move(keyPath), typed};
  }
  static MCPConfigFormat snippetOnlyAt(std::vector<std::string> keyPath, bool typed) {
    return {Kind::snippetOnly, std::move(keyPath), typed};
  }
  static MCPConfigFormat toml() { return {Kind::toml, {}, false}; }
  static MCPConfigFormat opencode() { return {Kind::opencode, {}, false}; }

  friend bool operator==(const MCPConfigFormat&, const MCPConfigFormat&) = default;
};

std::ostream& operator<<(std::ostream& out, const MCPConfigFormat& format);

/// One known agent client.
struct MCPHarnessSpec {
  std::string id;
  std::string name;
  /// Relative to the home folder; empty for the manual-setup row.
  std::string configPath;
  MCPConfigFormat format;
  /// Relative to the home folder; any that exists means installed.
  std::vector<std::string> detectionPaths;
  /// Application bundle names looked for in the installer's application folders.
  std::vector<std::string> detectionApps;
  /// Lower-case words the client's announced name must contain (empty: no such check).
  std::vector<std::string> clientHints;
  std::string note;
  /// False for a client that has no Linux build: its configuration path is the one of its
  /// original platform, kept under the home folder for a user who runs it some other way.
  bool linuxBuild = true;

  friend bool operator==(const MCPHarnessSpec&, const MCPHarnessSpec&) = default;
};

struct MCPHarnessCatalog {
  /// The name of the server entry in every client's configuration.
  static constexpr std::string_view entryName = "brisvane";
  /// The id of the manual-setup row.
  static constexpr std::string_view customID = "custom";

  /// The nine rows in display order; built once, never changed. Thread-safe.
  static const std::vector<MCPHarnessSpec>& all();
  /// The first row with exactly this id (case-sensitive), or none.
  static std::optional<MCPHarnessSpec> spec(std::string_view id);
};

} // namespace mcpkit
