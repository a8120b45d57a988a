#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <csignal>

namespace zarodido::bench {

int runBenchmarks(int& argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

} // namespace zarodido::bench
