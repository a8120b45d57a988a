// Parse throughput of the MIME parser, side by side with GMime 3 on the same bytes in the same run:
// the fixture corpus (tests/fixtures/mime, small real-world-shaped messages) and one large
// generated multipart message (text and HTML bodies, quoted-printable text, many base64
// attachments). Each benchmark reports bytes per second over the raw message bytes.
//
// Our parser reads the header, builds the part tree and decodes the shown text and HTML bodies
// (charset and transfer encoding); attachments are described, never decoded. GMime is measured
// twice: building its tree alone ("GMimeTree"), and building it and then decoding every text part
// to UTF-8 ("GMimeTreeAndText"), which is the closer match to what our parser does.
//
// BM_Hostile/<shape>: how the parse time of hostile shapes grows with their size (many sibling parts,
// deep nesting, one huge header line, a long run of unclosed boundaries), each at 1×, 2×, 4× and
// 8×; Google Benchmark fits the growth and prints it (the "BigO" lines), which must stay linear.
//
// The corpus is found below $BRISVANE_SOURCE_DIR when set, else by walking up from the program.

#include "BenchMain.h"
#include "MIME/DefaultMIMEParser.h"
#include "support/SourceTree.h"

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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

void parseOurs(benchmark::State& state, const std::vector<Message>& messages) {
  if (messages.empty()) {
    state.SkipWithError("the fixture corpus was not found; set BRISVANE_SOURCE_DIR");
    return;
  }
  const zarodido::DefaultMIMEParser parser;
  const auto limits = zarodido::MIMELimits::standard();
  for (auto _ : state) {
    for (const auto& m : messages) {
      auto parsed = parser.parse(m, limits);
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetBytesProcessed(state.iterations() * totalBytes(messages));
}

void gmimeDecodeText(GMimeObject*, GMimeObject* part, gpointer) {
  if (GMIME_IS_TEXT_PART(part)) {
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
    benchmark::DoNotOptimize(text);
    g_free(text);
  }
}

void parseGMime(benchmark::State& state, const std::vector<Message>& messages, bool decodeText) {
  if (messages.empty()) {
    state.SkipWithError("the fixture corpus was not found; set BRISVANE_SOURCE_DIR");
    return;
  }
  for (auto _ : state) {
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
  state.SetBytesProcessed(state.iterations() * totalBytes(messages));
}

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

} // namespace

int main(int argc, char** argv) {
  g_mime_init();
  int status = zarodido::bench::runBenchmarks(argc, argv);
  g_mime_shutdown();
  return status;
}
