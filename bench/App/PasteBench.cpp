// The readers of pasted, signature and draft text on the shapes a stranger can send them: each
// shape once made a backtracking expression take seconds to minutes at 64 KB. Every reader runs
// at 64 KB, 256 KB and 1 MB and Google Benchmark fits the growth ("BigO"; all should be N).
// The Markdown conversion is measured up to its 200,000-character limit.

#include "Operations/Operations.h"
#include "RichText/MarkdownPaste.h"
#include "RichText/RichHTMLCleaner.h"
#include "RichText/RichPaste.h"
#include "RichText/SignatureStore.h"

#include <benchmark/benchmark.h>

#include <QTextDocument>

#include <functional>
#include <string>

namespace {
using namespace brisvane;

// Only whole copies of `piece` go in, so the text can fall short of `bytes`: "<script" (7 bytes)
// fits 9,362 times into 65,536 and gives 65,534 bytes. `piece` must not be empty, or the loop
// never ends.
std::string repeated(std::string_view piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes);
  while (out.size() + piece.size() <= bytes) out += piece;
  return out;
}

// `make` runs once, before the timed loop, so building the text is not measured and every
// iteration reads the same string.
void run(benchmark::State& state, const std::function<std::string(std::size_t)>& make,
         const std::function<void(const std::string&)>& read) {
  const std::string text = make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) read(text);
  // N is the requested size, not `text.size()`; the few bytes by which some shapes differ do not
  // matter to the fit.
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_DraftWorthKeeping(benchmark::State& state) {
  // DoNotOptimize keeps the result alive, so the compiler cannot drop the call being timed.
  run(state, [](std::size_t n) { return std::string(n, '<'); },
      [](const std::string& html) { benchmark::DoNotOptimize(Operations::worthKeeping(html)); });
}

void BM_SignatureSanitize(benchmark::State& state) {
  run(state, [](std::size_t n) { return repeated("<script", n); },
      [](const std::string& html) { benchmark::DoNotOptimize(SignatureStore::sanitize(html)); });
}

void BM_PasteUnsafeImages(benchmark::State& state) {
  run(state, [](std::size_t n) { return repeated("<img ", n); },
      [](const std::string& html) { benchmark::DoNotOptimize(RichPaste::withoutUnsafe(html)); });
}

void BM_PasteCleanerLinks(benchmark::State& state) {
  run(state, [](std::size_t n) { return repeated("<a", n); },
      [](const std::string& html) { benchmark::DoNotOptimize(RichHTMLCleaner::clean(html)); });
}

void BM_PasteSpreadsheetComments(benchmark::State& state) {
  // No opener is ever closed, and the table tag comes after all of them.
  run(state, [](std::size_t n) { return repeated("<!--", n) + "<table>"; },
      [](const std::string& html) { benchmark::DoNotOptimize(RichPaste::isSpreadsheet(html)); });
}

void BM_MarkdownSignsSpaces(benchmark::State& state) {
  run(state, [](std::size_t n) { return std::string(n, ' '); },
      [](const std::string& text) { benchmark::DoNotOptimize(MarkdownPaste::strong(text)); });
}

void BM_MarkdownHeadingOfSpaces(benchmark::State& state) {
  // Two characters before the spaces and one after make exactly n, so the 200,000 run stays at the
  // limit. n must be at least 3, or the unsigned subtraction wraps.
  run(state, [](std::size_t n) { return "# " + std::string(n - 3, ' ') + "x"; },
      [](const std::string& text) { benchmark::DoNotOptimize(MarkdownPaste::attributed(text)); });
}

void BM_MarkdownRuleOfDashes(benchmark::State& state) {
  // The first line takes 4 characters, newline included, so 50,000 leaves 49,996 dashes; n must be
  // at least 4.
  run(state, [](std::size_t n) { return "`a`\n" + std::string(n - 4, '-'); },
      [](const std::string& text) { benchmark::DoNotOptimize(MarkdownPaste::attributed(text)); });
}

// Each size is four times the last: linear work takes about 4 times as long per step, quadratic
// about 16.
#define HOSTILE(name) BENCHMARK(name)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Complexity()->Unit(benchmark::kMillisecond)
HOSTILE(BM_DraftWorthKeeping);
HOSTILE(BM_SignatureSanitize);
HOSTILE(BM_PasteUnsafeImages);
HOSTILE(BM_PasteCleanerLinks);
HOSTILE(BM_PasteSpreadsheetComments);
HOSTILE(BM_MarkdownSignsSpaces);
// Registered without HOSTILE, whose larger sizes exceed the conversion's limit; here each size
// doubles.
BENCHMARK(BM_MarkdownHeadingOfSpaces)->Arg(50000)->Arg(100000)->Arg(200000)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkdownRuleOfDashes)->Arg(50000)->Arg(100000)->Arg(200000)->Complexity()->Unit(benchmark::kMillisecond);

} // namespace
