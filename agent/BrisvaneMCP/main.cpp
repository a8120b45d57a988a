// brisvane-mcp: started by an agent client without arguments, it serves MCP on standard input and
// output and forwards every request to the running app over the app socket; started with
// arguments, it manages agent clients' configuration (MCPCommandLine). As a server it never opens
// the mail store, starts no process and writes no file.

#include "BrisvaneMCP/StdioServer.h"
#include "MCPKit/MCP.h"
#include "MCPKit/MCPCommandLine.h"
#include "MCPKit/MCPPaths.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return "/";
}

void writeError(const std::string& text) {
  const std::string line = text + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0)
      return;
    done += static_cast<std::size_t>(n);
  }
}

} // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A client that closes its end must surface as a failed write, never end the program.
  std::signal(SIGPIPE, SIG_IGN);

  std::error_code error;
  const fs::path selfPath =
      fs::absolute(argc > 0 ? fs::path(argv[0]) : fs::path("brisvane-mcp"), error).lexically_normal();
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  const std::string resolvedSelf = error ? selfPath.string() : executable.string();

  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::optional<int32_t> status = mcpkit::MCPCommandLine::run(
      arguments, resolvedSelf,
      [](const std::string& text) {
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
      },
      writeError);
  if (status) {
    std::fflush(stdout);
    return *status;
  }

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
