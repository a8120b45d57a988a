// AI layer benchmarks: the server-sent-events parser's throughput on a recorded-shape stream, the
// time to the first piece of text over loopback HTTPS and plain HTTP (request, TLS, first event),
// and how long a stopped stream takes to close its connection, as the server sees it (p50, p95).

#include "AI/DefaultAIProviderFactory.h"
#include "AI/SSEParser.h"
#include "Auth/InMemoryCredentialStore.h"
#include "BenchMain.h"
#include "core/AI/peer/AIStreamShapes.h"
#include "support/AIServerHarness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using testsupport::AIServer;
using testsupport::AIServerRoute;
using testsupport::AIServerStep;

// About 8 MiB of message events as a provider streams them: short text deltas in JSON.
const std::string& eventCorpus() {
  // Built on the first call and kept for the whole process. Both parser benchmarks fetch it before
  // their timed loop, so they read identical bytes and the building is never timed.
  static const std::string corpus = [] {
    std::vector<std::string> pieces;
    for (int i = 0; i < 60'000; ++i)
      pieces.push_back(i % 7 == 0 ? " the" : "word" + std::to_string(i % 100));
    std::string stream = testsupport::messagesStream(pieces);
    // Each round appends a copy of the first 1 MiB, or of the whole stream while it is shorter, so
    // a stream that starts below 8 MiB ends with less than 9 MiB. The cut counts bytes, not
    // events, so a seam can fall inside a line. The stream must not be empty, or it would never
    // grow.
    while (stream.size() < (8u << 20))
      stream += stream.substr(0, 1 << 20);
    return stream;
  }();
  return corpus;
}

void BM_SSEParse16KiBChunks(benchmark::State& state) {
  const std::string& corpus = eventCorpus();
  std::size_t events = 0;
  const auto count = [&events](SSEEvent&&) { ++events; };
  for (auto _ : state) {
    // A new parser for each pass, so no partial line or event carries over from the previous one.
    SSEParser parser(SSEParser::transportLineLimit);
    // Chunk borders ignore line ends, so the parser has to carry an unfinished line into the next
    // feed. The last chunk may be shorter, as substr stops at the end of the corpus.
    for (std::size_t at = 0; at < corpus.size(); at += 16384)
      parser.feed(std::string_view(corpus).substr(at, 16384), count);
    parser.finish(count);
  }
  benchmark::DoNotOptimize(events);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
}
BENCHMARK(BM_SSEParse16KiBChunks)->Unit(benchmark::kMillisecond);

// As the transport hands bytes over: one line at a time.
void BM_SSEParseLineByLine(benchmark::State& state) {
  const std::string& corpus = eventCorpus();
  std::size_t events = 0;
  const auto count = [&events](SSEEvent&&) { ++events; };
  for (auto _ : state) {
    SSEParser parser(SSEParser::transportLineLimit);
    std::size_t at = 0;
    while (at < corpus.size()) {
      // The piece includes its newline: with one at index 4 and at = 0, end is 5. When no newline
      // is left, find gives npos and the minimum picks the last index, so end becomes the corpus
      // size and the loop still finishes.
      const std::size_t end = std::min(corpus.find('\n', at), corpus.size() - 1) + 1;
      parser.feed(std::string_view(corpus).substr(at, end - at), count);
      at = end;
    }
    parser.finish(count);
  }
  benchmark::DoNotOptimize(events);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
}
BENCHMARK(BM_SSEParseLineByLine)->Unit(benchmark::kMillisecond);

/// One HTTPS and one plain server with a streaming route and a held route each.
struct LoopbackPeers {
  // Members are destroyed in reverse order, so this struct lets go of its factory before the
  // servers shut down.
  AIServer hosted;
  AIServer local;
  std::shared_ptr<InMemoryCredentialStore> vault = std::make_shared<InMemoryCredentialStore>();
  std::shared_ptr<DefaultAIProviderFactory> factory;

  static std::map<std::string, AIServerRoute> routes() {
    AIServerRoute held;
    held.headers = {{"Content-Type", "text/event-stream"}};
    // One piece of text, then the reply is held open. The client is left waiting for more, which
    // is the state BM_CancelLatency needs before it stops the stream.
    held.steps = {AIServerStep::send(testsupport::messagesStream({"first"}, false)),
                  AIServerStep::hold()};
    return {
        {"/v1/messages", AIServerRoute::events({testsupport::messagesStream({"Hello", " there"})})},
        {"/held/v1/messages", held},
        {"/v1/chat/completions",
         AIServerRoute::events({testsupport::completionsStream({"Hello", " there"})})},
    };
  }

  LoopbackPeers() : hosted(routes()), local(routes(), true) {
    // Stored under the same key that anthropic() names as its apiKeyReference; localServer() sets
    // no reference.
    vault->setSecret("bench-key", SecretKey("bench"));
    http::ClientOptions options = AISession::defaultOptions();
    // Lets the client accept the certificate of the loopback HTTPS server, which no public
    // authority vouches for.
    options.extraTrustAnchorsPEM = {hosted.authorityPEM()};
    factory = std::make_shared<DefaultAIProviderFactory>(
        vault, std::make_shared<const AISession>(options));
  }

  AISettings anthropic(const std::string& prefix = "") const {
    AISettings settings;
    settings.isEnabled = true;
    settings.model = "bench";
    // The prefix chooses the route: empty reaches /v1/messages, "/held" reaches /held/v1/messages.
    settings.baseURL = hosted.url(prefix);
    settings.apiKeyReference = SecretKey("bench");
    return settings;
  }
  AISettings localServer() const {
    AISettings settings;
    settings.isEnabled = true;
    settings.providerKind = AIProviderKind::local;
    settings.model = "bench";
    settings.baseURL = local.url("/v1");
    return settings;
  }

  static LoopbackPeers& shared() {
    // The servers start on the first call, which comes before any timed loop, and then serve all
    // the later benchmarks.
    static LoopbackPeers peers;
    return peers;
  }
};

AIRequest benchRequest() {
  AIRequest request;
  request.messages = {AIMessage{AIRole::user, "Say hello"}};
  request.maxOutputTokens = 16;
  return request;
}

void timeToFirstPiece(benchmark::State& state, const AISettings& settings) {
  auto& peers = LoopbackPeers::shared();
  const auto provider = peers.factory->makeProvider(settings);
  for (auto _ : state) {
    // Taken before the stream is made, so the work of opening the request counts.
    const auto start = std::chrono::steady_clock::now();
    const AITextStream stream = provider->stream(benchRequest());
    const auto first = stream->next();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!first) {
      state.SkipWithError("no text");
      break;
    }
    // Reads the reply to its end after the time is taken, so the rest of the stream is not
    // measured and does not run on into the next iteration.
    while (stream->next()) {
    }
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
}

void BM_TimeToFirstTokenHTTPS(benchmark::State& state) {
  timeToFirstPiece(state, LoopbackPeers::shared().anthropic());
}
BENCHMARK(BM_TimeToFirstTokenHTTPS)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

void BM_TimeToFirstTokenLocalHTTP(benchmark::State& state) {
  timeToFirstPiece(state, LoopbackPeers::shared().localServer());
}
BENCHMARK(BM_TimeToFirstTokenLocalHTTP)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(50);

/// From stopping a stream that is waiting for more text to the server seeing its connection
/// closed. Reports the median and the 95th percentile over the runs.
void BM_CancelLatency(benchmark::State& state) {
  auto& peers = LoopbackPeers::shared();
  const auto provider = peers.factory->makeProvider(peers.anthropic("/held"));
  std::vector<double> latencies;
  for (auto _ : state) {
    const AITextStream stream = provider->stream(benchRequest());
    // Waiting for the first piece proves the reply is under way, so the cancel meets an open
    // stream and not one still connecting.
    if (!stream->next()) {
      state.SkipWithError("no first piece");
      break;
    }
    // Read just before cancel(), so the time spent inside that call is part of the latency.
    const auto stop = std::chrono::steady_clock::now();
    stream->cancel();
    const auto closed = peers.hosted.closedAt("/held/v1/messages", 30);
    if (!closed) {
      state.SkipWithError("the connection stayed open");
      break;
    }
    const double seconds = std::chrono::duration<double>(*closed - stop).count();
    // Milliseconds for the counters, while the manual time below stays in seconds.
    latencies.push_back(seconds * 1000);
    state.SetIterationTime(seconds);
  }
  // Nothing was measured if the first run failed; at() would then wrap size() - 1 around and index
  // an empty vector.
  if (latencies.empty())
    return;
  std::sort(latencies.begin(), latencies.end());
  // Needs the sorted list. With 100 runs, 0.50 picks index 50 and 0.95 index 95; the minimum keeps
  // a share of 1 on the last element.
  const auto at = [&](double share) {
    return latencies[std::min(
        latencies.size() - 1,
        static_cast<std::size_t>(share * static_cast<double>(latencies.size())))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
}
BENCHMARK(BM_CancelLatency)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

} // namespace
} // namespace zarodido

int main(int argc, char** argv) {
  return zarodido::bench::runBenchmarks(argc, argv);
}
