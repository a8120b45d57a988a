#pragma once

// BRISVANE_BENCH_PERF_FIFO names the control fifo of a `perf record --control=fifo:PATH -D -1`
// started around a benchmark program: the profile then covers only the passes a benchmark marks
// with profileControl("enable") and profileControl("disable") (the warm first sync, the indexing),
// not the mailboxes' making or the passes before them. Without the variable it does nothing.

#include <cstdlib>
#include <fstream>

namespace zarodido::bench {

inline void profileControl(const char* command) {
  const char* fifo = std::getenv("BRISVANE_BENCH_PERF_FIFO");
  if (fifo == nullptr)
    return;
  std::ofstream(fifo) << command << '\n';
}

} // namespace zarodido::bench
