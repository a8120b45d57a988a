// The desktop app's speed on the offscreen platform: the message list's frame time while
// scrolling 200, 700 and 5,000 rows (p95 reported), and, over a real engine on a store of
// 10,000 and 100,000 messages (the engine's own store with the scripted IMAP server of the engine
// tests, started without push), the cold launch to the first paint of the list with 1 and 5
// accounts, switching folders, the reload after new mail, and the longest stall of the main
// thread while all of that runs (a 1 ms timer measures the gaps). Then the list's answer to the
// engine's events as a sync sends them: one new message (stored, then foldersChanged and newMail,
// as the engine's sync emits them) until it shows, and a sync of 2,000 new messages (stored in
// batches of 100, each announced with foldersChanged, then one newMail) counting the main
// thread's stalls over 16 ms from the first batch until the newest message shows.

#include "BenchMain.h"
#include "Body/MessageWebModule.h"
#include "Engine/Sync/DefaultSyncUnit.h"
#include "StallMeter.h"
#include "StoredApp.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using namespace brisvane;
using namespace brisvane::appbench;
using namespace zarodido;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

std::vector<Email> syntheticRows(int count, const std::vector<Email>& seed) {
  std::vector<Email> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Email e = seed[static_cast<std::size_t>(i) % seed.size()];
    e.id = i + 1;
    e.folder = "inbox";
    e.subject += " #" + std::to_string(i);
    e.unread = i % 3 == 0;
    rows.push_back(std::move(e));
  }
  return rows;
}

/// Scrolls the list a page at a time and draws its visible rows each time: one frame each.
void BM_ListScrollFrame(benchmark::State& state) {
  brisvane::testsupport::StoreFixture fixture;
  auto store = fixture.make();
  store->setEmails(syntheticRows(static_cast<int>(state.range(0)), store->state().emails));
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* list = new MessageListView(*store, &window);
  layout->addWidget(list);
  window.resize(420, 800);
  window.show();
  QApplication::processEvents();
  QWidget* viewport = list->rows()->viewport();
  QScrollBar* bar = list->rows()->verticalScrollBar();
  QImage frame(viewport->size(), QImage::Format_ARGB32_Premultiplied);
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    const int next = bar->value() + viewport->height() * 4 / 5;
    bar->setValue(next > bar->maximum() ? 0 : next);
    viewport->render(&frame);
    const double seconds = secondsSince(start);
    state.SetIterationTime(seconds);
    times.push_back(seconds * 1000);
  }
  state.counters["p95_ms"] = percentile(times, 0.95);
  state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
}
BENCHMARK(BM_ListScrollFrame)->Arg(200)->Arg(700)->Arg(5000)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

/// Launch to the first painted list, a folder switch there and back, and the reload after new
/// mail, on a real engine; counters in milliseconds.
void BM_LaunchSwitchReload(benchmark::State& state) {
  const int accounts = static_cast<int>(state.range(0));
  const int messages = static_cast<int>(state.range(1));
  StoredEngine engine(accounts, messages);
  for (auto _ : state) {
    StallMeter stalls;
    brisvane::testsupport::EngineStoreFixture fixture(engine.bridge);
    QtMainClock clock;
    fixture.environment.clock = &clock;
    const auto start = Clock::now();
    auto store = fixture.make();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new MailView(*store, *fixture.settings, &window);
    layout->addWidget(view);
    window.resize(1280, 800);
    window.show();
    spin([&] { return !store->state().isDemo && !store->visible().empty(); });
    view->list()->rows()->viewport()->repaint();
    const double launch = secondsSince(start);
    // From here on the window exists: what stalls the main thread is the app's handling of the
    // engine's work, not the building and first styling of the window.
    StallMeter afterFirstPaint;

    const auto switchStart = Clock::now();
    store->goBox("archive");
    QCoreApplication::processEvents();
    view->list()->rows()->viewport()->repaint();
    store->goBox("inbox");
    QCoreApplication::processEvents();
    view->list()->rows()->viewport()->repaint();
    const double folderSwitch = secondsSince(switchStart) / 2;

    MessageIndexFields fields;
    fields.accountID = engine.first.id;
    fields.folderID = engine.fixture.store->folders(engine.first.id).at(0).id;
    fields.uid = IMAPUID(static_cast<uint32_t>(messages + 10 + state.iterations()));
    fields.subject = "Fresh mail " + std::to_string(state.iterations());
    fields.from = {MailAddress("New", "new@example.test")};
    fields.date = Date::now();
    engine.fixture.store->upsertMessages({fields});
    const auto reloadStart = Clock::now();
    store->scheduleReload();
    spin([&] {
      for (const auto& e : store->visible())
        if (e.subject == fields.subject) return true;
      return false;
    });
    view->list()->rows()->viewport()->repaint();
    const double reload = secondsSince(reloadStart);
    state.SetIterationTime(launch);
    state.counters["launch_ms"] = launch * 1000;
    state.counters["folderSwitch_ms"] = folderSwitch * 1000;
    state.counters["reload_ms"] = reload * 1000;
    state.counters["longestStall_ms"] = stalls.longestMs();
    state.counters["longestStallAfterPaint_ms"] = afterFirstPaint.longestMs();
    state.counters["rows"] = static_cast<double>(store->visible().size());
    window.hide();
    store.reset();
  }
}
BENCHMARK(BM_LaunchSwitchReload)
    ->Args({1, 10'000})
    ->Args({5, 10'000})
    ->Args({1, 100'000})
    ->Args({5, 100'000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// Stores `count` new unread inbox messages as a sync would, announcing each batch of 100 with
/// foldersChanged and the whole with newMail; returns the newest one's subject. Runs on a thread
/// of its own (as the engine's sync does), so the main thread's stalls are the app's.
std::string syncNewMail(StoredEngine& engine, int count, int serial) {
  const FolderID inbox = engine.fixture.store->folders(engine.first.id).at(0).id;
  std::vector<MessageID> ids;
  std::vector<MessageIndexFields> batch;
  std::string newest;
  const Date now = Date::now();
  for (int i = 0; i < count; ++i) {
    MessageIndexFields fields;
    fields.accountID = engine.first.id;
    fields.folderID = inbox;
    fields.uid = IMAPUID(static_cast<uint32_t>(5'000'000 + serial * 10'000 + i));
    fields.subject = "Synced " + std::to_string(serial) + "-" + std::to_string(i);
    fields.from = {MailAddress("New", "new@example.test")};
    fields.date = Date(now.timeIntervalSinceReferenceDate + i);
    newest = fields.subject;
    batch.push_back(std::move(fields));
    if (batch.size() == 100 || i + 1 == count) {
      for (const auto& result : engine.fixture.store->upsertMessages(batch)) ids.push_back(result.id);
      batch.clear();
      engine.fixture.engine->core().emit(EngineEvent::foldersChanged(engine.first.id));
    }
  }
  dynamic_cast<DefaultSyncUnit&>(engine.fixture.engine->core().sync()).publishNewMail(engine.first.id, inbox, ids);
  return newest;
}

/// The list's answer to one new message arriving through the engine's events, until it shows.
void BM_NewMailEvent(benchmark::State& state) {
  StoredEngine engine(1, static_cast<int>(state.range(0)));
  ShownApp app(engine);
  int serial = 0;
  for (auto _ : state) {
    StallMeter stalls;
    const auto start = Clock::now();
    std::atomic<bool> done{false};
    std::string subject;
    std::thread sync([&] {
      subject = syncNewMail(engine, 1, ++serial);
      done = true;
    });
    spin([&] { return done.load() && app.shows(subject); });
    sync.join();
    app.view->list()->rows()->viewport()->repaint();
    const double seconds = secondsSince(start);
    state.SetIterationTime(seconds);
    state.counters["reload_ms"] = seconds * 1000;
    state.counters["longestStall_ms"] = stalls.longestMs();
  }
}
BENCHMARK(BM_NewMailEvent)->Arg(10'000)->Arg(100'000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

/// A sync of 2,000 new messages: the main thread's stalls over 16 ms while the list takes them.
void BM_SyncOf2000Stalls(benchmark::State& state) {
  StoredEngine engine(1, static_cast<int>(state.range(0)));
  ShownApp app(engine);
  int serial = 100;
  for (auto _ : state) {
    StallMeter stalls;
    const auto start = Clock::now();
    std::atomic<bool> done{false};
    std::string newest;
    std::thread sync([&] {
      newest = syncNewMail(engine, 2000, ++serial);
      done = true;
    });
    spin([&] { return done.load() && app.shows(newest); });
    sync.join();
    // Until the list work the events asked for has run.
    settle(1500);
    const double seconds = secondsSince(start);
    state.SetIterationTime(seconds);
    state.counters["stallsOver16ms"] = stalls.over16ms();
    state.counters["longestStall_ms"] = stalls.longestMs();
  }
}
BENCHMARK(BM_SyncOf2000Stalls)->Arg(10'000)->Arg(100'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The message view's web engine (the memory figures open HTML messages) needs these before the
  // application object, as in the app; its sandbox refuses to start as root.
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  MessageWebModule::prepareApplication(BRISVANE_MODULE_DIR);
  QApplication app(argc, argv);
  return zarodido::bench::runBenchmarks(argc, argv);
}
