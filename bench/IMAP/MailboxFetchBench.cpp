// The IMAP client against a real server, side by side with the floor it is measured against.
//
// One local Dovecot (TLS on loopback) holds a generated mailbox of 20,000 messages. Each contender
// fetches the same data, commands one at a time:
//   Summaries/Client  fetchSummaries(1:20000, listSync): 40 UID FETCH batches of 500, headers
//                     parsed by the app's MIME parser
//   Summaries/Lean    the same 40 UID FETCH commands read by LeanIMAPReader (bytes, no parsing)
//   Summaries/Sets    fetchSummarySets over sets of 200 UIDs with every summary item, as the
//                     engine's first sync asks (three commands on the wire at once)
//   Bodies/Client     fetchMessage(uid) for every message, one after the other
//   Bodies/Lean       the same 20,000 UID FETCH n (BODY.PEEK[]) read by LeanIMAPReader
//   Bodies/Mbsync     mbsync pulling the whole mailbox into an empty maildir, without fsync
// The ratios Client / Lean are the client's own cost per message; mbsync (which pipelines its
// fetches) shows what a mature mail fetcher achieves on the same server.
//
// Options of this program (before Google Benchmark's): --messages=N (default 20000).

#include "AllocationCount.h"
#include "BenchMailbox.h"
#include "BenchMain.h"
#include "LeanIMAPReader.h"
#include "MIME/DefaultMIMEParser.h"
#include "Net/IMAP/IMAPClient.h"
#include "Net/NWByteStreamFactory.h"
#include "support/DovecotHarness.h"
#include "support/SMTPServerHarness.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

std::size_t benchMailboxSize = 20'000;
constexpr int64_t benchBatch = 500;

const std::string benchSummaryItems =
    "UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SENDER REPLY-TO TO CC "
    "SUBJECT DATE MESSAGE-ID IN-REPLY-TO REFERENCES LIST-UNSUBSCRIBE LIST-UNSUBSCRIBE-POST "
    "AUTHENTICATION-RESULTS DISPOSITION-NOTIFICATION-TO LIST-ID PRECEDENCE AUTO-SUBMITTED "
    "RETURN-PATH)] MODSEQ";

// One Dovecot for the process, its INBOX filled once and read once before anything is measured,
// so that every contender meets the same warm server.
struct MailboxServer {
  testsupport::TempFolder folder;
  std::unique_ptr<testsupport::TestCertificates::Issued> identity;
  std::string authorityPEM;
  std::filesystem::path authorityFile;
  std::unique_ptr<testsupport::DovecotHarness> dovecot;
  int64_t mailboxBytes = 0;

  MailboxServer() {
    testsupport::TestCertificates authority(folder.path());
    identity = std::make_unique<testsupport::TestCertificates::Issued>(
        authority.issue("imap-server", "DNS:localhost,IP:127.0.0.1"));
    authorityPEM = authority.authorityPEM();
    authorityFile = folder.path() / "authority.pem";
    std::ofstream(authorityFile) << authorityPEM;
    dovecot = std::make_unique<testsupport::DovecotHarness>(
        *identity, std::vector<testsupport::DovecotHarness::User>{{"bench", "bench-pw"}},
        "auth_failure_delay = 0\nmail_fsync = never\n");
    std::vector<std::string> messages = bench::generatedMailbox(benchMailboxSize);
    for (const std::string& message : messages)
      mailboxBytes += static_cast<int64_t>(message.size());
    dovecot->fillInbox("bench", messages);
    // Warm up: index the mailbox and fill the server's caches for both kinds of fetch.
    bench::LeanIMAPReader reader(dovecot->implicitTLSPort());
    reader.command("LOGIN bench bench-pw");
    reader.command("EXAMINE INBOX");
    reader.command("UID FETCH 1:* (" + benchSummaryItems + ")");
    reader.command("UID FETCH 1:* (BODY.PEEK[])");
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
        first, endpoint, std::make_shared<DefaultMIMEParser>(),
        std::make_shared<testsupport::TestSASLResponses>(),
        ProtocolLimits{65536, 67108864, 100663296, 100000, benchBatch, 16777216}, timeouts, nullptr,
        make);
    client->connect();
    client->authenticate("bench", Credentials::password("bench-pw"));
    client->select("INBOX", true);
    return client;
  }

  std::unique_ptr<bench::LeanIMAPReader> lean() const {
    auto reader = std::make_unique<bench::LeanIMAPReader>(dovecot->implicitTLSPort());
    reader->command("LOGIN bench bench-pw");
    reader->command("ENABLE QRESYNC");
    reader->command("EXAMINE INBOX");
    return reader;
  }
};

MailboxServer& mailboxServer() {
  static MailboxServer server;
  return server;
}

void countMessages(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(benchMailboxSize));
}

// Heap allocations per message: on the thread that reads and tokenises (the session's), and in
// the whole process (header parsing on helper threads included).
void countAllocations(benchmark::State& state, uint64_t onThread, uint64_t inProcess) {
  const double messages =
      static_cast<double>(state.iterations()) * static_cast<double>(benchMailboxSize);
  state.counters["thread allocs/msg"] = static_cast<double>(onThread) / messages;
  state.counters["allocs/msg"] = static_cast<double>(inProcess) / messages;
}

// CPU seconds of the whole process so far: the client's reading and parsing on every thread (the
// server runs in processes of its own).
double processCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The client's CPU time per message in microseconds, over every thread of the process.
void countCPU(benchmark::State& state, double seconds) {
  const double messages =
      static_cast<double>(state.iterations()) * static_cast<double>(benchMailboxSize);
  state.counters["cpu us/msg"] = seconds * 1e6 / messages;
}

// Runs fetch (which returns what went wrong, or nothing) once per iteration, then counts the
// client's CPU time and allocations per message and logs the session out.
void measureSummaries(benchmark::State& state, IMAPClient& client,
                      const std::function<std::optional<std::string>()>& fetch) {
  const uint64_t threadBefore = bench::threadAllocations();
  const uint64_t processBefore = bench::processAllocations();
  const double cpuBefore = processCPUSeconds();
  for (auto _ : state) {
    if (std::optional<std::string> error = fetch()) {
      state.SkipWithError(error->c_str());
      break;
    }
  }
  countCPU(state, processCPUSeconds() - cpuBefore);
  countAllocations(state, bench::threadAllocations() - threadBefore,
                   bench::processAllocations() - processBefore);
  client.logout();
  countMessages(state);
}

void Summaries_Client(benchmark::State& state) {
  auto client = mailboxServer().session();
  const UIDSet all({UIDRange(IMAPUID(1), IMAPUID(static_cast<uint32_t>(benchMailboxSize)))});
  measureSummaries(state, *client, [&]() -> std::optional<std::string> {
    std::vector<IMAPMessageSummary> summaries =
        client->fetchSummaries(all, SummaryFetchOptions::listSync);
    if (summaries.size() != benchMailboxSize || !summaries.back().headers)
      return "not every summary arrived with its headers";
    return std::nullopt;
  });
}
BENCHMARK(Summaries_Client)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Summaries_Sets(benchmark::State& state) {
  auto client = mailboxServer().session();
  std::vector<UIDSet> sets;
  constexpr uint32_t setSize = 200;
  for (uint32_t first = 1; first <= benchMailboxSize; first += setSize) {
    const auto last = std::min<uint32_t>(first + setSize - 1, benchMailboxSize);
    sets.push_back(UIDSet({UIDRange(IMAPUID(first), IMAPUID(last))}));
  }
  measureSummaries(state, *client, [&]() -> std::optional<std::string> {
    std::size_t summaries = 0;
    bool complete = true;
    client->fetchSummarySets(sets, SummaryFetchOptions(63),
                             [&](std::size_t, std::vector<IMAPMessageSummary> received) {
                               summaries += received.size();
                               complete = complete && !received.empty() &&
                                          received.back().headers &&
                                          received.back().bodyStructure;
                             });
    if (summaries != benchMailboxSize || !complete)
      return "not every summary arrived with its headers and structure";
    return std::nullopt;
  });
}
BENCHMARK(Summaries_Sets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Summaries_Lean(benchmark::State& state) {
  auto reader = mailboxServer().lean();
  for (auto _ : state) {
    std::size_t responses = 0;
    for (std::size_t first = 1; first <= benchMailboxSize; first += benchBatch) {
      std::size_t last = std::min(first + benchBatch - 1, benchMailboxSize);
      responses += reader
                       ->command("UID FETCH " + std::to_string(first) + ":" +
                                 std::to_string(last) + " (" + benchSummaryItems + ")")
                       .responses;
    }
    if (responses != benchMailboxSize) {
      state.SkipWithError("not every summary arrived");
      break;
    }
  }
  countMessages(state);
}
BENCHMARK(Summaries_Lean)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Bodies_Client(benchmark::State& state) {
  auto client = mailboxServer().session();
  int64_t bytes = 0;
  for (auto _ : state) {
    for (uint32_t uid = 1; uid <= benchMailboxSize; ++uid)
      bytes += static_cast<int64_t>(client->fetchMessage(IMAPUID(uid), 67108864).size());
  }
  client->logout();
  countMessages(state);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(Bodies_Client)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Bodies_Lean(benchmark::State& state) {
  auto reader = mailboxServer().lean();
  int64_t bytes = 0;
  for (auto _ : state) {
    for (uint32_t uid = 1; uid <= benchMailboxSize; ++uid) {
      bench::LeanIMAPReader::Result result =
          reader->command("UID FETCH " + std::to_string(uid) + " (BODY.PEEK[])");
      bytes += static_cast<int64_t>(result.lastLiteral.size());
    }
  }
  countMessages(state);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(Bodies_Lean)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Bodies_Mbsync(benchmark::State& state) {
  const MailboxServer& server = mailboxServer();
  std::filesystem::path work = server.folder.path() / "mbsync";
  std::filesystem::path config = work / "mbsyncrc";
  std::filesystem::create_directories(work);
  {
    std::ofstream file(config);
    file << "FSync no\n\n"
         << "IMAPAccount bench\nHost localhost\nPort " << server.dovecot->implicitTLSPort()
         << "\nUser bench\nPass bench-pw\nSSLType IMAPS\nCertificateFile "
         << server.authorityFile.string() << "\n\n"
         << "IMAPStore remote\nAccount bench\n\n"
         << "MaildirStore local\nPath " << (work / "mail").string() << "/\nInbox "
         << (work / "mail" / "INBOX").string() << "\n\n"
         << "Channel inbox\nFar :remote:INBOX\nNear :local:INBOX\nSync Pull\nCreate Near\n"
         << "SyncState *\n";
  }
  const std::string command = "mbsync -q -c " + config.string() + " inbox";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(work / "mail");
    std::filesystem::create_directories(work / "mail");
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("mbsync failed (is isync installed?)");
      break;
    }
  }
  countMessages(state);
}
BENCHMARK(Bodies_Mbsync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
} // namespace zarodido

int main(int argc, char** argv) {
  // Our own option first; Google Benchmark refuses options it does not know.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--messages=", 11) == 0)
      zarodido::benchMailboxSize = std::strtoul(argv[i] + 11, nullptr, 10);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  return zarodido::bench::runBenchmarks(argc, argv);
}
