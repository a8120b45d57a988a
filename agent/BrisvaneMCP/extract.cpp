// brisvane-mcp-extract: reads the text of one attachment in a process of its own, so that a file
// that crashes or hangs a parser cannot take the app down. One request on standard input, one
// reply on standard output (MCPExtractionProcess describes both); the process limits its own
// memory, CPU time and file writes before it reads the file.

#include "MCPKit/MCPExtractionProcess.h"

#include <csignal>
#include <cstddef>
#include <unistd.h>

namespace {
// Set when an allocation fails. At its memory limit the PDF library stops the process (it prints
// "Out of memory" and aborts) rather than report the failure; the reply then names the limit
// instead of a damaged file.
volatile sig_atomic_t allocationFailed = 0;
} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The program's own allocation entry points note a failure and hand the work to the C library's;
// every block is still the C library's, freed by its free. (Sanitizer builds keep their own
// allocator, and no memory limit applies there.)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);

void* malloc(std::size_t size) {
  void* block = __libc_malloc(size);
  if (block == nullptr && size != 0)
    allocationFailed = 1;
  return block;
}

void* calloc(std::size_t count, std::size_t size) {
  void* block = __libc_calloc(count, size);
  if (block == nullptr && count != 0 && size != 0)
    allocationFailed = 1;
  return block;
}

void* realloc(void* block, std::size_t size) {
  void* moved = __libc_realloc(block, size);
  if (moved == nullptr && size != 0)
    allocationFailed = 1;
  return moved;
}
}
#endif

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  return mcpkit::MCPExtractionProcess::serve(STDIN_FILENO, STDOUT_FILENO, &allocationFailed);
}
