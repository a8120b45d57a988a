// PDFs made to make the PDF library build far more than their bytes, read as an agent's attachment
// is: in the extractor process with its limits, through the file services that run one extraction
// at a time. For each: the file's size, what the child cost (peak resident memory, CPU and wall
// time), its answer, and how long another agent's read of a small text attachment, asked for just
// after, waited for its own answer (it waits for the hostile read to end).
//
// The shapes: content streams of nothing but "[" (each a new array inside the one before, which
// the library keeps whole) under RunLength at 64 times and under Flate at about 150 times their
// bytes, and a page that draws a form that draws the form before it twice, 40 levels deep (and 16
// levels deep, which the check lets through and the child's memory limit stops: the library keeps
// every letter drawn on a page); and 24 levels, past the work bound, with the forms' subtype
// written with an escape ("/F#6Frm", which the library reads as /Form), and drawn by an
// annotation's appearance (a stream with a bounding box and no subtype) rather than by the page;
// and the pile of "[" and the doubling forms 40 deep behind stray "(" between objects, which the
// library never reads (it reads each object from where the cross-reference section says).

#include "MCPKit/DefaultMCPFileServices.h"
#include "MCPKit/MCPExtractionProcess.h"
#include "MCPKit/MCPToolError.h"
#include "MCPKitBenchSupport.h"
#include "agent/MCPKit/DocumentBuilders.h"
#include "agent/MCPKit/MCPKitTestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace mcpkit::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The extractor process, recording what the child of each file name cost, and saying when an
// extraction begins.
class MeasuredExtractor final : public MCPTextExtractor {
public:
  struct Cost {
    MCPExtractionProcess::Usage usage;
    double wallSeconds = 0;
  };

  MCPAttachmentText extract(std::string_view bytes, std::string_view name,
                            std::string_view type) override {
    {
      std::lock_guard guard(lock_);
      ++begun_;
      changed_.notify_all();
    }
    MCPExtractionProcess::Usage usage;
    const auto start = SteadyClock::now();
    const auto record = [&] {
      std::lock_guard guard(lock_);
      costs_[std::string(name)] = {
          usage, std::chrono::duration<double>(SteadyClock::now() - start).count()};
    };
    try {
      MCPAttachmentText text = process_.extract(bytes, name, type, usage);
      record();
      return text;
    } catch (...) {
      record();
      throw;
    }
  }
  void waitForExtractions(int count) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return begun_ >= count; });
  }
  Cost costOf(const std::string& name) {
    std::lock_guard guard(lock_);
    return costs_[name];
  }

private:
  MCPExtractionProcess process_{BRISVANE_MCP_EXTRACT};
  std::mutex lock_;
  std::condition_variable changed_;
  int begun_ = 0;
  std::map<std::string, Cost> costs_;
};

std::string bracketStream(std::size_t bytes) {
  return std::string(bytes, '[');
}

std::string shape(int which) {
  switch (which) {
  case 0: // about 66 KB: 4 MiB of "[" as RunLength runs of 128
    return test::pdfOfStreams({{test::runLengthRuns(32768, '['), "/Filter /RunLengthDecode"}});
  case 1: // about 111 KB: 16 MiB of "[" under Flate at about 150 times
    return test::pdfOfStreams(
        {{test::zlibFlushedEvery(bracketStream(16u << 20), 4000), "/Filter /FlateDecode"}});
  case 2: // about 440 KB: 64 MiB of "[" the same way
    return test::pdfOfStreams(
        {{test::zlibFlushedEvery(bracketStream(64u << 20), 4000), "/Filter /FlateDecode"}});
  case 3: // a few kilobytes: 2^40 letters asked for
    return test::pdfOfDoublingForms(40);
  case 4: // 2^16 letters, under the drawing bound: stopped by the child's memory limit instead
    return test::pdfOfDoublingForms(16);
  case 5:
    return test::pdfOfDoublingForms(24, {.subtype = " /Subtype /F#6Frm"});
  case 6:
    return test::pdfOfDoublingForms(24, {.byAppearance = true});
  case 7: // about 66 KB: the pile of case 0 as a page's contents, behind a stray "("
    return test::pdfOfObjects(test::pileBehindAStrayParenthesis());
  default: // doubling forms 40 deep, each behind a fake object header and a stray "("
    return test::pdfOfDoublingFormsBehindFakeHeaders(40);
  }
}

void BM_HostilePDF(benchmark::State& state) {
  const std::string pdf = shape(static_cast<int>(state.range(0)));
  auto extractor = std::make_shared<MeasuredExtractor>();
  test::TempDir home;
  DefaultMCPFileServices services(extractor, home.path());
  std::string answer;
  double otherWait = 0;
  int run = 0;
  for (auto _ : state) {
    ++run;
    std::thread hostile([&] {
      try {
        answer =
            std::to_string(services.extract(pdf, "hostile.pdf", "application/pdf").text.size()) +
            " bytes of text";
      } catch (const MCPToolError& error) {
        answer = error.message();
      }
    });
    // Another agent's read, asked once the hostile one has its turn.
    extractor->waitForExtractions(2 * run - 1);
    const auto asked = SteadyClock::now();
    const std::string other = services
                                  .extract("Minutes of the meeting",
                                           "minutes-" + std::to_string(run) + ".txt", "text/plain")
                                  .text;
    otherWait = std::chrono::duration<double>(SteadyClock::now() - asked).count();
    hostile.join();
    benchmark::DoNotOptimize(other);
  }
  const MeasuredExtractor::Cost cost = extractor->costOf("hostile.pdf");
  state.counters["file_KB"] = static_cast<double>(pdf.size()) / 1024;
  state.counters["child_peak_MB"] = static_cast<double>(cost.usage.peakResidentBytes) / (1 << 20);
  state.counters["child_cpu_s"] = cost.usage.cpuSeconds;
  state.counters["child_wall_s"] = cost.wallSeconds;
  state.counters["other_read_wait_s"] = otherWait;
  state.SetLabel(answer);
}
BENCHMARK(BM_HostilePDF)->DenseRange(0, 8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace mcpkit::bench
