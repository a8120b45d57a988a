#pragma once

// The app's command-line options for agent access: an isolated data folder ("--data-dir") and the
// agent socket's path ("--mcp-socket").

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brisvane {

struct MCPLaunchOptions {
  /// The app's isolated data folder; its "mcp" folder then holds the agent-access files.
  std::optional<std::filesystem::path> dataDir;
  /// The socket path, used unchanged (no "~" expansion); also written into every server entry.
  std::optional<std::string> socketPath;
  /// A folder used in place of the user's home when agent clients' configuration files are looked
  /// up, detected or edited; never set at launch.
  std::optional<std::filesystem::path> homeOverride;

  /// From the process's arguments (program path included). An option's value is the argument after
  /// the first argument equal to its name, whatever it holds ("--data-dir --mcp-socket" names a
  /// folder "--mcp-socket"); when that argument is the last one, the rest of the first argument
  /// that begins with the name and "=" (possibly empty); else absent. Pure; never fails.
  static MCPLaunchOptions parse(const std::vector<std::string>& arguments);

  friend bool operator==(const MCPLaunchOptions&, const MCPLaunchOptions&) = default;
};

} // namespace brisvane
