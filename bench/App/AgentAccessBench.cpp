// An agent call as the app's main thread sees it, with the Agent access screen shown and with the
// Inbox shown: the call's activity-log entry is recorded, the runtime republishes and the window
// handles what that asked for (layouts, deferred deletes, one paint). The log holds 500 entries,
// so the screen shows a full page of 100 rows. Reported: the median and p95 per call, in ms; the
// screen's median should stay within twice the Inbox's.

#include "AgentAccess/AgentAccessView.h"
#include "AgentAccess/SnippetSheet.h"
#include "MainWindow/MailView.h"
#include "app/AgentAccess/TestAgentRuntime.h"
#include "app/support/AppTestSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {
using namespace brisvane;
using Clock = std::chrono::steady_clock;

double medianOf(std::vector<double> values, double p = 0.5) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

void turnEvents() {
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

/// Arg 0: the Inbox shown; arg 1: the Agent access screen shown.
void BM_AgentCall(benchmark::State& state) {
  testsupport::StoreFixture fixture;
  auto store = fixture.make();
  auto clock = std::make_shared<zarodido::ManualClock>(zarodido::Date::now().addingTimeInterval(-86400));
  testsupport::TestAgentRuntime runtime(clock);
  runtime.setMaster(true);
  runtime.connect("claude-code", false);
  const std::string account = store->state().accounts.empty() ? "" : store->state().accounts.front().email;
  for (int i = 0; i < 500; ++i) {
    clock->advance(30);
    runtime.audit().record("Claude Code", i % 2 ? "search_messages" : "read_message", account, mcpkit::MCPResult::ok,
                           "1 result", false);
  }
  runtime.refresh();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  if (state.range(0) == 1)
    layout->addWidget(new AgentAccessView(runtime, *store, &window));
  else
    layout->addWidget(new MailView(*store, *fixture.settings, &window));
  window.resize(1280, 800);
  window.show();
  turnEvents();
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    clock->advance(2);
    runtime.audit().record("Claude Code", "search_messages", account, mcpkit::MCPResult::ok, "12 results", false);
    runtime.refresh();
    turnEvents();
    window.repaint();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    times.push_back(seconds * 1000);
  }
  state.counters["median_ms"] = medianOf(times);
  state.counters["p95_ms"] = medianOf(times, 0.95);
}
BENCHMARK(BM_AgentCall)->ArgName("agentAccessShown")->Arg(0)->Arg(1)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
