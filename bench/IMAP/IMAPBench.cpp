// IMAP response parsing throughput: the response parser and the FETCH folding over a
// recorded-shape answer to a summary fetch (UID, FLAGS, INTERNALDATE, RFC822.SIZE, MODSEQ and a
// header-field literal), in MB/s of response bytes. The whole client against a real server is in
// MailboxFetchBench.cpp.

#include "BenchMain.h"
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

void ParseFetchResponses(benchmark::State& state) {
  const std::vector<std::string> responses = benchRecordedResponses();
  int64_t bytes = 0;
  for (const std::string& response : responses)
    bytes += static_cast<int64_t>(response.size());
  for (auto _ : state) {
    for (const std::string& response : responses) {
      IMAPResponse parsed = IMAPResponseParser::parse(response);
      const auto* fetch = parsed.as<IMAPUntagged>()->as<IMAPUntagged::Fetch>();
      IMAPFetchData data(fetch->sequence, fetch->attributes);
      benchmark::DoNotOptimize(data);
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(ParseFetchResponses)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zarodido

