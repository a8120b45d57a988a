// brisvane-mcp-setup: the command-line face of brisvane-mcp (MCPCommandLine), which manages agent
// clients' configuration and the app's registrations. brisvane-mcp hands every call with
// arguments over to this program, so that the stdio server, started for every agent session,
// loads none of what these modes need (the secret stores, the installer, the Unicode tables).
// Entries it writes name brisvane-mcp beside it, whichever of the two was started.

#include "BrisvaneMCP/ErrorOutput.h"
#include "MCPKit/MCPCommandLine.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using brisvane_mcp::writeError;

namespace {

namespace fs = std::filesystem;

} // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);

  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  const fs::path folder = error ? fs::absolute(argc > 0 ? fs::path(argv[0]) : fs::path("."), error).parent_path()
                                : executable.parent_path();
  const std::string helper = (folder / "brisvane-mcp").lexically_normal().string();

  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::optional<int32_t> status = mcpkit::MCPCommandLine::run(
      arguments, helper,
      [](const std::string& text) {
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
      },
      writeError);
  std::fflush(stdout);
  if (!status) {
    // Started without arguments: this program serves nothing.
    writeError(mcpkit::MCPCommandLine::usage());
    return 64;
  }
  return *status;
}
