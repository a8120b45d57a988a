// Tool-call round trips over the app socket, as the helper makes them (one connection per
// request): `tools/list` and a message read from a fake mailbox, through the socket server and the
// tool service, at 1, 8 and 64 concurrent callers and 1, 10 and 50 registered agents. Each is set
// beside a bare Unix-socket round trip of the same request and reply bytes (same connection
// pattern, a server that only reads the line and writes the prepared reply), both with raw bytes
// on the client side and through the helper's link (which parses the reply). Counters: p50 and p99
// per request in microseconds, and the ratios.

#include "BenchMain.h"
#include "MCPKit/FrameReader.h"
#include "MCPKit/MCP.h"
#include "MCPKit/MCPSocketLink.h"
#include "MCPKit/MCPSocketServer.h"
#include "MCPKit/Posix.h"
#include "MCPKitBenchSupport.h"
#include "agent/MCPKit/MCPKitTestSupport.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

namespace mcpkit::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Requests each configuration makes in all, spread over its callers.
constexpr int requestsPerRun = 3200;

class NullAudit : public MCPAuditSink {
public:
  MCPAuditEntry record(const std::string&, const std::string&, const std::string&, MCPResult,
                       const std::string&, std::optional<bool>) override {
    return {};
  }
};

// The app side: a tool service over the fake mailbox with `agents` registered agents, served on a
// socket in a temporary folder.
struct App {
  test::TempDir temp;
  std::shared_ptr<test::FakeMailBackend> backend = std::make_shared<test::FakeMailBackend>();
  std::shared_ptr<MCPPolicyStore> policy;
  std::unique_ptr<MCPService> service;
  std::unique_ptr<MCPSocketServer> server;
  std::vector<std::string> tokens;
  std::string path;

  explicit App(int agents) {
    policy =
        std::make_shared<MCPPolicyStore>(std::nullopt, std::make_shared<MCPMemoryTokenStore>());
    for (int i = 0; i < agents; ++i)
      tokens.push_back(policy->register_("agent" + std::to_string(i), "Agent", {}, std::nullopt));
    policy->mutate([](MCPState& state) {
      state.settings.masterEnabled = true;
      state.settings.limits.requestsPerMinute = 1'000'000'000;
    });
    backend->addAccount("work@example.com", "Work");
    std::string body;
    for (int i = 0; i < 40; ++i)
      body += "<p>Paragraph " + std::to_string(i) + " of a message body.</p>\n";
    backend->addMessage("msg_1", "work@example.com", "Ann <ann@example.com>", "Quarterly numbers",
                        body, {{{"q.pdf", "application/pdf"}, "%PDF"}});
    MCPService::Collaborators parts;
    parts.policy = policy;
    parts.audit = std::make_shared<NullAudit>();
    parts.backend = backend;
    parts.confirmer = std::make_shared<test::ScriptedConfirmer>();
    parts.workflows = std::make_shared<test::FakeWorkflows>();
    parts.attachmentFiles = std::make_shared<test::TestAttachmentFolders>(temp / "files");
    parts.fileServices = std::make_shared<test::TestFileServices>();
    parts.tools = test::testTools();
    service = std::make_unique<MCPService>(std::move(parts));
    path = (temp / "app.sock").string();
    server =
        std::make_unique<MCPSocketServer>(path, MCP::maxFrameBytes, [this](std::string_view frame) {
          return service->handleFrame(frame);
        });
    server->start();
  }
};

// Runs `requestsPerRun` requests of each kind over `callers` threads, each caller taking the kinds
// in turn, so that all of them see the same load on a shared machine.
std::vector<Latencies> measure(int callers, const std::vector<std::function<void(int)>>& kinds) {
  const std::size_t count = kinds.size();
  std::vector<std::vector<std::vector<double>>> times(
      count, std::vector<std::vector<double>>(static_cast<std::size_t>(callers)));
  std::vector<std::thread> threads;
  const int each = requestsPerRun / callers;
  for (int c = 0; c < callers; ++c)
    threads.emplace_back([&, c] {
      for (int i = 0; i < each; ++i)
        for (std::size_t k = 0; k < count; ++k) {
          const auto start = Clock::now();
          kinds[k](c);
          times[k][static_cast<std::size_t>(c)].push_back(
              std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    });
  for (auto& thread : threads)
    thread.join();
  std::vector<Latencies> out;
  for (auto& perCaller : times) {
    std::vector<double> all;
    for (auto& v : perCaller)
      all.insert(all.end(), v.begin(), v.end());
    out.push_back(percentiles(std::move(all)));
  }
  return out;
}

// state.range(0): 0 tools/list, 1 read_message; range(1): callers; range(2): registered agents.
void BM_ToolRoundTrip(benchmark::State& state) {
  const bool read = state.range(0) == 1;
  const int callers = static_cast<int>(state.range(1));
  const int agents = static_cast<int>(state.range(2));
  App app(agents);
  const auto frameFor = [&](int caller) {
    json::Value frame{{"v", 1},
                      {"op", read ? "call" : "tools_list"},
                      {"token", app.tokens[static_cast<std::size_t>(caller % agents)]},
                      {"client", {{"name", "bench"}, {"version", "1"}}},
                      {"session", "cbench"},
                      {"connection", "conn-" + std::to_string(caller)}};
    if (read) {
      frame["name"] = "read_message";
      frame["arguments"] = {{"message_id", "msg_1"}};
    }
    return frame;
  };
  // The bare server answers with exactly the bytes the service gives.
  const std::string sampleRequest = Frame::encode(frameFor(0));
  const std::string sampleReply =
      app.service->handleFrame(sampleRequest.substr(0, sampleRequest.size() - 1));
  BareServer bare(sampleReply);
  std::vector<json::Value> frames;
  for (int c = 0; c < callers; ++c)
    frames.push_back(frameFor(c));

  std::vector<Latencies> results;
  for (auto _ : state) {
    results =
        measure(callers,
                {[&](int caller) {
                   benchmark::DoNotOptimize(
                       MCPSocketLink(app.path, 30).send(frames[static_cast<std::size_t>(caller)]));
                 },
                 [&](int) { bareRoundTrip(bare.path, sampleRequest); },
                 [&](int caller) {
                   benchmark::DoNotOptimize(
                       MCPSocketLink(bare.path, 30).send(frames[static_cast<std::size_t>(caller)]));
                 }});
  }
  const Latencies& service = results[0];
  const Latencies& bareBytes = results[1];
  const Latencies& bareLink = results[2];
  state.counters["p50_us"] = service.p50;
  state.counters["p99_us"] = service.p99;
  // The bare server with raw bytes on the client side: sockets only.
  state.counters["bare_p50_us"] = bareBytes.p50;
  state.counters["bare_p99_us"] = bareBytes.p99;
  state.counters["x_p50"] = service.p50 / bareBytes.p50;
  state.counters["x_p99"] = service.p99 / bareBytes.p99;
  // The bare server reached through the helper's own link (which encodes the request and parses
  // the reply): what the app side adds.
  state.counters["link_p50_us"] = bareLink.p50;
  state.counters["xlink_p50"] = service.p50 / bareLink.p50;
  state.counters["reply_bytes"] = static_cast<double>(sampleReply.size());
}
BENCHMARK(BM_ToolRoundTrip)
    ->ArgNames({"read", "callers", "agents"})
    ->ArgsProduct({{0, 1}, {1, 8, 64}, {1, 10, 50}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace mcpkit::bench

int main(int argc, char** argv) {
  return zarodido::bench::runBenchmarks(argc, argv);
}
