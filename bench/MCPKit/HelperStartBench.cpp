// brisvane-mcp as an agent client meets it: from the process's start to its first answer (the
// handshake, with the app closed, so the figure is the program's own), median and p90 over many
// starts; and its peak memory after a stream of 64 lines of 8 MB of empty containers (each
// refused unparsed) followed by a ping it must answer, against the 200 MB it must stay under.

#include "agent/BrisvaneMCP/ProgramRunner.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace mcpkit::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

const std::string initialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"Bench","version":"1"}}})"
    "\n";

std::map<std::string, std::string> environment() {
  return {{"BRISVANE_SOCKET", "/nonexistent/brisvane.sock"}, {"BRISVANE_MCP_TOKEN", "bmt_bench"}};
}

void BM_HelperStartToFirstAnswer(benchmark::State& state) {
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    test::RunningProgram helper({BRISVANE_MCP_PROGRAM}, environment());
    helper.write(initialize);
    benchmark::DoNotOptimize(helper.readLine());
    millis.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
    helper.finish();
  }
  std::sort(millis.begin(), millis.end());
  state.counters["p50_ms"] = millis[millis.size() / 2];
  state.counters["p90_ms"] = millis[millis.size() * 9 / 10];
}
BENCHMARK(BM_HelperStartToFirstAnswer)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HelperEmptyContainerStream(benchmark::State& state) {
  const std::string head =
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"list_accounts","arguments":{"a":[)";
  std::string empties;
  while (empties.size() + 3 < 8000000 - head.size())
    empties += "{},";
  empties += "{}";
  for (auto _ : state) {
    test::RunningProgram helper({BRISVANE_MCP_PROGRAM}, environment());
    helper.write(initialize);
    helper.readLine();
    std::thread writer([&] {
      for (int i = 0; i < 64; ++i)
        helper.write(head + empties + "]}},\"id\":" + std::to_string(100 + i) + "}\n");
      helper.write(R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n");
    });
    int answered = 0;
    for (std::string line = helper.readLine(); !line.empty(); line = helper.readLine()) {
      ++answered;
      if (line.find("\"id\":2,") != std::string::npos)
        break;
    }
    writer.join();
    state.counters["answers"] = answered;
    state.counters["peak_MB"] = static_cast<double>(helper.peakResidentBytes()) / 1048576.0;
    state.counters["bytes_per_input_byte"] =
        static_cast<double>(helper.peakResidentBytes()) / (64.0 * 8000000.0);
    helper.finish();
  }
}
BENCHMARK(BM_HelperEmptyContainerStream)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace mcpkit::bench
