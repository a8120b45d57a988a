// Throughput of the ticket and one-time-code scans over a realistic mailbox, and their cost on
// hostile text (megabytes of digits, of cue words, of white space after a keyword), which must
// grow linearly with the input.

#include "BenchMain.h"
#include "InsightsMailbox.h"

#include "Desktop/OTPDetector.h"
#include "Desktop/TicketExtractor.h"
#include "Desktop/TicketReaders.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace zarodido::bench {
namespace {

// The mail is generated on the first call and kept for the life of the process, so every mailbox
// scan here, in every iteration, reads the same 2,000 messages.
const std::vector<InsightsMessage>& mailbox() {
  static const std::vector<InsightsMessage> messages = generateMailbox(2'000, 20260312);
  return messages;
}

// A named zone, not the machine's own, keeps the extractor's input the same wherever the benchmark
// runs. The name must be one that named() finds, since its result is dereferenced at once.
const TimeZone& zone() {
  static const TimeZone london = *TimeZone::named("Europe/London");
  return london;
}

/// What the app's quick copy does for every message: look for a code.
void BM_OTPDetectMailbox(benchmark::State& state) {
  // Adds up over all iterations, so it is no count of codes in one mailbox; it exists to give each
  // detect() result a use.
  std::size_t found = 0;
  for (auto _ : state) {
    for (const InsightsMessage& m : mailbox())
      found += OTPDetector::detect(m.subject, m.paragraphs).has_value() ? 1 : 0;
  }
  benchmark::DoNotOptimize(found);
  // An item is one message, so the reported rate is messages per second: three iterations count as
  // 6,000 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * mailbox().size()));
}
BENCHMARK(BM_OTPDetectMailbox)->Unit(benchmark::kMillisecond);

/// What the tickets model does for every message: the cheap test, then extraction.
void BM_TicketScanMailbox(benchmark::State& state) {
  std::size_t tickets = 0;
  for (auto _ : state) {
    for (const InsightsMessage& m : mailbox()) {
      // Messages turned away here still count as items below, so the rate is per message looked
      // at, not per message extracted.
      if (!TicketExtractor::worthReading(m.subject, m.from, m.preview, m.attachments))
        continue;
      // The false here is true in BM_TicketExtractEveryMessage; together with the worthReading
      // test above, it is what separates the two benchmarks.
      tickets += TicketReaders::extract(m.subject, m.lines, m.html, m.date, m.from, m.attachments,
                                        false, std::nullopt, zone())
                     .size();
    }
  }
  benchmark::DoNotOptimize(tickets);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * mailbox().size()));
}
BENCHMARK(BM_TicketScanMailbox)->Unit(benchmark::kMillisecond);

/// Extraction on every message, as when the user asks for each one: the text path's full cost.
void BM_TicketExtractEveryMessage(benchmark::State& state) {
  std::size_t tickets = 0;
  for (auto _ : state) {
    for (const InsightsMessage& m : mailbox())
      tickets += TicketReaders::extract(m.subject, m.lines, m.html, m.date, m.from, m.attachments,
                                        true, std::nullopt, zone())
                     .size();
  }
  benchmark::DoNotOptimize(tickets);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * mailbox().size()));
}
BENCHMARK(BM_TicketExtractEveryMessage)->Unit(benchmark::kMillisecond);

/// redactCodes over every preview, as the workflow digests and the AI prompts do.
void BM_RedactCodesMailbox(benchmark::State& state) {
  // Summing the sizes of the returned strings uses every result without storing any of them.
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const InsightsMessage& m : mailbox())
      bytes += OTPDetector::redactCodes(m.preview).size();
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * mailbox().size()));
}
BENCHMARK(BM_RedactCodesMailbox)->Unit(benchmark::kMillisecond);

// ---- Hostile text
// ---------------------------------------------------------------------------------

enum Shape : int { digits, otpCues, dateCues, bookingWords, spaceAfterKeyword, capitals, mixed };

// Indexed by the value of Shape, so the names must keep the order of the enum. hostileArguments
// loops from digits to mixed, so a new shape goes between those two, here and there.
const char* const shapeNames[] = {
    "digits", "otpCues", "dateCues", "bookingWords", "spaceAfterKeyword", "capitals", "mixed"};

/// `bytes` of one hostile shape, on one line.
std::string hostile(Shape shape, std::size_t bytes) {
  std::string text;
  // fill appends whole units, so the text can pass `bytes` by up to one unit less a byte. The
  // longest unit is the otpCues one with 62 bytes in UTF-8, so 64 spare bytes avoid a
  // reallocation.
  text.reserve(bytes + 64);
  const auto fill = [&](std::string_view unit) {
    while (text.size() < bytes)
      text += unit;
  };
  switch (shape) {
  case digits:
    fill("0123456789");
    break;
  case otpCues:
    fill("verification code sign-in passcode otp код 認証コード ");
    break;
  case dateCues:
    fill("Departs when doors open Sunday 3 ");
    break;
  case bookingWords:
    fill("booking reference seat row flight ticket ");
    break;
  case spaceAfterKeyword:
    // The keywords go in first and fill then tops the text up to `bytes` with spaces. The closing
    // x keeps the run of spaces from being trailing white space: a scan has to cross all of it to
    // learn that no value follows the keyword.
    text = "flight seat row booking reference";
    fill(" ");
    text += "x";
    break;
  case capitals:
    fill("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    break;
  case mixed:
    fill("code 123456 order 1234 5678 $99.99 2026-03-14 call 555-1234 ");
    break;
  }
  return text;
}

void BM_HostileOTPDetect(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const std::string text = hostile(shape, static_cast<std::size_t>(state.range(1)));
  // The same text serves as subject and as the only paragraph, which is why the byte count below
  // is doubled.
  const std::vector<std::string> body = {text};
  for (auto _ : state)
    benchmark::DoNotOptimize(OTPDetector::detect(text, body));
  state.SetLabel(shapeNames[shape]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 *
                          static_cast<int64_t>(text.size()));
  state.SetComplexityN(state.range(1));
}

void BM_HostileRedact(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  // Redaction reads lines of at most 2,000 characters; hostile text comes as many such lines.
  std::string text;
  // At most 61 bytes of overshoot keep each line under the 2,000 limit; otpCues, for instance,
  // gives 31 units of 62 bytes, or 1,922.
  const std::string line = hostile(shape, 1'900);
  // Whole lines again: for digits and 256 KiB, 138 lines of 1,901 bytes make 262,338 bytes.
  while (text.size() < static_cast<std::size_t>(state.range(1)))
    text += line + "\n";
  for (auto _ : state)
    benchmark::DoNotOptimize(OTPDetector::redactCodes(text));
  state.SetLabel(shapeNames[shape]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetComplexityN(state.range(1));
}

void BM_HostileTicketText(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const std::string text = hostile(shape, static_cast<std::size_t>(state.range(1)));
  const std::vector<std::string> lines = {text};
  // The hostile text is also passed as the sender, and its first 64 bytes end the subject, while
  // the byte count below takes it once.
  for (auto _ : state)
    benchmark::DoNotOptimize(TicketReaders::extract("Your e-ticket " + text.substr(0, 64), lines,
                                                    std::nullopt, Date(790'000'000), text, {}, true,
                                                    std::nullopt, zone()));
  state.SetLabel(shapeNames[shape]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetComplexityN(state.range(1));
}

void BM_HostileTicketHTML(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  // The JSON-LD block holds text that is not a JSON object, and after it come two script openings
  // with no closing bracket, so a search for the end of either tag runs to the end of the input.
  const std::string html = "<script type=\"application/ld+json\">" +
                           hostile(shape, static_cast<std::size_t>(state.range(1))) +
                           "</script><script <script type=x " + std::string(1000, 'y');
  for (auto _ : state)
    benchmark::DoNotOptimize(TicketReaders::fromJSONLD(html, zone()));
  state.SetLabel(shapeNames[shape]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(html.size()));
  state.SetComplexityN(state.range(1));
}

void hostileArguments(benchmark::internal::Benchmark* b) {
  // Seven shapes at three sizes make 21 runs per benchmark, with the shape in range(0) and the
  // bytes in range(1). Each size doubles the last, so a linear scan should take about twice as
  // long at each step.
  for (int shape = digits; shape <= mixed; ++shape)
    for (int64_t bytes : {256 * 1024, 512 * 1024, 1024 * 1024})
      b->Args({shape, bytes});
  // A single iteration bounds the total time even if a scan turns out to be slow on one of the
  // shapes.
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
}

BENCHMARK(BM_HostileOTPDetect)->Apply(hostileArguments);
BENCHMARK(BM_HostileRedact)->Apply(hostileArguments);
BENCHMARK(BM_HostileTicketText)->Apply(hostileArguments);
BENCHMARK(BM_HostileTicketHTML)->Apply(hostileArguments);

} // namespace
} // namespace zarodido::bench

int main(int argc, char** argv) {
  return zarodido::bench::runBenchmarks(argc, argv);
}
