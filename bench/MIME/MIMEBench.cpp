// Parse throughput of the MIME parser, side by side with GMime 3 on the same bytes in the same run:
// a generated realistic mailbox of 20,000 messages (tests/support/MailboxGenerator.h: trace and
// signature fields, replies with quoted history, legacy charsets, newsletters, attachments,
// forwards, reports), the fixture corpus (tests/fixtures/mime) and one large generated multipart
// message. Each benchmark reports bytes per second over the raw message bytes.
//
// Our parser reads the header, builds the part tree and decodes the shown text and HTML bodies
// (charset and transfer encoding); attachments are described, never decoded. GMime is measured
// building its tree alone ("Tree") and building it and then decoding the text parts a reader shows
// (every text part that is not an attachment) to UTF-8 ("Text"), which is the closer match to what
// our parser does. Each GMime mode runs twice on the mailbox: as it comes ("Default"), and with one
// converter per charset of the mailbox kept open for the whole run ("KeptOpen"): glibc unloads an
// iconv module when its last converter closes, so without that a mixed-charset mailbox measures the
// module loader rather than the parser. After the runs the program prints the mailbox rates side by
// side with their ratios (only when --benchmark_filter is absent, "Mailbox" or names the GMime runs).
//
// BM_Hostile/<shape>: how the parse time of hostile shapes grows with their size (many sibling parts,
// deep nesting, one huge header line, a long run of unclosed boundaries), each at 1×, 2×, 4× and
// 8×; Google Benchmark fits the growth and prints it (the "BigO" lines), which must stay linear.
// BM_AtLimits/<shape>: the shapes at the sizes the limits allow (a part header of 60 MB in a
// 64 MiB message, 10,000 nested parts, a 1 MB folded header), under the standard limits and under
// limits wide enough that nothing is cut; each also reports the peak heap memory of one parse.
// BM_Fold/<shape>: quoted-history folding of HTML: realistic replies and newsletters, and hostile
// shapes of 256 KiB to 2 MiB, with peak memory.
//
// The corpus is found below $BRISVANE_SOURCE_DIR when set, else by walking up from the program.

#include "BenchMain.h"
#include "MIME/DefaultMIMEParser.h"
#include "MIME/QuotedHistory.h"
#include "PeakMemory.h"
#include "support/MailboxGenerator.h"
#include "support/SourceTree.h"

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Message = std::vector<uint8_t>;

const std::vector<Message>& corpus() {
  static const std::vector<Message> messages = [] {
    std::vector<Message> out;
    for (const std::string& text :
         zarodido::testsupport::readSourceFiles("tests/fixtures/mime", ".eml"))
      out.emplace_back(text.begin(), text.end());
    return out;
  }();
  return messages;
}

/// About 12 MB: a text body in quoted-printable, an HTML alternative, 300 base64 attachments of
/// 32 KiB each and a forwarded message, CR LF line ends throughout.
const Message& largeMessage() {
  static const Message message = [] {
    std::string m = "From: Ann Lee <ann@example.com>\r\nTo: bob@example.org\r\n"
                    "Subject: =?utf-8?q?Quarterly_r=C3=A9sum=C3=A9?=\r\n"
                    "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <large@example.com>\r\n"
                    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
                    "--outer\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
                    "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n"
                    "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    for (int i = 0; i < 4000; ++i)
      m += "Line " + std::to_string(i) +
           " of the report: caf=C3=A9 cr=C3=A8me and more text=\r\n"
           " that continues.\r\n";
    m += "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>";
    for (int i = 0; i < 4000; ++i)
      m += "<p>Line " + std::to_string(i) + " of the report: caf\xC3\xA9 cr\xC3\xA8me</p>\r\n";
    m += "</body></html>\r\n--alt--\r\n";
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string base64Line(76, 'A');
    for (int a = 0; a < 300; ++a) {
      m += "--outer\r\nContent-Type: application/octet-stream; name=\"file-" + std::to_string(a) +
           ".bin\"\r\nContent-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"file-" +
           std::to_string(a) + ".bin\"\r\n\r\n";
      for (int line = 0; line < 32768 * 4 / 3 / 76; ++line) {
        for (std::size_t k = 0; k < base64Line.size(); ++k)
          base64Line[k] = alphabet[(static_cast<std::size_t>(a) * 7 + line * 13 + k) % 64];
        m += base64Line + "\r\n";
      }
    }
    m += "--outer\r\nContent-Type: message/rfc822\r\n\r\nSubject: forwarded\r\n"
         "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nCaf\xE9\r\n--outer--\r\n";
    return Message(m.begin(), m.end());
  }();
  return message;
}

int64_t totalBytes(const std::vector<Message>& messages) {
  int64_t total = 0;
  for (const auto& m : messages)
    total += static_cast<int64_t>(m.size());
  return total;
}

void ourParseAll(const std::vector<Message>& messages);

void parseOurs(benchmark::State& state, const std::vector<Message>& messages) {
  if (messages.empty()) {
    state.SkipWithError("the fixture corpus was not found; set BRISVANE_SOURCE_DIR");
    return;
  }
  for (auto _ : state)
    ourParseAll(messages);
  state.SetBytesProcessed(state.iterations() * totalBytes(messages));
}

/// Decodes a text part a reader would show: not marked as an attachment and without a file name.
void gmimeDecodeText(GMimeObject*, GMimeObject* part, gpointer) {
  if (!GMIME_IS_TEXT_PART(part))
    return;
  const char* disposition = g_mime_object_get_disposition(part);
  if ((disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0) ||
      g_mime_part_get_filename(GMIME_PART(part)) != nullptr)
    return;
  char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
  benchmark::DoNotOptimize(text);
  g_free(text);
}

void gmimeParseAll(const std::vector<Message>& messages, bool decodeText) {
  for (const auto& m : messages) {
    GMimeStream* stream =
        g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(m.data()), m.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    if (message != nullptr) {
      if (decodeText)
        g_mime_message_foreach(message, gmimeDecodeText, nullptr);
      g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
  }
}

void ourParseAll(const std::vector<Message>& messages) {
  const zarodido::DefaultMIMEParser parser;
  const auto limits = zarodido::MIMELimits::standard();
  for (const auto& m : messages) {
    auto parsed = parser.parse(m, limits);
    benchmark::DoNotOptimize(parsed);
  }
}

/// One GMime converter to UTF-8 per charset, open for as long as this lives, so that glibc keeps
/// every iconv module of the mailbox loaded.
class KeptOpenConverters {
public:
  explicit KeptOpenConverters(const std::vector<std::string>& charsets) {
    for (const auto& charset : charsets) {
      const iconv_t cd = g_mime_iconv_open("UTF-8", charset.c_str());
      if (cd != reinterpret_cast<iconv_t>(-1))
        open_.push_back(cd);
    }
  }
  ~KeptOpenConverters() {
    for (const iconv_t cd : open_)
      g_mime_iconv_close(cd);
  }
  KeptOpenConverters(const KeptOpenConverters&) = delete;
  KeptOpenConverters& operator=(const KeptOpenConverters&) = delete;

private:
  std::vector<iconv_t> open_;
};

void parseGMime(benchmark::State& state, const std::vector<Message>& messages, bool decodeText) {
  if (messages.empty()) {
    state.SkipWithError("the fixture corpus was not found; set BRISVANE_SOURCE_DIR");
    return;
  }
  for (auto _ : state)
    gmimeParseAll(messages, decodeText);
  state.SetBytesProcessed(state.iterations() * totalBytes(messages));
}

// ---- The generated mailbox ----------------------------------------------------------------------

constexpr std::size_t mailboxSize = 20'000;

const std::vector<zarodido::testsupport::GeneratedMessage>& generatedMailbox() {
  static const auto mailbox = zarodido::testsupport::generateMailbox(mailboxSize);
  return mailbox;
}

const std::vector<Message>& mailbox() {
  static const std::vector<Message> messages = [] {
    std::vector<Message> out;
    for (const auto& generated : generatedMailbox())
      out.push_back(generated.bytes);
    return out;
  }();
  return messages;
}

const std::vector<std::string>& mailboxCharsets() {
  static const auto charsets = zarodido::testsupport::charsetsOf(generatedMailbox());
  return charsets;
}

void BM_Mailbox_Ours(benchmark::State& state) {
  const auto& messages = mailbox();
  for (auto _ : state)
    ourParseAll(messages);
  state.SetBytesProcessed(state.iterations() * totalBytes(messages));
  state.counters["messages"] = static_cast<double>(messages.size());
}

void BM_Mailbox_GMime(benchmark::State& state, bool decodeText, bool keptOpen) {
  const auto& messages = mailbox();
  std::optional<KeptOpenConverters> converters;
  if (keptOpen)
    converters.emplace(mailboxCharsets());
  for (auto _ : state)
    gmimeParseAll(messages, decodeText);
  state.SetBytesProcessed(state.iterations() * totalBytes(messages));
}

BENCHMARK(BM_Mailbox_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mailbox_GMime, TreeDefault, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mailbox_GMime, TreeKeptOpen, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mailbox_GMime, TextDefault, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mailbox_GMime, TextKeptOpen, true, true)->Unit(benchmark::kMillisecond);

const std::vector<Message>& largeAsList() {
  static const std::vector<Message> list = {largeMessage()};
  return list;
}

void BM_Corpus_Ours(benchmark::State& state) {
  parseOurs(state, corpus());
}
void BM_Corpus_GMimeTree(benchmark::State& state) {
  parseGMime(state, corpus(), false);
}
void BM_Corpus_GMimeTreeAndText(benchmark::State& state) {
  parseGMime(state, corpus(), true);
}
void BM_Large_Ours(benchmark::State& state) {
  parseOurs(state, largeAsList());
}
void BM_Large_GMimeTree(benchmark::State& state) {
  parseGMime(state, largeAsList(), false);
}
void BM_Large_GMimeTreeAndText(benchmark::State& state) {
  parseGMime(state, largeAsList(), true);
}

// Hostile shapes, n the size parameter; limits wide enough that nothing is cut, so the work is
// the parser's own.
Message hostileManyParts(int64_t n) {
  std::string m = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (int64_t i = 0; i < n; ++i)
    m += "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n";
  m += "--b--\r\n";
  return Message(m.begin(), m.end());
}

Message hostileDeepNesting(int64_t n) {
  std::string m;
  for (int64_t i = 0; i < n; ++i)
    m += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
         std::to_string(i) + "\r\n";
  m += "\r\nleaf\r\n";
  return Message(m.begin(), m.end());
}

Message hostileHugeHeader(int64_t n) {
  std::string m =
      "Subject: s\r\nX-Big: " + std::string(static_cast<std::size_t>(n), 'a') + "\r\n\r\nbody\r\n";
  return Message(m.begin(), m.end());
}

Message hostileUnclosedBoundaries(int64_t n) {
  std::string m = "Content-Type: multipart/mixed; boundary=outer\r\n\r\n--outer\r\n";
  for (int64_t i = 0; i < n; ++i)
    m += "--outer-not-quite\r\n--b\r\n";
  return Message(m.begin(), m.end());
}

void BM_Hostile(benchmark::State& state, Message (*make)(int64_t)) {
  const Message message = make(state.range(0));
  const zarodido::DefaultMIMEParser parser;
  auto limits = zarodido::MIMELimits::standard();
  limits.maxParts = 1'000'000;
  limits.maxMessageBytes = 1 << 30;
  for (auto _ : state) {
    auto parsed = parser.parse(message, limits);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_Corpus_Ours);
BENCHMARK(BM_Corpus_GMimeTree);
BENCHMARK(BM_Corpus_GMimeTreeAndText);
BENCHMARK(BM_Large_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large_GMimeTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large_GMimeTreeAndText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, ManyParts, hostileManyParts)
    ->RangeMultiplier(2)
    ->Range(10'000, 80'000)
    ->Complexity();
BENCHMARK_CAPTURE(BM_Hostile, DeepNesting, hostileDeepNesting)
    ->RangeMultiplier(2)
    ->Range(1'000, 8'000)
    ->Complexity();
BENCHMARK_CAPTURE(BM_Hostile, HugeHeader, hostileHugeHeader)
    ->RangeMultiplier(2)
    ->Range(1 << 20, 8 << 20)
    ->Complexity();
BENCHMARK_CAPTURE(BM_Hostile, UnclosedBoundaries, hostileUnclosedBoundaries)
    ->RangeMultiplier(2)
    ->Range(10'000, 80'000)
    ->Complexity();

// ---- Hostile shapes at the limits, with peak memory ------------------------------------------------

/// A multipart message whose second part carries one header line of about n bytes.
Message atLimitPartHeader(int64_t n) {
  std::string m = "Subject: big part header\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                  "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b\r\nContent-Type: "
                  "application/octet-stream; name=\"";
  m.append(static_cast<std::size_t>(n), 'a');
  m += ".bin\"\r\n\r\ndata\r\n--b--\r\n";
  return Message(m.begin(), m.end());
}

/// A Subject of about n bytes folded over lines of 70 bytes, in the top-level header.
Message atLimitFoldedHeader(int64_t n) {
  std::string m = "From: Ann <ann@example.com>\r\nSubject: start";
  while (static_cast<int64_t>(m.size()) < n)
    m += "\r\n =?utf-8?q?caf=C3=A9_cr=C3=A8me_and_more_words_in_a_long?= subject line";
  m += "\r\nTo: bob@example.net\r\n\r\nbody\r\n";
  return Message(m.begin(), m.end());
}

/// Runs work once more with its heap counted and reports the peak, also per byte of input.
template <class Work> void reportPeakMemory(benchmark::State& state, std::size_t inputBytes, Work work) {
  std::size_t peak = 0;
  {
    zarodido::bench::PeakMemoryScope scope;
    work();
    peak = scope.peakBytes();
  }
  state.counters["peak"] = benchmark::Counter(static_cast<double>(peak),
                                              benchmark::Counter::kDefaults,
                                              benchmark::Counter::kIs1024);
  state.counters["peak_per_input"] = static_cast<double>(peak) / static_cast<double>(inputBytes);
}

zarodido::MIMELimits wideLimits(const Message& message) {
  auto limits = zarodido::MIMELimits::standard();
  limits.maxMessageBytes = static_cast<int64_t>(message.size()) + 1;
  limits.maxHeaderBytes = limits.maxMessageBytes;
  limits.maxParts = 1'000'000;
  limits.maxDepth = 1'000'000;
  return limits;
}

void BM_AtLimits(benchmark::State& state, Message (*make)(int64_t), bool wide) {
  const Message message = make(state.range(0));
  const zarodido::DefaultMIMEParser parser;
  const auto limits = wide ? wideLimits(message) : zarodido::MIMELimits::standard();
  if (static_cast<int64_t>(message.size()) > limits.maxMessageBytes) {
    state.SkipWithError("the shape is larger than the message limit");
    return;
  }
  const auto parseOnce = [&] {
    auto parsed = parser.parse(message, limits);
    benchmark::DoNotOptimize(parsed);
  };
  for (auto _ : state)
    parseOnce();
  reportPeakMemory(state, message.size(), parseOnce);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
  state.SetComplexityN(state.range(0));
}

BENCHMARK_CAPTURE(BM_AtLimits, PartHeaderStandard, atLimitPartHeader, false)
    ->RangeMultiplier(2)->Range(7'500'000, 60'000'000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK_CAPTURE(BM_AtLimits, PartHeaderWide, atLimitPartHeader, true)
    ->RangeMultiplier(2)->Range(7'500'000, 60'000'000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK_CAPTURE(BM_AtLimits, NestedPartsStandard, hostileDeepNesting, false)
    ->RangeMultiplier(2)->Range(1'250, 10'000)->Complexity();
BENCHMARK_CAPTURE(BM_AtLimits, NestedPartsWide, hostileDeepNesting, true)
    ->RangeMultiplier(2)->Range(1'250, 10'000)->Complexity();
BENCHMARK_CAPTURE(BM_AtLimits, FoldedHeaderStandard, atLimitFoldedHeader, false)
    ->RangeMultiplier(2)->Range(131'072, 1'048'576)->Complexity();
BENCHMARK_CAPTURE(BM_AtLimits, FoldedHeaderWide, atLimitFoldedHeader, true)
    ->RangeMultiplier(2)->Range(131'072, 1'048'576)->Complexity();

// ---- Quoted-history folding ---------------------------------------------------------------------

/// HTML replies (blockquote, attribution and rule-and-header-block forms) and newsletters as the
/// generated mailbox writes them.
const std::vector<std::string>& foldCorpus(bool newsletters) {
  static const auto make = [](bool wantNewsletters) {
    namespace gen = zarodido::testsupport::mailboxgen;
    gen::Random random(77);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < 500; ++i) {
      const auto language = gen::chooseLanguage(random).language;
      if (wantNewsletters)
        out.push_back(gen::newsletterHTML(random, language, "news.example.com"));
      else
        out.push_back(gen::replyHTML(random, language, {"Ann Lee", "ann@example.com"},
                                     gen::dateText(random, i), "Planning"));
    }
    return out;
  };
  static const std::vector<std::string> replies = make(false);
  static const std::vector<std::string> letters = make(true);
  return newsletters ? letters : replies;
}

void BM_FoldCorpus(benchmark::State& state, bool newsletters) {
  const auto& corpus = foldCorpus(newsletters);
  int64_t bytes = 0;
  for (const auto& html : corpus)
    bytes += static_cast<int64_t>(html.size());
  for (auto _ : state) {
    for (const auto& html : corpus)
      benchmark::DoNotOptimize(zarodido::QuotedHistory::collapseHTML(html));
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK_CAPTURE(BM_FoldCorpus, Replies, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FoldCorpus, Newsletters, true)->Unit(benchmark::kMillisecond);

std::string repeatedTo(std::string_view unit, int64_t n) {
  std::string out;
  out.reserve(static_cast<std::size_t>(n) + unit.size());
  while (static_cast<int64_t>(out.size()) < n)
    out += unit;
  return out;
}

std::string foldRules(int64_t n) { return repeatedTo("<hr>", n); }
std::string foldBreaks(int64_t n) { return repeatedTo("<br>", n); }
std::string foldQuotes(int64_t n) {
  return repeatedTo("<p>On Mon, Ann wrote:</p><blockquote>old text</blockquote>", n);
}
std::string foldNestedQuotes(int64_t n) {
  return repeatedTo("<blockquote type=\"cite\">On Mon, Ann wrote:", n);
}

void BM_Fold(benchmark::State& state, std::string (*make)(int64_t)) {
  const std::string html = make(state.range(0));
  const auto foldOnce = [&] { benchmark::DoNotOptimize(zarodido::QuotedHistory::collapseHTML(html)); };
  for (auto _ : state)
    foldOnce();
  reportPeakMemory(state, html.size(), foldOnce);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(html.size()));
  state.SetComplexityN(state.range(0));
}

BENCHMARK_CAPTURE(BM_Fold, Rules, foldRules)
    ->RangeMultiplier(2)->Range(256 << 10, 2 << 20)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK_CAPTURE(BM_Fold, Breaks, foldBreaks)
    ->RangeMultiplier(2)->Range(256 << 10, 2 << 20)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK_CAPTURE(BM_Fold, AttributedQuotes, foldQuotes)
    ->RangeMultiplier(2)->Range(256 << 10, 2 << 20)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK_CAPTURE(BM_Fold, NestedQuotes, foldNestedQuotes)
    ->RangeMultiplier(2)->Range(256 << 10, 2 << 20)->Unit(benchmark::kMillisecond)->Complexity();

// ---- Side-by-side summary of the mailbox ----------------------------------------------------------

template <typename Work> double megabytesPerSecond(Work work, int64_t bytes) {
  using Clock = std::chrono::steady_clock;
  work(); // warm-up: first-use tables, page faults
  int64_t rounds = 0;
  const Clock::time_point start = Clock::now();
  Clock::duration spent{};
  do {
    work();
    ++rounds;
    spent = Clock::now() - start;
  } while (spent < std::chrono::seconds(2));
  return static_cast<double>(rounds * bytes) / std::chrono::duration<double>(spent).count() / 1e6;
}

bool summaryWanted(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    constexpr std::string_view option = "--benchmark_filter=";
    const std::string_view argument = argv[i];
    if (argument.starts_with(option)) {
      const std::string_view filter = argument.substr(option.size());
      return filter.empty() || filter == "all" || filter == ".*" || filter == "Mailbox" ||
             filter.find("Mailbox_GMime") != std::string_view::npos;
    }
  }
  return true;
}

void printMailboxSummary() {
  const auto& messages = mailbox();
  const int64_t bytes = totalBytes(messages);
  const double ours = megabytesPerSecond([&] { ourParseAll(messages); }, bytes);
  const double treeDefault = megabytesPerSecond([&] { gmimeParseAll(messages, false); }, bytes);
  const double textDefault = megabytesPerSecond([&] { gmimeParseAll(messages, true); }, bytes);
  double treeKept = 0;
  double textKept = 0;
  {
    const KeptOpenConverters converters(mailboxCharsets());
    treeKept = megabytesPerSecond([&] { gmimeParseAll(messages, false); }, bytes);
    textKept = megabytesPerSecond([&] { gmimeParseAll(messages, true); }, bytes);
  }
  std::printf("mailbox: %zu generated messages, %.1f MB, %zu charsets\n", messages.size(),
              static_cast<double>(bytes) / 1e6, mailboxCharsets().size());
  std::printf("ours (tree + text): %.1f MB/s\n", ours);
  std::printf("GMime tree, default:            %7.1f MB/s  ours/GMime %.2f\n", treeDefault,
              ours / treeDefault);
  std::printf("GMime tree, converters open:    %7.1f MB/s  ours/GMime %.2f\n", treeKept,
              ours / treeKept);
  std::printf("GMime tree + text, default:     %7.1f MB/s  ours/GMime %.2f\n", textDefault,
              ours / textDefault);
  std::printf("GMime tree + text, converters open: %7.1f MB/s  ours/GMime %.2f\n", textKept,
              ours / textKept);
}

} // namespace

int main(int argc, char** argv) {
  zarodido::bench::installICUAllocator();
  g_mime_init();
  const bool summary = summaryWanted(argc, argv);
  int status = zarodido::bench::runBenchmarks(argc, argv);
  if (status == 0 && summary)
    printMailboxSummary();
  g_mime_shutdown();
  return status;
}
