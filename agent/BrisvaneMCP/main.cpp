// brisvane-mcp: started by an agent client without arguments, it serves MCP on standard input and
// output and forwards every request to the running app over the app socket; started with
// arguments, it hands over to brisvane-mcp-setup beside it, which manages agent clients'
// configuration (MCPCommandLine). As a server it never opens the mail store, starts no process
// and writes no file. It is built from the few sources a request needs and links only what they
// use, so that it answers an agent's first request within a few milliseconds of its start.

#include "BrisvaneMCP/ErrorOutput.h"
#include "BrisvaneMCP/StdioServer.h"
#include "MCPKit/MCP.h"
#include "MCPKit/MCPPaths.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <string>
#include <unistd.h>

using brisvane_mcp::writeError;

namespace {

namespace fs = std::filesystem;

fs::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return "/";
}

// The command line lives in brisvane-mcp-setup beside this program; it gets the arguments as
// they came, and its exit status is this program's.
int runSetup(char** argv) {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  const fs::path setup = (error ? fs::absolute(argv[0], error).parent_path() : executable.parent_path()) /
                         "brisvane-mcp-setup";
  ::execv(setup.c_str(), argv);
  writeError("brisvane-mcp: could not start " + setup.string() + ": " + std::strerror(errno));
  return 70;
}

} // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A client that closes its end must surface as a failed write, never end the program.
  std::signal(SIGPIPE, SIG_IGN);

  if (argc > 1)
    return runSetup(argv);

  const std::string tokenName(mcpkit::MCP::tokenEnv);
  const char* token = std::getenv(tokenName.c_str());
  if (token == nullptr || *token == '\0') {
    writeError("brisvane-mcp: " + tokenName +
               " is not set. Reinstall this server from the Brisvane app (Agent access).");
    return 2;
  }
  const std::string socketName(mcpkit::MCP::socketEnv);
  const char* socket = std::getenv(socketName.c_str());
  const std::string socketPath =
      socket != nullptr && *socket != '\0'
          ? std::string(socket)
          : mcpkit::MCPPaths::socketURL(mcpkit::MCPPaths::baseDirectory(std::nullopt, homeFolder()))
                .string();
  return brisvane_mcp::serveStdio(STDIN_FILENO, STDOUT_FILENO, token, socketPath);
}
