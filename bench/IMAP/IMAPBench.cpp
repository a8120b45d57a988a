// IMAP client throughput.
//
// ParseFetchResponses: the response parser and the FETCH folding over a recorded-shape answer to a
// summary fetch (UID, FLAGS, INTERNALDATE, RFC822.SIZE, MODSEQ and a header-field literal), in
// MB/s of response bytes.
//
// FetchSummaries10k: fetchSummaries(1:*, listSync) of 10,000 messages from a local Dovecot over
// TLS, against the same FETCH sent raw through `openssl s_client` (RawFetchOpenSSL, minus
// RawSessionOpenSSL, which signs in and selects without fetching) as the wire-and-server limit.

#include "BenchMain.h"
#include "Net/IMAP/IMAPClient.h"
#include "Net/IMAP/IMAPResponseParser.h"
#include "Net/NWByteStreamFactory.h"
#include "support/DovecotHarness.h"
#include "support/SMTPServerHarness.h"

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

// One Dovecot for the process, its INBOX filled once through the client's own APPEND.
struct BenchServer {
  testsupport::TempFolder folder;
  std::unique_ptr<testsupport::TestCertificates::Issued> identity;
  std::string authorityPEM;
  std::unique_ptr<testsupport::DovecotHarness> dovecot;

  BenchServer() {
    testsupport::TestCertificates authority(folder.path());
    identity = std::make_unique<testsupport::TestCertificates::Issued>(
        authority.issue("imap-server", "DNS:localhost,IP:127.0.0.1"));
    authorityPEM = authority.authorityPEM();
    dovecot = std::make_unique<testsupport::DovecotHarness>(
        *identity, std::vector<testsupport::DovecotHarness::User>{{"bench", "bench-pw"}},
        "auth_failure_delay = 0\n");
    auto client = session();
    for (int i = 1; i <= benchMessageCount; ++i) {
      std::string message = benchHeader(i) + "Body of message " + std::to_string(i) + "\r\n";
      client->append({message.begin(), message.end()}, "INBOX", MessageFlags(), std::nullopt);
    }
    client->logout();
  }

  std::unique_ptr<IMAPClient> session() const {
    auto streams = std::make_shared<NWByteStreamFactory>();
    streams->testRoots = {authorityPEM};
    ServerEndpoint endpoint{"127.0.0.1", dovecot->implicitTLSPort(),
                            TransportSecurity::implicitTLS};
    ConnectionTimeouts timeouts{20, 60, 1500, 120, 600};
    auto make = [streams, endpoint, timeouts]() -> std::unique_ptr<ByteStream> {
      return streams->makeStream(endpoint, timeouts);
    };
    std::shared_ptr<ByteStream> first = make();
    auto client = std::make_unique<IMAPClient>(
        first, endpoint, nullptr, std::make_shared<testsupport::TestSASLResponses>(),
        ProtocolLimits{65536, 67108864, 100663296, 100000, 500, 16777216}, timeouts, nullptr, make);
    client->connect();
    client->authenticate("bench", Credentials::password("bench-pw"));
    return client;
  }

  // Runs openssl s_client with `script` on its input until the server closes the connection.
  void raw(const std::string& script) const {
    std::filesystem::path input = folder.path() / "script.txt";
    {
      std::ofstream file(input, std::ios::binary | std::ios::trunc);
      file << script;
    }
    std::string command =
        "openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(dovecot->implicitTLSPort()) +
        " < " + input.string() + " > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
      throw std::runtime_error("openssl s_client failed");
  }
};

BenchServer& benchServer() {
  static BenchServer server;
  return server;
}

void FetchSummaries10k(benchmark::State& state) {
  auto client = benchServer().session();
  client->select("INBOX", true);
  for (auto _ : state) {
    std::vector<IMAPMessageSummary> summaries =
        client->fetchSummaries(UIDSet({UIDRange::from(IMAPUID(1))}), SummaryFetchOptions::listSync);
    if (summaries.size() != static_cast<std::size_t>(benchMessageCount))
      state.SkipWithError("not every summary arrived");
  }
  client->logout();
  state.SetItemsProcessed(state.iterations() * benchMessageCount);
}
BENCHMARK(FetchSummaries10k)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string benchSessionScript =
    "a LOGIN bench bench-pw\r\nb ENABLE QRESYNC\r\nc EXAMINE INBOX\r\n";

void RawFetchOpenSSL(benchmark::State& state) {
  const BenchServer& server = benchServer();
  const std::string script =
      benchSessionScript + "d UID FETCH 1:* (" + benchFetchItems + ")\r\ne LOGOUT\r\n";
  for (auto _ : state)
    server.raw(script);
  state.SetItemsProcessed(state.iterations() * benchMessageCount);
}
BENCHMARK(RawFetchOpenSSL)->Unit(benchmark::kMillisecond)->UseRealTime();

void RawSessionOpenSSL(benchmark::State& state) {
  const BenchServer& server = benchServer();
  for (auto _ : state)
    server.raw(benchSessionScript + "e LOGOUT\r\n");
}
BENCHMARK(RawSessionOpenSSL)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace zarodido

int main(int argc, char** argv) {
  return zarodido::bench::runBenchmarks(argc, argv);
}
