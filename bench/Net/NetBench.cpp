// Transport benchmarks: the stream reader's line splitting over an in-memory stream, and one SMTP
// submission of a 10 MB message over loopback STARTTLS to a real SMTP server (aiosmtpd), side by
// side with the same transfer done by `curl smtp://` as the reference.

#include "BenchMain.h"
#include "Net/Connections/NetConnectionFactory.h"
#include "Net/NWByteStreamFactory.h"
#include "Net/StreamReader.h"
#include "support/SMTPServerHarness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace zarodido {
namespace {

// Serves a fixed buffer in reads of at most `max` bytes, as a socket would.
class MemoryStream final : public ByteStream {
public:
  // Keeps a reference, not a copy, so the buffer must outlive the stream.
  explicit MemoryStream(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  void open() override {}
  void upgradeToTLS(const std::string&) override {}
  void write(const std::vector<uint8_t>&) override {}
  // Returns an empty vector once the buffer is used up, which is how the end of the stream shows.
  // The position only moves forward, so a stream can be read through once.
  std::vector<uint8_t> read(int64_t max) override {
    std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(max), bytes_.size() - at_);
    std::vector<uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                             bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + count));
    at_ += count;
    return out;
  }
  void close() noexcept override {}

private:
  const std::vector<uint8_t>& bytes_;
  std::size_t at_ = 0;
};

// 8 MiB of mail-shaped lines (76 characters and CRLF, with a few long ones).
const std::vector<uint8_t>& lineCorpus() {
  static const std::vector<uint8_t> corpus = [] {
    std::vector<uint8_t> out;
    std::string line(76, 'x');
    std::string longLine(4000, 'y');
    // Every 500th line, starting with the first, is a long one. 500 lines take 4002 + 499 * 78 =
    // 42,924 bytes. The size is checked before a whole line is added, so the corpus ends on a
    // complete line at 8,388,612 bytes, 4 past 8 MiB.
    for (int i = 0; out.size() < (8u << 20); ++i) {
      const std::string& body = i % 500 == 0 ? longLine : line;
      out.insert(out.end(), body.begin(), body.end());
      out.push_back('\r');
      out.push_back('\n');
    }
    return out;
  }();
  return corpus;
}

void BM_StreamReaderLines(benchmark::State& state) {
  const auto& corpus = lineCorpus();
  for (auto _ : state) {
    // Stream and reader are rebuilt in each iteration, since the previous pass has consumed the
    // stream.
    MemoryStream stream(corpus);
    StreamReader reader(stream);
    int64_t lines = 0;
    try {
      for (;;) { // ends when the stream does ("connection closed by server")
        // The limit lies far above the longest line of 4002 bytes, so it doesn't cut into the
        // measurement.
        benchmark::DoNotOptimize(reader.readLine(65536));
        ++lines;
      }
    } catch (const MailError&) {
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
}
BENCHMARK(BM_StreamReaderLines)->Unit(benchmark::kMillisecond);

// The floor for line splitting: memchr over the same bytes, copying each line once.
void BM_MemchrLinesReference(benchmark::State& state) {
  const auto& corpus = lineCorpus();
  for (auto _ : state) {
    const uint8_t* at = corpus.data();
    const uint8_t* end = at + corpus.size();
    while (at < end) {
      auto* lf = static_cast<const uint8_t*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
      if (lf == nullptr)
        break;
      // Drops the CR before the LF, so "ab\r\n" yields two bytes. Testing lf > at first keeps
      // lf[-1] from reading before the start of the line, as an empty line ended by a bare LF
      // would otherwise cause.
      std::vector<uint8_t> line(at, lf > at && lf[-1] == '\r' ? lf - 1 : lf);
      benchmark::DoNotOptimize(line);
      at = lf + 1;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
}
BENCHMARK(BM_MemchrLinesReference)->Unit(benchmark::kMillisecond);

// One STARTTLS SMTP server for both submission benchmarks, with its test authority.
struct SubmissionPeer {
  // The certificate is issued first because the server's configuration names its files. The
  // message is then built once and kept both in memory and as a file, so both benchmarks transfer
  // the same bytes.
  SubmissionPeer() {
    testsupport::TestCertificates authority(folder.path());
    auto identity = authority.issue("smtp-server", "DNS:localhost,IP:127.0.0.1");
    authorityPEM = authority.authorityPEM();
    authorityFile = (folder.path() / "ca.pem").string();
    nlohmann::json config;
    config["tls"] = {{"cert", identity.certificate.string()}, {"key", identity.key.string()}};
    server = std::make_unique<testsupport::SMTPServerHarness>(config);

    std::string body;
    std::string line(76, 'm');
    // Each line adds 78 bytes, so the body stops after 128,206 lines at 10,000,068 bytes, before
    // headers.
    while (body.size() < 10u * 1000 * 1000)
      body += line + "\r\n";
    message = testsupport::sampleBuiltMessage("alice@example.test", {"bob@example.test"}, body);
    messageFile = (folder.path() / "message.eml").string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // curl reads it.
    std::ofstream(messageFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(message.data.data()),
               static_cast<std::streamsize>(message.data.size()));
  }

  // Declared first so that it is destroyed last: the server, declared at the end, goes before the
  // folder holding its certificate and key.
  testsupport::TempFolder folder;
  std::string authorityPEM;
  std::string authorityFile;
  std::string messageFile;
  BuiltMessage message;
  std::unique_ptr<testsupport::SMTPServerHarness> server;
};

// Built on first use and then shared. Both benchmarks call this before their timed loop, so
// issuing certificates and starting the server stay out of the results.
SubmissionPeer& submissionPeer() {
  static SubmissionPeer peer;
  return peer;
}

void BM_SMTPSubmit10MB(benchmark::State& state) {
  auto& peer = submissionPeer();
  auto builder = std::make_shared<testsupport::FixedMessageBuilder>();
  builder->built = peer.message;
  auto streams = std::make_shared<NWByteStreamFactory>();
  // The server's certificate comes from the test authority, so that authority is supplied as a
  // root for this connection.
  streams->testRoots = {peer.authorityPEM};
  NetConnectionFactory factory(streams, nullptr, builder,
                               std::make_shared<testsupport::TestSASLResponses>(),
                               MIMELimits::standard(), "[127.0.0.1]", nullptr);
  ServerEndpoint endpoint{"127.0.0.1", peer.server->port(), TransportSecurity::startTLS};
  ProtocolLimits limits{65536, 67108864, 100663296, 100000, 500, 16777216};
  ConnectionTimeouts timeouts{20, 60, 1500, 120, 600};
  for (auto _ : state) {
    // A new session per iteration puts connecting, the TLS upgrade and quitting inside the
    // measured time, as they are for each curl run.
    auto session = factory.makeSMTPSession(endpoint, limits, timeouts);
    session->connect();
    benchmark::DoNotOptimize(session->send(OutgoingMessage{}));
    session->quit();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(peer.message.data.size()));
}
// Wall-clock time is used because much of a submission is spent waiting for the server, which this
// thread's CPU time would leave out. The count is fixed at five, so the library doesn't pick its
// own number of transfers.
BENCHMARK(BM_SMTPSubmit10MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SMTPSubmit10MBCurlReference(benchmark::State& state) {
  auto& peer = submissionPeer();
  // Requires TLS and checks the server against the same test authority, so the reference does
  // comparable work. The paths are in single quotes because the command goes through a shell.
  std::string command = "curl -s --ssl-reqd --cacert '" + peer.authorityFile +
                        "' smtp://127.0.0.1:" + std::to_string(peer.server->port()) +
                        " --mail-from alice@example.test --mail-rcpt bob@example.test -T '" +
                        peer.messageFile + "' > /dev/null";
  for (auto _ : state) {
    // The time includes starting the shell and curl, not the transfer alone. A nonzero exit status
    // ends the run with an error, so a failed transfer isn't reported as a rate.
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(peer.message.data.size()));
}
BENCHMARK(BM_SMTPSubmit10MBCurlReference)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

} // namespace
} // namespace zarodido

int main(int argc, char** argv) {
  return zarodido::bench::runBenchmarks(argc, argv);
}
