// The dry run a new-mail workflow's review sheet and an agent's preview are shown: every message
// of the last 30 days the store holds, tried with its stored text, on the engine pool. Over a
// store of `range(0)` messages (ten minutes apart, so about 4,300 of 5,000 fall in the window),
// each with a short stored text body: how long the answer takes, and the longest stall of the
// main thread meanwhile.

#include "StallMeter.h"
#include "StoredApp.h"
#include "Workflows/WorkflowsModel.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace brisvane::appbench {
namespace {

using namespace zarodido;
using Clock = std::chrono::steady_clock;

void BM_WorkflowPreviewScan(benchmark::State& state) {
  StoredEngine engine(1, static_cast<int>(state.range(0)));
  // A body of its own for each: every third speaks of a report.
  for (std::size_t i = 0; i < engine.ids.size(); ++i) {
    StoredBody body;
    body.messageID = engine.ids[i];
    body.text = i % 3 == 0 ? "The quarterly report is attached; numbers are up." : "Nothing of note this week.";
    body.fetchedAt = Date::now();
    engine.fixture.store->saveBody(body);
  }
  brisvane::testsupport::EngineStoreFixture fixture(engine.bridge);
  QtMainClock clock;
  fixture.environment.clock = &clock;
  auto store = fixture.make();
  spin([&] { return !store->state().isDemo && store->state().loadedFromEngine; });
  settle(1500);
  QTemporaryDir folder;
  WorkflowsModel::Environment environment;
  environment.mailFolder = std::filesystem::path(folder.path().toStdString()) / "Mail";
  environment.clock = &clock;
  WorkflowsModel model(environment);
  model.attach(*store);
  WorkflowSpec spec;
  spec.name = "Reports";
  spec.trigger = WorkflowTrigger::onNewMessage();
  spec.match = WorkflowMatch::all;
  spec.conditions = {WorkflowCondition::body({"report"})};
  spec.actions = {WorkflowAction::star()};
  for (auto _ : state) {
    StallMeter stalls;
    const auto start = Clock::now();
    bool answered = false;
    std::size_t matched = 0;
    model.previewStored(spec, [&](std::optional<WorkflowPreview> preview) {
      matched = preview ? preview->matched.size() : 0;
      answered = true;
    });
    spin([&] { return answered; });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["scan_ms"] = seconds * 1000;
    state.counters["matched"] = static_cast<double>(matched);
    state.counters["longestStall_ms"] = stalls.longestMs();
    state.counters["longestStallCPU_ms"] = stalls.longestCPUMs();
  }
}
BENCHMARK(BM_WorkflowPreviewScan)->Arg(5000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brisvane::appbench
