// brisvane-mcp-extract: reads the text of one attachment in a process of its own, so that a file
// that crashes or hangs a parser cannot take the app down. One request on standard input, one
// reply on standard output (MCPExtractionProcess describes both); the process limits its own
// memory, CPU time and file writes before it reads the file.

#include "MCPKit/MCPExtractionProcess.h"

#include <csignal>
#include <unistd.h>

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  return mcpkit::MCPExtractionProcess::serve(STDIN_FILENO, STDOUT_FILENO);
}
