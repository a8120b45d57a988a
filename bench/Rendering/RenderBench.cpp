// The display pipeline's throughput side by side, in one run, with gumbo parsing the same bytes,
// on the newsletter fixtures (tests/fixtures/newsletters), on a generated corpus of 20-90 KB
// newsletters and on one of 500 short ones (3-15 KB), all in one process over many documents, as
// the reader and sync's indexing run them:
//
// - Plan: the whole planner as the body view calls it, quoted history folded (uncached, as on a
//   first render) and trackers blocked: tokenising, the style sheet and declaration filters, image
//   routing and tracker classification, link checks, folding and the display document.
// - Unfolded: the same plan with quoted history left as it is (what the rendering area does).
// - Display: the display sanitizer alone (RenderSanitizer::render with the planner's options).
// - Fold: quoted-history folding alone, on the display sanitizer's output (the part of Plan that
//   belongs to the MIME area).
// - Plain: the message sanitizer as the engine runs it (remote content off, 4 MiB, depth 128).
// - Text: HTML to text (depth 128, no quote prefixes).
// - Gumbo: gumbo's parse only (a full HTML5 tree, nothing else).
//
// Each benchmark reports bytes per second over the raw HTML. After the runs the program prints
// every rate in MB/s with its ratio to gumbo's (best of interleaved rounds, in thread CPU time), and the peak heap memory of planning 2 MiB bodies
// (a newsletter, <hr> and <br> runs) as a multiple of their size. Hostile shapes are in
// RenderHostileBench.cpp.
//
// The fixtures are found below $BRISVANE_SOURCE_DIR when set, else by walking up from the program.

#include "BenchMain.h"
#include "GeneratedNewsletters.h"
#include "HeapPeak.h"
#include "HostileShapes.h"
#include "MIME/QuotedHistory.h"
#include "Rendering/DefaultHTMLSanitizer.h"
#include "Rendering/DisplayImages.h"
#include "Rendering/HTML/HTMLTextExtractor.h"
#include "Rendering/RenderPlanner.h"
#include "support/SourceTree.h"

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using Corpus = std::vector<std::string>;

const Corpus& fixtures() {
  static const Corpus corpus =
      zarodido::testsupport::readSourceFiles("tests/fixtures/newsletters", ".html");
  return corpus;
}

const Corpus& generated() {
  static const Corpus corpus = zarodido::bench::generatedNewsletters(60, 20240603);
  return corpus;
}

const Corpus& small() {
  static const Corpus corpus = zarodido::bench::generatedSmallNewsletters(500, 20240604);
  return corpus;
}

int64_t corpusBytes(const Corpus& corpus) {
  int64_t total = 0;
  for (const std::string& html : corpus) {
    total += static_cast<int64_t>(html.size());
  }
  return total;
}

std::string benchFold(std::string_view html) {
  return zarodido::QuotedHistory::collapseHTML(html);
}

zarodido::RenderPlanInput planInput(const std::string& html) {
  zarodido::RenderPlanInput input;
  input.rawHTML = html;
  input.plainText = "plain";
  input.choice = zarodido::RemoteContentChoice::loadOnce;
  input.blockTrackers = true;
  return input;
}

std::size_t planAll(const Corpus& corpus) {
  std::size_t written = 0;
  for (const std::string& html : corpus) {
    written += zarodido::RenderPlanner::plan(planInput(html), benchFold).document.size();
  }
  return written;
}

zarodido::RenderedHTML displaySanitize(std::string_view html) {
  zarodido::DisplayImages images;
  return zarodido::RenderSanitizer(&images).render(
      html, zarodido::RenderPlanner::renderOptions(zarodido::RemoteImageMode::nonTrackers, false));
}

std::size_t unfoldedAll(const Corpus& corpus) {
  std::size_t written = 0;
  for (const std::string& html : corpus) {
    written += zarodido::RenderPlanner::plan(planInput(html), nullptr).document.size();
  }
  return written;
}

std::size_t displayAll(const Corpus& corpus) {
  std::size_t written = 0;
  for (const std::string& html : corpus) {
    written += displaySanitize(html).html.size();
  }
  return written;
}

// Folding runs on what the display sanitizer wrote; that output is made once, outside the timing.
const Corpus& sanitized(const Corpus& corpus) {
  static std::map<const Corpus*, Corpus> outputs;
  Corpus& out = outputs[&corpus];
  if (out.empty()) {
    for (const std::string& html : corpus) {
      out.push_back(displaySanitize(html).html);
    }
  }
  return out;
}

std::size_t foldAll(const Corpus& corpus) {
  std::size_t written = 0;
  for (const std::string& html : sanitized(corpus)) {
    written += benchFold(html).size();
  }
  return written;
}

std::size_t plainAll(const Corpus& corpus) {
  zarodido::DefaultHTMLSanitizer sanitizer;
  zarodido::HTMLSanitizationPolicy policy{false, "zarodido-cid", 4194304, 128};
  std::size_t written = 0;
  for (const std::string& html : corpus) {
    written += sanitizer.sanitize(html, policy).html.size();
  }
  return written;
}

std::size_t textAll(const Corpus& corpus) {
  std::size_t written = 0;
  for (const std::string& html : corpus) {
    written += zarodido::HTMLTextExtractor::extract(html, 128, false).text.size();
  }
  return written;
}

std::size_t gumboAll(const Corpus& corpus) {
  std::size_t nodes = 0;
  for (const std::string& html : corpus) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    nodes += output->root->v.element.children.length;
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
  return nodes;
}

struct Stage {
  const char* name;
  std::size_t (*run)(const Corpus&);
};
constexpr Stage stages[] = {{"Plan", planAll},  {"Unfolded", unfoldedAll}, {"Display", displayAll},
                            {"Fold", foldAll},  {"Plain", plainAll},       {"Text", textAll},
                            {"Gumbo", gumboAll}};
constexpr const Stage& gumboStage = stages[6];

struct NamedCorpus {
  const char* name;
  const Corpus& (*corpus)();
};
constexpr NamedCorpus corpora[] = {
    {"small", small}, {"fixtures", fixtures}, {"generated", generated}};

void Throughput(benchmark::State& state, const Stage& stage, const NamedCorpus& named) {
  const Corpus& corpus = named.corpus();
  if (corpus.empty()) {
    state.SkipWithError("tests/fixtures/newsletters not found; set BRISVANE_SOURCE_DIR");
    return;
  }
  stage.run(corpus); // warm the one-time tables and the folding input outside the timing
  for (auto _ : state) {
    benchmark::DoNotOptimize(stage.run(corpus));
  }
  state.SetBytesProcessed(state.iterations() * corpusBytes(corpus));
}

// CPU time of this thread, which other work on a busy machine disturbs far less than wall time
// (time the kernel spends on the thread's page faults counts).
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Every stage over each corpus in interleaved rounds (one pass of each stage per round, all in this
// one process), each stage's rate taken from its best pass: the least disturbed measurement.
void printComparison() {
  constexpr int rounds = 9;
  constexpr std::size_t stageCount = std::size(stages);
  constexpr std::size_t gumboIndex = static_cast<std::size_t>(&gumboStage - stages);
  for (const NamedCorpus& named : corpora) {
    const Corpus& corpus = named.corpus();
    if (corpus.empty()) {
      continue;
    }
    std::printf("%s: %zu newsletters, %lld bytes\n", named.name, corpus.size(),
                static_cast<long long>(corpusBytes(corpus)));
    std::array<double, stageCount> best;
    best.fill(std::numeric_limits<double>::infinity());
    for (const Stage& stage : stages) {
      benchmark::DoNotOptimize(stage.run(corpus)); // one-time tables, the folding input
    }
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t i = 0; i < stageCount; ++i) {
        double start = threadSeconds();
        benchmark::DoNotOptimize(stages[i].run(corpus));
        best[i] = std::min(best[i], threadSeconds() - start);
      }
    }
    auto rate = [&](std::size_t i) { return static_cast<double>(corpusBytes(corpus)) / best[i] / 1e6; };
    for (std::size_t i = 0; i < stageCount; ++i) {
      std::printf("  %-8s %7.1f MB/s  ratio to gumbo %.2f\n", stages[i].name, rate(i),
                  rate(i) / rate(gumboIndex));
    }
  }
}

// ---- Memory ------------------------------------------------------------------------------------

std::string repeatedTo(std::string_view unit, std::size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() + unit.size() <= size) {
    out += unit;
  }
  return out;
}

std::string newsletterOf(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; i = (i + 1) % generated().size()) {
    const std::string& next = generated()[i];
    if (out.size() + next.size() > size) {
      break;
    }
    out += next;
  }
  return out;
}

void printMemory() {
  constexpr std::size_t body = 2 << 20; // the display sanitizer's input limit
  struct Shape {
    const char* name;
    std::string html;
  };
  const Shape shapes[] = {{"newsletter", newsletterOf(body)},
                          {"<hr>", repeatedTo("<hr>", body)},
                          {"<br>", repeatedTo("<br>", body)},
                          {"<p>x", repeatedTo("<p>x", body)},
                          {"<b a=1 c=2>", repeatedTo("<b a=1 c=2>", body)}};
  std::printf("peak heap while planning 2 MiB bodies (multiple of the body's size):\n");
  for (const Shape& shape : shapes) {
    double size = static_cast<double>(shape.html.size());
    std::size_t display = zarodido::bench::peakHeapBytes(
        [&] { benchmark::DoNotOptimize(displaySanitize(shape.html).html.size()); });
    zarodido::RenderPlanInput input = planInput(shape.html);
    std::size_t plan = zarodido::bench::peakHeapBytes([&] {
      benchmark::DoNotOptimize(zarodido::RenderPlanner::plan(input, benchFold).document.size());
    });
    std::size_t unfolded = zarodido::bench::peakHeapBytes([&] {
      benchmark::DoNotOptimize(zarodido::RenderPlanner::plan(input, nullptr).document.size());
    });
    std::printf("  %-12s display %5.1fx  plan %5.1fx  plan without folding %5.1fx\n", shape.name,
                static_cast<double>(display) / size, static_cast<double>(plan) / size,
                static_cast<double>(unfolded) / size);
  }
}

void registerThroughput() {
  for (const NamedCorpus& named : corpora) {
    for (const Stage& stage : stages) {
      benchmark::RegisterBenchmark(
          (std::string(stage.name) + "/" + named.name).c_str(),
          [&stage, &named](benchmark::State& state) { Throughput(state, stage, named); })
          ->Unit(benchmark::kMillisecond);
    }
  }
}

} // namespace

int main(int argc, char** argv) {
  registerThroughput();
  if (int status = zarodido::bench::runBenchmarks(argc, argv); status != 0)
    return status;
  printComparison();
  printMemory();
  zarodido::bench::printEmptyBoxComparison();
  return 0;
}
