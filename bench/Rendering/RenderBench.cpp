// Sanitise-and-plan throughput of the display pipeline on newsletter-shaped mail
// (tests/fixtures/newsletters), side by side in the same run with gumbo parsing the same bytes.
// Our side is the whole planner as the body view calls it: tokenising, the style sheet and
// declaration filters, image routing and tracker classification, link checks, quoted-history
// folding (uncached, as on a first render) and the display document. gumbo only parses (a full
// HTML5 tree), so the ratio says how the complete display pipeline compares with parsing alone.
// Each benchmark reports bytes per second over the raw HTML; after the runs the program prints
// both rates in MB/s and their ratio.
//
// Hostile/<shape>: how the planner's time grows with the size of hostile shapes (deep nesting with stray
// end tags, hidden elements nested without end, one huge attribute value, a long run of unclosed
// tags, many quote levels), each at 1×, 2×, 4× and 8×; Google Benchmark fits the growth and prints
// it (the "BigO" lines), which must stay linear.
//
// The corpus is found below $BRISVANE_SOURCE_DIR when set, else by walking up from the program.

#include "BenchMain.h"
#include "MIME/QuotedHistory.h"
#include "Rendering/RenderPlanner.h"
#include "support/SourceTree.h"

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::vector<std::string>& newsletters() {
  static const std::vector<std::string> corpus =
      zarodido::testsupport::readSourceFiles("tests/fixtures/newsletters", ".html");
  return corpus;
}

int64_t corpusBytes() {
  int64_t total = 0;
  for (const std::string& html : newsletters()) {
    total += static_cast<int64_t>(html.size());
  }
  return total;
}

std::string benchFold(std::string_view html) {
  return zarodido::QuotedHistory::collapseHTML(html);
}

std::size_t sanitiseAndPlanAll() {
  std::size_t written = 0;
  for (const std::string& html : newsletters()) {
    zarodido::RenderPlanInput input;
    input.rawHTML = html;
    input.plainText = "plain";
    input.choice = zarodido::RemoteContentChoice::loadOnce;
    input.blockTrackers = true;
    zarodido::RenderPlan plan = zarodido::RenderPlanner::plan(input, benchFold);
    written += plan.document.size();
  }
  return written;
}

std::size_t gumboParseAll() {
  std::size_t nodes = 0;
  for (const std::string& html : newsletters()) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    nodes += output->root->v.element.children.length;
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
  return nodes;
}

void SanitiseAndPlan(benchmark::State& state) {
  if (newsletters().empty()) {
    state.SkipWithError("tests/fixtures/newsletters not found; set BRISVANE_SOURCE_DIR");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(sanitiseAndPlanAll());
  }
  state.SetBytesProcessed(state.iterations() * corpusBytes());
}
BENCHMARK(SanitiseAndPlan)->Unit(benchmark::kMillisecond);

void GumboParse(benchmark::State& state) {
  if (newsletters().empty()) {
    state.SkipWithError("tests/fixtures/newsletters not found; set BRISVANE_SOURCE_DIR");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(gumboParseAll());
  }
  state.SetBytesProcessed(state.iterations() * corpusBytes());
}
BENCHMARK(GumboParse)->Unit(benchmark::kMillisecond);

std::string hostileDeepStray(int64_t n) {
  std::string html;
  for (int64_t i = 0; i < n; ++i)
    html += "<div><span>";
  for (int64_t i = 0; i < n; ++i)
    html += "</p></b>x";
  return html;
}

std::string hostileHiddenNesting(int64_t n) {
  std::string html;
  for (int64_t i = 0; i < n; ++i)
    html += "<div style=\"display:none\"><table>t";
  return html;
}

std::string hostileHugeAttribute(int64_t n) {
  return "<a href=\"https://example.com/" + std::string(static_cast<std::size_t>(n), 'a') +
         "\" title=\"" + std::string(static_cast<std::size_t>(n), 'b') + "\">link</a>";
}

std::string hostileUnclosedTags(int64_t n) {
  std::string html;
  for (int64_t i = 0; i < n; ++i)
    html += "<p><b><i><font color=red><a href=\"https://example.com/" + std::to_string(i) + "\">";
  return html;
}

std::string hostileQuoteLevels(int64_t n) {
  std::string html;
  for (int64_t i = 0; i < n; ++i)
    html += "<blockquote type=\"cite\">On Mon, Ann wrote:";
  return html;
}

void Hostile(benchmark::State& state, std::string (*make)(int64_t)) {
  zarodido::RenderPlanInput input;
  input.rawHTML = make(state.range(0));
  input.plainText = "plain";
  input.choice = zarodido::RemoteContentChoice::loadOnce;
  input.blockTrackers = true;
  for (auto _ : state) {
    zarodido::RenderPlan plan = zarodido::RenderPlanner::plan(input, benchFold);
    benchmark::DoNotOptimize(plan.document.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.rawHTML->size()));
  state.SetComplexityN(state.range(0));
}

BENCHMARK_CAPTURE(Hostile, DeepStray, hostileDeepStray)
    ->RangeMultiplier(2)
    ->Range(5'000, 40'000)
    ->Complexity();
BENCHMARK_CAPTURE(Hostile, HiddenNesting, hostileHiddenNesting)
    ->RangeMultiplier(2)
    ->Range(5'000, 40'000)
    ->Complexity();
BENCHMARK_CAPTURE(Hostile, HugeAttribute, hostileHugeAttribute)
    ->RangeMultiplier(2)
    ->Range(1 << 18, 2 << 20)
    ->Complexity();
BENCHMARK_CAPTURE(Hostile, UnclosedTags, hostileUnclosedTags)
    ->RangeMultiplier(2)
    ->Range(2'000, 16'000)
    ->Complexity();
BENCHMARK_CAPTURE(Hostile, QuoteLevels, hostileQuoteLevels)
    ->RangeMultiplier(2)
    ->Range(1'000, 8'000)
    ->Complexity();

// MB/s of one function over the corpus, timed over at least half a second of repeated runs.
template <typename Work> double megabytesPerSecond(Work work) {
  using Clock = std::chrono::steady_clock;
  int64_t rounds = 0;
  Clock::time_point start = Clock::now();
  Clock::duration spent{};
  do {
    benchmark::DoNotOptimize(work());
    ++rounds;
    spent = Clock::now() - start;
  } while (spent < std::chrono::milliseconds(500));
  double seconds = std::chrono::duration<double>(spent).count();
  return static_cast<double>(rounds * corpusBytes()) / seconds / 1e6;
}

} // namespace

int main(int argc, char** argv) {
  if (int status = zarodido::bench::runBenchmarks(argc, argv); status != 0)
    return status;
  if (newsletters().empty()) {
    return 0;
  }
  double ours = megabytesPerSecond(sanitiseAndPlanAll);
  double gumbo = megabytesPerSecond(gumboParseAll);
  std::printf("corpus: %zu newsletters, %lld bytes\n", newsletters().size(),
              static_cast<long long>(corpusBytes()));
  std::printf("sanitise-and-plan: %.1f MB/s; gumbo parse: %.1f MB/s; ratio (ours/gumbo): %.2f\n",
              ours, gumbo, ours / gumbo);
  return 0;
}
