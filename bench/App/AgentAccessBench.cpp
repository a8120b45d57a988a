// An agent call as the app serves it, with the Agent access screen shown and with the Inbox shown.
// The call goes through the app's own agent runtime over its socket (list_accounts, answered by a
// fixed mailbox) while the GUI thread turns: the service records the call in the activity log,
// the runtime republishes and the window handles what that asked for (the activity card patches
// its rows at most once a frame, so a call's share of a patch can land in a later call). The log
// holds 200 or 20,000 entries (its bound) before the first call. Reported: the mean per call (the
// benchmark's time), the median and the p95, in ms; the screen's mean should stay within twice the
// Inbox's. Run it on a quiet machine: the figures are wall times.

#include "AgentAccess/AgentAccessView.h"
#include "AgentAccess/MCPRuntime.h"
#include "AgentAccess/SnippetSheet.h"
#include "MCPKit/MCPAuditLog.h"
#include "MCPKit/MCPSocketLink.h"
#include "MainWindow/MailView.h"
#include "Shell/MainClock.h"
#include "agent/MCPKit/MCPKitTestSupport.h"
#include "app/support/AppTestSupport.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <vector>

namespace {
using namespace brisvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double medianOf(std::vector<double> values, double p = 0.5) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

void turnEvents() {
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

/// Runs `work` on a thread of its own while the GUI thread turns, and returns what it gave.
template <class Work> auto whileTurning(Work work) {
  auto result = std::async(std::launch::async, std::move(work));
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  return result.get();
}

/// The app's agent runtime over a private data folder whose activity log already holds `entries`.
struct ServingRuntime {
  QTemporaryDir temp;
  ManualMainClock clock;
  std::shared_ptr<mcpkit::test::FakeMailBackend> backend = std::make_shared<mcpkit::test::FakeMailBackend>();
  std::unique_ptr<MCPRuntime> runtime;
  std::string token;

  fs::path root() const { return fs::path(temp.path().toStdString()); }

  explicit ServingRuntime(int entries) {
    const fs::path data = root() / "data";
    const fs::path home = root() / "home";
    fs::create_directories(home);
    {
      auto stamps = std::make_shared<zarodido::ManualClock>(zarodido::Date::now().addingTimeInterval(-86400));
      mcpkit::MCPAuditLog log(data / "mcp" / "audit.jsonl", stamps);
      for (int i = 0; i < entries; ++i) {
        stamps->advance(1);
        log.record("Claude Code", i % 2 ? "search_messages" : "read_message", "work@example.com",
                   mcpkit::MCPResult::ok, "1 result", false);
      }
    }
    MCPLaunchOptions options;
    options.dataDir = data;
    options.socketPath = (root() / "run" / "agent.sock").string();
    options.homeOverride = home;
    MCPRuntime::Environment environment;
    environment.home = home;
    environment.app.dataDir = data;
    environment.app.isolated = true;
    environment.helperPath = "/usr/bin/brisvane-mcp";
    environment.extractorPath = "/usr/bin/brisvane-mcp-extract";
    environment.attachmentBase = root() / "attachments";
    environment.clock = &clock;
    environment.processEnvironment = {{"HOME", home.string()}};
    runtime = std::make_unique<MCPRuntime>(options, environment);
    backend->addAccount("work@example.com", "Work");
    runtime->start({backend, std::make_shared<mcpkit::test::ScriptedConfirmer>(), [] {}}, nullptr);
    token = runtime->storage().policy->register_("claude-code", "Claude Code", {}, std::nullopt);
    runtime->setMaster(true);
    runtime->setPermission("list_accounts", true);
  }

  nlohmann::json frame(const std::string& op, nlohmann::json extra = nlohmann::json::object()) const {
    nlohmann::json request{{"v", 1}, {"op", op}, {"token", token}, {"client", {{"name", "Bench"}, {"version", "1"}}},
                           {"session", "s1"}, {"connection", "c1"}};
    for (auto& [key, value] : extra.items()) request[key] = value;
    return request;
  }
};

/// Arg 0: the Inbox shown (0) or the Agent access screen (1); arg 1: entries in the log.
void BM_AgentCall(benchmark::State& state) {
  testsupport::StoreFixture fixture;
  auto store = fixture.make();
  ServingRuntime serving(static_cast<int>(state.range(1)));
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  if (state.range(0) == 1)
    layout->addWidget(new AgentAccessView(*serving.runtime, *store, &window));
  else
    layout->addWidget(new MailView(*store, *fixture.settings, &window));
  window.resize(1280, 800);
  window.show();
  turnEvents();
  mcpkit::MCPSocketLink link(serving.runtime->storage().socketPath, 30);
  const nlohmann::json hello = whileTurning([&] { return link.send(serving.frame("hello")); });
  if (hello.value("ok", false) != true) {
    state.SkipWithError(("hello refused: " + hello.dump()).c_str());
    return;
  }
  const nlohmann::json call =
      serving.frame("call", {{"name", "list_accounts"}, {"arguments", nlohmann::json::object()}});
  const std::size_t logBefore = serving.runtime->log().size();
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    const nlohmann::json reply = whileTurning([&] { return link.send(call); });
    benchmark::DoNotOptimize(reply);
    // The call's entry reaches the runtime through the GUI thread's queue; the window then draws.
    while (serving.runtime->log().size() == logBefore + times.size()) QCoreApplication::processEvents();
    turnEvents();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    times.push_back(seconds * 1000);
  }
  state.counters["median_ms"] = medianOf(times);
  state.counters["p95_ms"] = medianOf(times, 0.95);
}
BENCHMARK(BM_AgentCall)
    ->ArgNames({"agentAccessShown", "logEntries"})
    ->Args({0, 200})
    ->Args({1, 200})
    ->Args({0, 20000})
    ->Args({1, 20000})
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
