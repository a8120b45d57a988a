#pragma once

// Standard error for the helper programs: a text written whole, with its line end, unbuffered
// (one write where the pipe takes it), before any other output could interleave.

#include <string>
#include <unistd.h>

namespace brisvane_mcp {

inline void writeError(const std::string& text) {
  const std::string line = text + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0)
      return;
    done += static_cast<std::size_t>(n);
  }
}

} // namespace brisvane_mcp
