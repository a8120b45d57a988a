// AI answers streamed into the window on the offscreen platform: a summary of one-word events into
// the summary card at the head of a scrolling pane, as the reader shows it (a paragraph break every
// 80 words, or none), and a draft of one-word events behind the prompt pane. A producer thread
// sends the events as fast as the stream takes them, into a stream made as the providers make
// theirs; the main thread runs its event loop until the job ends. Reported: the longest stall of
// the main thread (a 1 ms timer measures the gaps), the peak resident memory above the start and
// its ratio to the text, and (for the summary) the memory still held once the card is gone.

#include "AI/AIFeatures.h"
#include "AI/AIJob.h"
#include "AI/AISummaryViews.h"
#include "AI/PromptView.h"
#include "Shell/AppStore.h"
#include "Shell/MainClock.h"
#include "ResidentMemory.h"
#include "StallMeter.h"
#include "Support/Concurrency/Channel.h"
#include "app/support/AppTestSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>

#include <string>
#include <thread>

namespace {
using namespace brisvane;
using namespace brisvane::appbench;
using namespace zarodido;

/// A stream made as the providers make theirs (AIStreams): pieces not taken yet are joined.
std::shared_ptr<Channel<std::string>> providerStream() { return Channel<std::string>::make(ChannelBuffering::joined()); }

/// Sends `bytes` of one-word events ("word "), a blank line after every `perParagraph` words (0:
/// never), then ends the stream. Returns the text sent.
std::thread produce(std::shared_ptr<Channel<std::string>> stream, std::size_t bytes, int perParagraph,
                    std::size_t* sent) {
  return std::thread([stream, bytes, perParagraph, sent] {
    std::size_t total = 0;
    for (int i = 0; total < bytes; ++i) {
      std::string word = "w" + std::to_string(i % 1000);
      word += perParagraph > 0 && i % perParagraph == perParagraph - 1 ? "\n\n" : " ";
      total += word.size();
      stream->yield(std::move(word));
    }
    *sent = total;
    stream->finish();
  });
}

/// The figures of one streamed run: its time, the longest stall, and the peak above `before`.
void report(benchmark::State& state, std::chrono::steady_clock::time_point start, const StallMeter& stalls,
            double before, std::size_t sent) {
  state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  const double peak = statusKB("VmHWM");
  state.counters["longestStall_ms"] = stalls.longestMs();
  state.counters["stallsOver16ms"] = stalls.over16ms();
  state.counters["peakAbove_MB"] = (peak - before) / 1024;
  state.counters["peakPerText"] = (peak - before) * 1024 / static_cast<double>(sent);
}

void runUntilDone(AIJob& job) {
  while (job.phase() == AIJob::Phase::running) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

Email summaryEmail() { return Email(1, "", "", "", "", "", false, false, "inbox", "", {}, {}, {}, {}, std::nullopt, 0, false); }

/// A summary of range(0) bytes streamed into the summary card; range(1) words a paragraph.
void BM_SummaryStream(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const int perParagraph = static_cast<int>(state.range(1));
  for (auto _ : state) {
    QtMainClock clock;
    auto job = std::make_unique<AIJob>(clock);
    // As in the reader: the card heads a pane that scrolls.
    auto window = std::make_unique<QScrollArea>();
    window->setWidgetResizable(true);
    auto* pane = new QWidget();
    auto* column = new QVBoxLayout(pane);
    auto* card = new AISummaryCard(*job, summaryEmail(), [] {}, pane);
    column->addWidget(card);
    column->addStretch(1);
    window->setWidget(pane);
    window->resize(720, 900);
    window->show();
    QApplication::processEvents();
    const double before = residentAfterTrim();
    resetPeak();
    auto stream = providerStream();
    std::size_t sent = 0;
    const auto start = std::chrono::steady_clock::now();
    StallMeter stalls;
    job->start(stream);
    std::thread producer = produce(stream, bytes, perParagraph, &sent);
    runUntilDone(*job);
    QApplication::processEvents();
    producer.join();
    report(state, start, stalls, before, sent);
    state.counters["done"] = job->phase() == AIJob::Phase::done ? 1 : 0;
    window.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.counters["heldWithJob_MB"] = (residentAfterTrim() - before) / 1024;
    job.reset();
    state.counters["heldAfterAll_MB"] = (residentAfterTrim() - before) / 1024;
  }
}
BENCHMARK(BM_SummaryStream)
    ->Args({16 << 10, 80})
    ->Args({2 << 20, 80})
    ->Args({2 << 20, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// A draft of range(0) one-word events while the prompt pane is shown.
void BM_DraftBehindPromptPane(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0));
  for (auto _ : state) {
    brisvane::testsupport::StoreFixture fixture;
    auto store = fixture.make();
    AIFeatures features(*store);
    AIFeatures* previous = AIFeatures::current();
    AIFeatures::current() = &features;
    {
      PromptView pane(*store);
      pane.resize(900, 800);
      pane.show();
      QApplication::processEvents();
      const double before = residentAfterTrim();
      resetPeak();
      auto stream = providerStream();
      const auto start = std::chrono::steady_clock::now();
      StallMeter stalls;
      features.draftJob().start(stream);
      std::size_t sent = 0;
      std::thread producer([stream, events, &sent] {
        for (int i = 0; i < events; ++i) {
          std::string word = "w" + std::to_string(i % 1000) + " ";
          sent += word.size();
          stream->yield(std::move(word));
        }
        stream->finish();
      });
      runUntilDone(features.draftJob());
      QApplication::processEvents();
      producer.join();
      report(state, start, stalls, before, sent);
    }
    AIFeatures::current() = previous;
  }
}
BENCHMARK(BM_DraftBehindPromptPane)->Arg(2'000)->Arg(20'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
