// The agent's whole road: an MCP request written to brisvane-mcp's standard input, through the
// program, the app socket, the socket server and the tool service to a fake mailbox, and the
// reply back on its standard output; p50 and p99 per request against a bare socket round trip of
// the same reply (prepared, answered by a server that does nothing else). Then the activity log's
// append below and at its cap, and the text of a 50 MB PDF read in the extractor process (time
// and the child's peak memory).

#include "MCPKitBenchSupport.h"
#include "MCPKit/MCPAuditLog.h"
#include "MCPKit/MCPExtractionProcess.h"
#include "MCPKit/MCPSocketServer.h"
#include "Support/Files/Files.h"
#include "agent/BrisvaneMCP/ProgramRunner.h"
#include "agent/MCPKit/DocumentBuilders.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace mcpkit::bench {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr int requestsPerRun = 2000;

double micros(SteadyClock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

std::string call(int id) {
  return json::Value{{"jsonrpc", "2.0"},
                     {"id", id},
                     {"method", "tools/call"},
                     {"params", {{"name", "read_message"}, {"arguments", {{"message_id", "msg_1"}}}}}}
             .dump() +
         "\n";
}

void BM_AgentToMailboxAndBack(benchmark::State& state) {
  test::ServiceHarness app;
  std::string body;
  for (int i = 0; i < 40; ++i)
    body += "<p>Paragraph " + std::to_string(i) + " of a message body.</p>\n";
  app.backend->addMessage("msg_1", "work@example.com", "Ann <ann@example.com>", "Numbers", body);
  app.setSettings([](MCPSettings& settings) { settings.limits.requestsPerMinute = 1'000'000'000; });
  const std::string path = (app.temp / "app.sock").string();
  MCPSocketServer server(path, MCP::maxFrameBytes,
                         [&](std::string_view frame) { return app.service->handleFrame(frame); });
  server.start();
  test::RunningProgram agent({BRISVANE_MCP_PROGRAM},
                             {{"BRISVANE_SOCKET", path}, {"BRISVANE_MCP_TOKEN", app.token}});
  agent.write(json::Value{{"jsonrpc", "2.0"},
                          {"id", 0},
                          {"method", "initialize"},
                          {"params",
                           {{"protocolVersion", "2025-06-18"},
                            {"capabilities", json::Value::object()},
                            {"clientInfo", {{"name", "Bench"}, {"version", "1"}}}}}}
                  .dump() +
              "\n");
  agent.readLine();

  // The bare server answers with the frame the app sends for this call.
  const std::string frame = JSON::data(app.frame("call", {{"name", "read_message"},
                                                          {"arguments", {{"message_id", "msg_1"}}}})) + "\n";
  BareServer bare(app.service->handleFrame(frame));

  std::vector<double> full, raw;
  int id = 1;
  for (auto _ : state) {
    for (int i = 0; i < requestsPerRun; ++i) {
      const auto start = SteadyClock::now();
      agent.write(call(id++));
      benchmark::DoNotOptimize(agent.readLine());
      full.push_back(micros(SteadyClock::now() - start));
      const auto bareStart = SteadyClock::now();
      bareRoundTrip(bare.path, frame);
      raw.push_back(micros(SteadyClock::now() - bareStart));
    }
  }
  const Latencies a = percentiles(full);
  const Latencies b = percentiles(raw);
  state.counters["p50_us"] = a.p50;
  state.counters["p99_us"] = a.p99;
  state.counters["bare_p50_us"] = b.p50;
  state.counters["bare_p99_us"] = b.p99;
  state.counters["p50_ratio"] = a.p50 / b.p50;
  state.counters["p99_ratio"] = a.p99 / b.p99;
  agent.finish();
}
BENCHMARK(BM_AgentToMailboxAndBack)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One record per iteration into a log holding `prefill` entries; at the cap every thousandth record
// trims a batch and rewrites the file.
void BM_AuditAppend(benchmark::State& state) {
  test::TempDir temp;
  const fs::path file = temp / "audit.jsonl";
  const int prefill = static_cast<int>(state.range(0));
  {
    std::string text;
    MCPAuditEntry entry;
    entry.time = Date::fromUnixSeconds(1740823200);
    entry.harness = "Agent";
    entry.tool = "read_message";
    entry.account = "work@example.com";
    entry.summary = "read message msg_1, session now mail-influenced";
    entry.mailInfluenced = true;
    for (int i = 0; i < prefill; ++i) {
      entry.id = zarodido::UUID::random();
      text += MCPAuditLog::encode(entry) + "\n";
    }
    zarodido::files::writeFileAtomically(file, text);
  }
  MCPAuditLog log(file);
  std::vector<double> each;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    log.record("Agent", "read_message", "work@example.com", MCPResult::ok,
               "read message msg_1, session now mail-influenced", true);
    each.push_back(micros(SteadyClock::now() - start));
  }
  const Latencies l = percentiles(each);
  state.counters["p50_us"] = l.p50;
  state.counters["p99_us"] = l.p99;
  state.counters["max_us"] = *std::max_element(each.begin(), each.end());
}
BENCHMARK(BM_AuditAppend)->Arg(0)->Arg(static_cast<int64_t>(MCPAuditLog::maxEntries))
    ->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_PDFText50MB(benchmark::State& state) {
  // Pages of prose until the file is just under the 50 MiB an attachment may have.
  const std::string line =
      "The quarterly report shows steady growth in every region, with margins above plan. ";
  std::vector<std::string> pages;
  std::size_t size = 0;
  while (size < (49u << 20) + (1u << 19)) {
    std::string page;
    for (int i = 0; i < 100; ++i)
      page += (i ? "\n" : "") + line + std::to_string(pages.size());
    size += page.size() + 100 * 8 + 300;
    pages.push_back(std::move(page));
  }
  const std::string pdf = test::pdf(pages);
  MCPExtractionProcess process(BRISVANE_MCP_EXTRACT);
  MCPExtractionProcess::Usage usage;
  std::size_t characters = 0;
  for (auto _ : state) {
    const MCPAttachmentText text = process.extract(pdf, "big.pdf", "application/pdf", usage);
    characters = text.text.size();
  }
  state.counters["file_MB"] = static_cast<double>(pdf.size()) / (1 << 20);
  state.counters["pages"] = static_cast<double>(pages.size());
  state.counters["text_MB"] = static_cast<double>(characters) / (1 << 20);
  state.counters["child_peak_MB"] = static_cast<double>(usage.peakResidentBytes) / (1 << 20);
  state.counters["child_cpu_s"] = usage.cpuSeconds;
}
BENCHMARK(BM_PDFText50MB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace mcpkit::bench
