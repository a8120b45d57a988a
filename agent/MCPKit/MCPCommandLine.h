#pragma once

// The management face of brisvane-mcp: started with arguments it prints its usage or version,
// makes a token, lists the agent clients it knows, prints the configuration entry for one,
// reports whether a client's configuration holds the expected entry, and installs or removes that
// entry, registering or unregistering the client with the app's policy on the way. Single-threaded;
// the installer's lock file and the policy store protect what is shared with the app.
//
// A token never has to travel on the command line, where other users of the machine can read it:
// "--install" and "--print-config" also take it from standard input ("--token-stdin") or from the
// environment variable BRISVANE_MCP_TOKEN, and "--install" makes a fresh one when none is given.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mcpkit {

struct MCPCommandLine {
  using Output = std::function<void(const std::string&)>;

  /// What the program's surroundings give the command line; the defaults are the process's.
  struct Environment {
    /// Looks an environment variable up (none when unset).
    std::function<std::optional<std::string>(const std::string&)> variable;
    /// Standard input, for "--token-stdin".
    std::istream* input = nullptr;
    /// The home folder used when "--home" is not given.
    std::optional<std::filesystem::path> home;

    static Environment process();
  };

  /// Runs the arguments after the program name. None: no arguments, serve MCP on stdio. Otherwise
  /// the exit status: 0 done; 1 the installer failed ("Install failed: ..." / "Uninstall failed:
  /// ..." on err); 2 "--install" for a snippet-only client; 64 a first argument that is neither
  /// "-h" nor an option (nothing printed), an unknown mode (usage on err), or a missing or unknown
  /// client id. Each out and err call is one line (the caller adds the line feed). Never throws.
  static std::optional<int32_t> run(const std::vector<std::string>& arguments,
                                    const std::string& selfPath, const Output& out,
                                    const Output& err,
                                    const Environment& environment = Environment::process());

  /// The usage text, lines joined by line feeds without a final one.
  static const std::string& usage();
};

} // namespace mcpkit
