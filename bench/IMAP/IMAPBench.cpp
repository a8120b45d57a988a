// IMAP response parsing throughput: the response parser and the FETCH folding over a
// recorded-shape answer to a summary fetch (UID, FLAGS, INTERNALDATE, RFC822.SIZE, MODSEQ and a
// header-field literal), in MB/s of response bytes, time per message and heap allocations per
// message. ParseSummaryResponses is the answer the engine's first sync asks for (BODYSTRUCTURE as
// well, headers of realistic length) read as the summary fetch reads it: parsed on the session's
// thread (parse/msg counts that part alone), then folded. SummaryWork is what follows off that
// thread for each message of such an answer: the header fields read by the MIME parser and the
// body structure read into the part tree. The whole client against a real server is in
// MailboxFetchBench.cpp.

#include "AllocationCount.h"
#include "BenchMain.h"
#include "MIME/DefaultMIMEParser.h"
#include "Net/IMAP/IMAPBodyStructureReader.h"
#include "Net/IMAP/IMAPResponseParser.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace zarodido {
namespace {

constexpr int benchMessageCount = 10'000;

const std::string benchFetchItems =
    "UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SENDER REPLY-TO TO CC "
    "SUBJECT DATE MESSAGE-ID IN-REPLY-TO REFERENCES LIST-UNSUBSCRIBE LIST-UNSUBSCRIBE-POST "
    "AUTHENTICATION-RESULTS DISPOSITION-NOTIFICATION-TO LIST-ID PRECEDENCE AUTO-SUBMITTED "
    "RETURN-PATH)] MODSEQ";

std::string benchHeader(int i) {
  return "From: Sender " + std::to_string(i) + " <sender" + std::to_string(i) +
         "@example.test>\r\nTo: reader@example.test\r\nSubject: Weekly report number " +
         std::to_string(i) +
         " with some words\r\nDate: Tue, 5 Mar 2024 10:00:00 +0000\r\n"
         "Message-ID: <m" +
         std::to_string(i) + "@example.test>\r\n\r\n";
}

// The responses of one FETCH, each the bytes the parser gets (literal spliced in).
std::vector<std::string> benchRecordedResponses() {
  std::vector<std::string> responses;
  for (int i = 1; i <= benchMessageCount; ++i) {
    std::string header = benchHeader(i);
    responses.push_back("* " + std::to_string(i) + " FETCH (UID " + std::to_string(i + 100) +
                        " FLAGS (\\Seen $Work) INTERNALDATE \"05-Mar-2024 10:00:01 +0000\" "
                        "RFC822.SIZE " +
                        std::to_string(2000 + i) + " MODSEQ (" + std::to_string(90000 + i) +
                        ") BODY[HEADER.FIELDS (FROM SENDER REPLY-TO TO CC SUBJECT DATE "
                        "MESSAGE-ID)] {" +
                        std::to_string(header.size()) + "}\r\n" + header + ")");
  }
  return responses;
}

// Time and heap allocations per message, for a run over `messages` messages per iteration.
void benchPerMessage(benchmark::State& state, std::size_t messages, uint64_t allocations) {
  const double total = static_cast<double>(state.iterations()) * static_cast<double>(messages);
  state.counters["time/msg"] = benchmark::Counter(
      static_cast<double>(messages),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["allocs/msg"] = static_cast<double>(allocations) / total;
}

void ParseFetchResponses(benchmark::State& state) {
  const std::vector<std::string> responses = benchRecordedResponses();
  int64_t bytes = 0;
  for (const std::string& response : responses)
    bytes += static_cast<int64_t>(response.size());
  const uint64_t allocationsBefore = bench::threadAllocations();
  for (auto _ : state) {
    for (const std::string& response : responses) {
      IMAPResponse parsed = IMAPResponseParser::parse(response);
      const auto* fetch = parsed.as<IMAPUntagged>()->as<IMAPUntagged::Fetch>();
      IMAPFetchData data(fetch->sequence, fetch->attributes);
      benchmark::DoNotOptimize(data);
    }
  }
  benchPerMessage(state, responses.size(), bench::threadAllocations() - allocationsBefore);
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(ParseFetchResponses)->Unit(benchmark::kMillisecond);

// A header block of the summary fields as a real mailbox has them: long Authentication-Results
// and References, list fields on some messages.
std::string benchLongHeader(int i) {
  std::string header = benchHeader(i);
  header.resize(header.size() - 2); // the blank line goes last again
  header += "Authentication-Results: mail.example.org; dkim=pass header.d=example.net "
            "header.s=sel header.b=AbCdEfGh; spf=pass (mail.example.org: domain of "
            "sender@example.net designates 192.0.2.10 as permitted sender) "
            "smtp.mailfrom=sender@example.net; dmarc=pass (p=REJECT sp=REJECT dis=NONE) "
            "header.from=example.net\r\n";
  header += "Return-Path: <bounce-" + std::to_string(i) + "@example.net>\r\n";
  if (i % 4 == 0) {
    header += "In-Reply-To: <m" + std::to_string(i - 1) + "@example.test>\r\nReferences:";
    for (int r = 1; r <= 6; ++r)
      header += " <m" + std::to_string(i + r * 7) + "@example.test>\r\n";
  }
  if (i % 5 == 0) {
    header += "List-ID: Project list <project.example.net>\r\nList-Unsubscribe: "
              "<https://example.net/unsubscribe?u=" +
              std::to_string(i) +
              ">, <mailto:leave@example.net>\r\nList-Unsubscribe-Post: "
              "List-Unsubscribe=One-Click\r\nPrecedence: list\r\n";
  }
  return header + "\r\n";
}

// A multipart/alternative message, or a mixed one with a PDF, as Dovecot writes BODYSTRUCTURE.
std::string benchBodyStructure(int i) {
  const std::string text = "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"quoted-printable\" " +
                           std::to_string(1000 + i % 900) + " " + std::to_string(20 + i % 30) +
                           " NIL NIL NIL NIL)";
  const std::string html = "(\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"quoted-printable\" " +
                           std::to_string(4000 + i % 3000) + " " + std::to_string(80 + i % 50) +
                           " NIL NIL NIL NIL)";
  if (i % 6 == 0) {
    return "(" + text + "(\"application\" \"pdf\" (\"name\" \"report-" + std::to_string(i) +
           ".pdf\") NIL NIL \"base64\" 48000 NIL (\"attachment\" (\"filename\" \"report-" +
           std::to_string(i) + ".pdf\")) NIL NIL) \"mixed\" (\"boundary\" \"=_b" +
           std::to_string(i) + "\") NIL NIL NIL)";
  }
  return "(" + text + html + " \"alternative\" (\"boundary\" \"=_a" + std::to_string(i) +
         "\") NIL NIL NIL)";
}

std::vector<std::string> benchSummaryResponses() {
  std::vector<std::string> responses;
  for (int i = 1; i <= benchMessageCount; ++i) {
    std::string header = benchLongHeader(i);
    responses.push_back("* " + std::to_string(i) + " FETCH (UID " + std::to_string(i + 100) +
                        " FLAGS (\\Seen $Work) INTERNALDATE \"05-Mar-2024 10:00:01 +0000\" "
                        "RFC822.SIZE " +
                        std::to_string(2000 + i) + " BODY[HEADER.FIELDS (" +
                        benchFetchItems.substr(benchFetchItems.find('(') + 1,
                                               benchFetchItems.find(')') -
                                                   benchFetchItems.find('(') - 1) +
                        ")] {" + std::to_string(header.size()) + "}\r\n" + header +
                        " BODYSTRUCTURE " + benchBodyStructure(i) + " MODSEQ (" +
                        std::to_string(90000 + i) + "))");
  }
  return responses;
}

void ParseSummaryResponses(benchmark::State& state) {
  const std::vector<std::string> responses = benchSummaryResponses();
  int64_t bytes = 0;
  for (const std::string& response : responses)
    bytes += static_cast<int64_t>(response.size());
  uint64_t parseAllocations = 0;
  const uint64_t allocationsBefore = bench::threadAllocations();
  for (auto _ : state) {
    for (const std::string& response : responses) {
      // The client reads each response into a buffer of its own before parsing it; the values
      // point into that buffer.
      std::vector<uint8_t> raw(response.begin(), response.end());
      const uint64_t parseBefore = bench::threadAllocations();
      IMAPParseBudget budget{static_cast<int64_t>(raw.size()) + 1};
      IMAPResponse parsed =
          IMAPResponseParser::parse(std::make_shared<IMAPValueStore>(std::move(raw)), budget);
      parseAllocations += bench::threadAllocations() - parseBefore;
      const auto* fetch = parsed.as<IMAPUntagged>()->as<IMAPUntagged::Fetch>();
      IMAPFetchData data(*fetch);
      benchmark::DoNotOptimize(data);
    }
  }
  benchPerMessage(state, responses.size(), bench::threadAllocations() - allocationsBefore);
  state.counters["parse allocs/msg"] =
      static_cast<double>(parseAllocations) /
      (static_cast<double>(state.iterations()) * static_cast<double>(responses.size()));
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(ParseSummaryResponses)->Unit(benchmark::kMillisecond);

// The work the summary fetch hands to its helper threads, per message, on one thread: the header
// block (read in place, in the response) and the body structure, each read as the
// client reads them.
void SummaryWork(benchmark::State& state) {
  const std::vector<std::string> responses = benchSummaryResponses();
  struct Parsed {
    IMAPResponse response;
    IMAPFetchData data;
  };
  std::vector<Parsed> parsed;
  parsed.reserve(responses.size());
  for (const std::string& response : responses) {
    IMAPResponse typed = IMAPResponseParser::parse(response);
    IMAPFetchData data(*typed.as<IMAPUntagged>()->as<IMAPUntagged::Fetch>());
    parsed.push_back({std::move(typed), std::move(data)});
  }
  const DefaultMIMEParser parser;
  const MIMELimits limits = MIMELimits::standard();
  uint64_t headerAllocations = 0;
  const uint64_t allocationsBefore = bench::threadAllocations();
  for (auto _ : state) {
    for (const Parsed& message : parsed) {
      const uint64_t headerBefore = bench::threadAllocations();
      const std::span<const uint8_t> header = *message.data.sections.front().data;
      ParsedHeaders headers = parser.parseHeaders(header, limits);
      headerAllocations += bench::threadAllocations() - headerBefore;
      IMAPBodyStructureReader reader(parser, 16, 512);
      BodyPart structure = reader.node(*message.data.bodyStructure, std::nullopt, 0);
      benchmark::DoNotOptimize(headers);
      benchmark::DoNotOptimize(structure);
    }
  }
  benchPerMessage(state, parsed.size(), bench::threadAllocations() - allocationsBefore);
  state.counters["header allocs/msg"] =
      static_cast<double>(headerAllocations) /
      (static_cast<double>(state.iterations()) * static_cast<double>(parsed.size()));
}
BENCHMARK(SummaryWork)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zarodido

