// A large plain-text message in the reader on the offscreen platform, and a large AI draft handed
// to the composer. The reader (as the main window shows it, 1280 x 900) opens a message of 5 MB of
// hard-wrapped plain text; then "Summarize" asks the AI layer over loopback, where the AI tests'
// scripted server answers in the chat-completions shape with 4,096 one-word events sent as fast as
// the connection takes them (the card above the body grows with each frame of them); for
// comparison, the same over a short message. The draft: a reply draft of 120 KB streamed from the
// same server, from "Waiting on you" (PromptDrafting) to its compose window on screen.
//
// Reported for each phase: the longest stall of the main thread (a 1 ms timer measures the gaps;
// the goal is 50 ms), the same in the main thread's CPU time (what the window's own work cost,
// without the waits for a core of a loaded machine), the stalls longer than a frame, and the time
// until the phase is shown (the body drawn, the summary done, the compose window drawn); for the
// summary also the peak resident memory above its start.

#include "AI/AIFeatures.h"
#include "AI/AIJob.h"
#include "AI/AnswerText.h"
#include "AI/PromptDrafting.h"
#include "Body/MessageBodySection.h"
#include "Bridge/DemoMailbox.h"
#include "Compose/ComposeWindow.h"
#include "Reader/ReaderView.h"
#include "Shell/AppFields.h"
#include "Shell/AppStore.h"
#include "Shell/PromptController.h"
#include "Shell/MainClock.h"
#include "Shell/SettingsStore.h"
#include "ResidentMemory.h"
#include "StallMeter.h"
#include "app/support/AppStateTestAccess.h"
#include "app/support/AppTestSupport.h"
#include "core/AI/peer/AIStreamShapes.h"
#include "support/AIServerHarness.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {
using namespace brisvane;
using namespace zarodido;
using brisvane::appbench::StallMeter;
using brisvane::appbench::resetPeak;
using brisvane::appbench::statusKB;
using zarodido::testsupport::AIServer;
using zarodido::testsupport::AIServerRoute;
using Clock = std::chrono::steady_clock;

constexpr const char* completions = "/v1/chat/completions";

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

/// The main thread's CPU time in milliseconds (what its own work cost, without waits for a core).
double threadCPUMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

/// The paragraphs of about `bytes` of plain text as mail clients send it: lines wrapped before 72
/// columns, `lines` to a paragraph (0: all in one, as a log or a listing is), a word with an
/// accent now and then.
std::vector<std::string> wrappedParagraphs(std::size_t bytes, int lines = 6) {
  static const char* words[] = {"the",     "quarterly", "figures", "show",    "that",   "regional", "teams",
                                "beat",    "their",     "plan",    "again",   "while",  "costs",    "held",
                                "steady",  "across",    "every",   "office",  "we",     "expect",   "growth",
                                "to",      "continue",  "into",    "next",    "year",   "café",     "résumé"};
  std::vector<std::string> paragraphs;
  std::size_t total = 0;
  std::size_t next = 0;
  while (total < bytes) {
    std::string paragraph;
    for (int line = 0; line < (lines > 0 ? lines : 1 << 30) && total + paragraph.size() < bytes; ++line) {
      std::string text;
      while (text.size() < 66) {
        const std::size_t pick = next++ % (sizeof(words) / sizeof(words[0]));
        // The accented words only once in a while: most mail is mostly ASCII.
        if (pick >= 26 && next % 50 != 0) continue;
        text += (text.empty() ? "" : " ") + std::string(words[pick]);
      }
      paragraph += (line == 0 ? "" : "\n") + text;
    }
    total += paragraph.size() + 2;
    paragraphs.push_back(std::move(paragraph));
  }
  return paragraphs;
}

/// The selected message of the demo mailbox with one message in its thread whose body is
/// `paragraphs`, served by a demo engine that holds it (so that the list's reloads and the detail
/// loads keep it), the app running over that engine as over an account's.
void openOverEngine(AppStore& store, const std::vector<std::string>& paragraphs) {
  const int64_t id = *store.state().selId;
  std::vector<Email> emails = store.state().emails;
  for (Email& email : emails) {
    if (email.id != id) continue;
    email.body = paragraphs;
    email.thread = {ThreadMsg(false, email.from, email.email, email.full, paragraphs, {}, {}, {}, {}, id, false, {},
                              std::nullopt)};
  }
  AppStateTestAccess::edit(store, [&](AppState& state) { state.emails = emails; }, AppFields::Emails);
  AppStateTestAccess::attachEngine(store, DemoMailbox::bridge(emails, store.state().accounts));
}

/// Whether a body section of the reader shows the message's text.
bool bodyShown(QWidget& root) {
  for (auto* section : root.findChildren<MessageBodySection*>()) {
    if (!section->isVisible() || section->showing() != "plain") continue;
    for (auto* text : section->findChildren<AnswerText*>())
      if (text->isVisible() && text->pieceCount() > 1) return true;
    for (auto* label : section->findChildren<QLabel*>())
      if (label->isVisible() && !label->text().isEmpty()) return true;
  }
  return false;
}

/// The bytes of body text the reader shows (labels and text views inside its body sections).
double shownBodyMB(QWidget& root) {
  double bytes = 0;
  for (auto* section : root.findChildren<MessageBodySection*>()) {
    if (!section->isVisible()) continue;
    for (auto* label : section->findChildren<QLabel*>()) bytes += static_cast<double>(label->text().size());
    for (auto* text : section->findChildren<AnswerText*>()) bytes += static_cast<double>(text->text().size());
  }
  return bytes / (1 << 20);
}

/// Runs the event loop until `done` holds (a hang guard of 120 s), then `settleMs` more.
bool runUntil(const std::function<bool()>& done, int settleMs = 0) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 120'000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < settleMs) QApplication::processEvents(QEventLoop::AllEvents, 5);
  return true;
}

/// A stall meter that has already ticked, so that work started right after it is measured.
std::unique_ptr<StallMeter> startedMeter() {
  auto meter = std::make_unique<StallMeter>();
  runUntil([] { return true; }, 20);
  return meter;
}

/// Whether every answer-style text view under `root` has measured its text.
bool measured(QWidget& root) {
  for (auto* text : root.findChildren<AnswerText*>())
    if (text->measuring()) return false;
  return true;
}

/// The longest stall and the count over the goal, as counters named after the phase.
void record(benchmark::State& state, const std::string& phase, const StallMeter& stalls, double shownMs) {
  state.counters[phase + "_longestStall_ms"] = stalls.longestMs();
  state.counters[phase + "_longestStallCPU_ms"] = stalls.longestCPUMs();
  state.counters[phase + "_stallsOver16ms"] = stalls.over16ms();
  state.counters[phase + "_shown_ms"] = shownMs;
}

/// An app over the demo mailbox with the app's AI features pointed at a loopback server.
struct AIApp {
  brisvane::testsupport::StoreFixture fixture;
  QtMainClock clock;
  std::unique_ptr<AppStore> store;
  std::unique_ptr<AIFeatures> features;
  AIFeatures* previous = AIFeatures::current();

  explicit AIApp(const AIServer& server) {
    ::unsetenv("MAIL_DEMO");
    fixture.environment.clock = &clock;
    AIFeatures::installHooks(fixture.environment.hooks);
    store = fixture.make();
    features = std::make_unique<AIFeatures>(*store);
    AIFeatures::current() = features.get();
    fixture.settings->setAiEnabled(true);
    fixture.settings->setAiProvider("custom");
    fixture.settings->setCustomModel("bench-model");
    fixture.settings->setCustomBaseURL(server.url("/v1"));
  }
  ~AIApp() {
    AIFeatures::current() = previous;
    features.reset();
    store.reset();
  }
};

/// The words of a summary of `events` one-word events.
std::vector<std::string> summaryWords(int events) {
  std::vector<std::string> words;
  for (int i = 0; i < events; ++i) {
    std::string word = i == 0 ? "w" : " w";
    word += std::to_string(i % 1000);
    words.push_back(std::move(word));
  }
  return words;
}

/// range(0) bytes of body (0: a short message of the demo mailbox) in paragraphs of range(1) lines
/// (0: one paragraph): opening it in the reader, then summarising it with a 4,096-event stream.
void BM_LargePlainMessage(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const int lines = static_cast<int>(state.range(1));
  AIServer server({{completions, AIServerRoute::events({zarodido::testsupport::completionsStream(summaryWords(4096))})}}, true);
  for (auto _ : state) {
    const auto began = Clock::now();
    AIApp app(server);
    const int64_t id = *app.store->state().selId;
    std::vector<std::string> paragraphs =
        bytes == 0 ? app.store->selected()->thread.back().body.vector() : wrappedParagraphs(bytes, lines);
    // The reader shows something else first (the prompt pane), as after a click in the list.
    app.store->prompt().openPrompt();
    openOverEngine(*app.store, paragraphs);
    paragraphs.clear();
    auto window = std::make_unique<ReaderView>(*app.store);
    window->resize(1280, 900);
    window->show();
    runUntil([] { return true; }, 300);
    const Email target = *app.store->selected();

    // Opening the message: until its body is drawn and measured.
    {
      const auto stalls = startedMeter();
      const auto start = Clock::now();
      app.store->prompt().closePrompt();
      app.store->open(target);
      state.counters["open_call_ms"] = msSince(start);
      runUntil([&] { return bodyShown(*window); });
      QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      window->repaint();
      const double shown = msSince(start);
      runUntil([&] { return measured(*window); }, 500);
      record(state, "open", *stalls, shown);
      state.counters["open_bodyShown_MB"] = shownBodyMB(*window);
    }

    // Summarising it: the card streams in above the body.
    {
      const double before = statusKB("VmRSS");
      resetPeak();
      const auto stalls = startedMeter();
      const auto start = Clock::now();
      app.store->toggleSummary();
      state.counters["summary_call_ms"] = msSince(start);
      AIJob& job = app.features->summaryJob(id);
      const bool ended = runUntil([&] { return job.phase() != AIJob::Phase::running && job.phase() != AIJob::Phase::idle; });
      const double shown = msSince(start);
      runUntil([&] { return measured(*window); }, 500);
      record(state, "summary", *stalls, shown);
      state.counters["summary_done"] = ended && job.phase() == AIJob::Phase::done ? 1 : 0;
      state.counters["summary_peakAbove_MB"] = (statusKB("VmHWM") - before) / 1024;
      state.counters["summary_bodyShown_MB"] = shownBodyMB(*window);
    }
    state.SetIterationTime(msSince(began) / 1000);
    window.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
BENCHMARK(BM_LargePlainMessage)
    ->Args({0, 0})
    ->Args({5 << 20, 6})
    ->Args({5 << 20, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// A reply draft of range(0) bytes from "Waiting on you" to its compose window on screen. The
/// hand-off is what the main thread does from the draft's end (the job done) to the window drawn:
/// the work done in one go then, and the longest stall after it while the window settles (the rest
// of a long draft going into the editor a slice a turn). Beside the 120 KB draft, one of 2 KB: what
// a compose window costs to open whatever its draft.
void BM_DraftHandOff(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> pieces;
  std::size_t sent = 0;
  for (const std::string& paragraph : wrappedParagraphs(bytes)) {
    // A model streams a few words an event, whole characters each.
    for (std::size_t at = 0; at < paragraph.size();) {
      std::size_t end = std::min(paragraph.size(), at + 24);
      while (end < paragraph.size() && (static_cast<unsigned char>(paragraph[end]) & 0xC0) == 0x80) ++end;
      pieces.push_back(paragraph.substr(at, end - at));
      at = end;
    }
    pieces.emplace_back("\n\n");
    sent += paragraph.size() + 2;
  }
  AIServer server({{completions, AIServerRoute::events({zarodido::testsupport::completionsStream(pieces)})}}, true);
  for (auto _ : state) {
    AIApp app(server);
    const Email email = app.store->state().emails.front();
    ComposeWindow* opened = nullptr;
    std::optional<Clock::time_point> draftDone;
    std::optional<double> inOneGo;
    QObject::connect(&app.features->draftJob(), &AIJob::changed, [&] {
      if (!draftDone && app.features->draftJob().phase() == AIJob::Phase::done) draftDone = Clock::now();
    });
    const auto streaming = startedMeter();
    const auto start = Clock::now();
    std::optional<double> beforeOpen;
    std::optional<double> opening;
    std::optional<double> openingCPU;
    PromptDrafting::draftReply(*app.store, email, [&](ComposeRequest request) {
      if (draftDone) beforeOpen = msSince(*draftDone);
      const auto openStart = Clock::now();
      const double openStartCPU = threadCPUMs();
      opened = ComposeWindow::open(request, *app.store);
      opened->repaint();
      opening = msSince(openStart);
      openingCPU = threadCPUMs() - openStartCPU;
      if (draftDone) inOneGo = msSince(*draftDone);
    });
    const bool ended = runUntil([&] { return opened != nullptr || app.features->draftJob().phase() == AIJob::Phase::failed; });
    const double streamed = streaming->longestMs();
    const auto settling = startedMeter();
    runUntil([] { return true; }, 500);
    const double shown = msSince(start);
    state.SetIterationTime(shown / 1000);
    state.counters["stream_longestStall_ms"] = streamed;
    state.counters["handOff_inOneGo_ms"] = inOneGo.value_or(-1);
    state.counters["handOff_beforeOpen_ms"] = beforeOpen.value_or(-1);
    state.counters["handOff_windowOpen_ms"] = opening.value_or(-1);
    state.counters["handOff_windowOpenCPU_ms"] = openingCPU.value_or(-1);
    state.counters["handOff_settlingLongestStall_ms"] = settling->longestMs();
    state.counters["handOff_settlingLongestStallCPU_ms"] = settling->longestCPUMs();
    state.counters["handOff_longestStall_ms"] = std::max(inOneGo.value_or(0), settling->longestMs());
    state.counters["opened"] = ended && opened != nullptr ? 1 : 0;
    state.counters["draft_kb"] = static_cast<double>(sent) / 1000;
    for (ComposeWindow* each : ComposeWindow::all()) {
      each->hide();
      each->deleteLater();
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
BENCHMARK(BM_DraftHandOff)->Arg(2'000)->Arg(120'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
