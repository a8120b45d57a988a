/*
 * Runs the benchmarks the command line selects: the two-argument form passes a null reporter to
 * the other, which brackets the run between Initialize and Shutdown.
 */
#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <csignal>

namespace zarodido::bench {

int runBenchmarks(int& argc, char** argv) {
  return runBenchmarks(argc, argv, nullptr);
}

int runBenchmarks(int& argc, char** argv, benchmark::BenchmarkReporter* display) {
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks(display);
  benchmark::Shutdown();
  return 0;
}

} // namespace zarodido::bench
