#pragma once

namespace benchmark {
class BenchmarkReporter;
}

namespace zarodido::bench {

/// The body of every benchmark program's main: ignores SIGPIPE (a peer that closes its end must
/// surface as an error from send, never kill the run), reads Google Benchmark's options from the
/// command line and runs the benchmarks they select. Returns the exit status: 1 when an argument
/// is not known, else 0. A program that takes options of its own removes them from argv first.
int runBenchmarks(int& argc, char** argv);
/// The same with a reporter of the program's own for the console (Google Benchmark's default when
/// display is null).
int runBenchmarks(int& argc, char** argv, benchmark::BenchmarkReporter* display);

} // namespace zarodido::bench
