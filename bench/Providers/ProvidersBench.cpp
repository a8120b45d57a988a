// The provider API layer's costs: refreshing a 10,000-message folder through the API IMAP session
// (select, then the engine's list fetch with headers) and a change pass over 1,000 changed
// messages (Gmail's history, Graph's delta link), against the fakes of the tests with a latency
// injected before every answer; and saving and loading an account's state file at 100k and 500k
// messages.
//
//   providers_bench [Google Benchmark flags]
//
// The peer benchmarks start their own fake HTTPS services (tests/support/gmail_server.py,
// graph_server.py) on 127.0.0.1.

#include "BenchMain.h"
#include "MIME/DefaultMIMEParser.h"
#include "MIME/DefaultMessageBuilder.h"
#include "Providers/APIAccountStateCoding.h"
#include "Providers/APIRoutingConnectionFactory.h"
#include "Providers/FileAPIAdapterStateStore.h"
#include "Providers/InMemoryAPIAdapterStateStore.h"
#include "Providers/URLSessionAPITransport.h"
#include "support/APIFakeHarness.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

namespace zarodido {
namespace {

using testsupport::APIFakeServer;
using SteadyClock = std::chrono::steady_clock;

constexpr double injectedLatency = 0.005; // seconds before every answer of the fake
const SummaryFetchOptions listFetch(SummaryFetchOptions::listSync.rawValue |
                                    SummaryFetchOptions::bodyStructure.rawValue);

// No network session is made in these runs: the routed endpoints sign in with OAuth.
class NoNetwork final : public ConnectionFactory {
public:
  std::unique_ptr<IMAPSession> makeIMAPSession(const ServerEndpoint&, const ProtocolLimits&,
                                               const ConnectionTimeouts&) const override {
    std::abort();
  }
  std::unique_ptr<SMTPSession> makeSMTPSession(const ServerEndpoint&, const ProtocolLimits&,
                                               const ConnectionTimeouts&) const override {
    std::abort();
  }
};

// One fake service with a signed-in API session over the routing factory.
struct Peer {
  explicit Peer(APIFakeServer::Kind kind) : server(kind, {"token-1"}) {
    http::ClientOptions options;
    options.extraTrustAnchorsPEM = {server.authorityPEM()};
    APIAdapterConfiguration configuration = APIAdapterConfiguration::application();
    configuration.enabled = {APIAdapterKind::gmail, APIAdapterKind::graph};
    configuration.gmailBaseURL = server.baseURL();
    configuration.graphBaseURL = server.baseURL();
    factory = std::make_unique<APIRoutingConnectionFactory>(
        std::make_shared<NoNetwork>(),
        std::make_shared<APIMailboxRegistry>(std::make_shared<InMemoryAPIAdapterStateStore>()),
        std::make_shared<URLSessionAPITransport>(60, options), nullptr, configuration,
        std::make_shared<DefaultMIMEParser>(), std::make_shared<DefaultMessageBuilder>(),
        MIMELimits::standard(), systemSleeper(), clock);
    const ServerEndpoint endpoint{kind == APIFakeServer::Kind::gmail ? "imap.gmail.com"
                                                                     : "outlook.office365.com",
                                  993, TransportSecurity::implicitTLS};
    session = factory->makeIMAPSession(endpoint, ProtocolLimits{}, ConnectionTimeouts{});
    session->connect();
    session->authenticate("me@example.test", Credentials::oauth("token-1", std::nullopt, Date(0)));
  }

  std::size_t syncInbox() {
    session->select("INBOX", false);
    return session->fetchSummaries(UIDSet({UIDRange::from(IMAPUID(1))}), listFetch).size();
  }

  APIFakeServer server;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Date::now());
  std::unique_ptr<APIRoutingConnectionFactory> factory;
  std::unique_ptr<IMAPSession> session;
};

void seed(Peer& peer, int count) {
  if (count > 0)
    peer.server.command({{"seedMany", {{"count", count}, {"labels", {"INBOX"}}, {"folder", "inbox"}}}});
}

double seconds(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Select and list fetch of a folder of 10,000 messages never seen before.
void BM_RefreshFolderOf10k(benchmark::State& state, APIFakeServer::Kind kind) {
  std::size_t requests = 0;
  for (auto _ : state) {
    Peer peer(kind);
    seed(peer, 10000);
    peer.server.command({{"latency", injectedLatency}});
    peer.server.clearRequests();
    const auto start = SteadyClock::now();
    const std::size_t summaries = peer.syncInbox();
    state.SetIterationTime(seconds(start));
    if (summaries != 10000)
      state.SkipWithError("the folder did not list 10,000 messages");
    requests = peer.server.requests().size();
  }
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["latency_ms"] = injectedLatency * 1000;
}

// A change pass after 1,000 of 10,000 known messages changed, then the engine's change fetch.
void BM_ChangePassOver1000(benchmark::State& state, APIFakeServer::Kind kind) {
  std::size_t requests = 0;
  for (auto _ : state) {
    Peer peer(kind);
    seed(peer, 10000);
    const ModSeq cursor = *peer.session->select("INBOX", false).highestModSeq;
    peer.session->fetchSummaries(UIDSet({UIDRange::from(IMAPUID(1))}), SummaryFetchOptions::flags);
    if (kind == APIFakeServer::Kind::gmail)
      peer.server.command({{"relabel", {{"count", 1000}, {"add", {"STARRED"}}}}});
    else
      peer.server.command({{"change", {{"count", 1000}, {"folder", "inbox"}, {"flagged", true}}}});
    peer.clock->advance(10); // past the refresh interval
    peer.server.command({{"latency", injectedLatency}});
    peer.server.clearRequests();
    const auto start = SteadyClock::now();
    peer.session->select("INBOX", false);
    const IMAPFlagDelta delta = peer.session->fetchChanges(cursor, UIDValidity(0));
    state.SetIterationTime(seconds(start));
    if (delta.updates.size() != 1000)
      state.SkipWithError("the pass did not report 1,000 changes");
    requests = peer.server.requests().size();
  }
  state.counters["requests"] = static_cast<double>(requests);
}

// An account state of `messages` messages over 50 folders.
APIAccountState accountState(int messages) {
  APIAccountState account;
  constexpr int folders = 50;
  for (int f = 0; f < folders; ++f)
    account.ensureFolder("Folder " + std::to_string(f), "Label_" + std::to_string(f));
  for (int i = 0; i < messages; ++i) {
    account.upsert("Folder " + std::to_string(i % folders), "18f" + std::to_string(4'000'000'000'000LL + i),
                   MessageFlags(MessageFlags::System(i % 3 == 0 ? 1 : 5), {}),
                   Date(730'000'000 + i * 13.25), 2000 + (i % 50000));
  }
  return account;
}

// persist(): the copy under the lock, the encoding and the atomic write of the file (with its
// flush to disk).
void BM_StateFileSave(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("brisvane-state-bench-" + std::to_string(::getpid()));
  auto store = std::make_shared<FileAPIAdapterStateStore>(folder);
  store->save(encodeAPIAccountState(accountState(messages)), "gmail-bench@example.test");
  APIAccountMailbox box("gmail-bench@example.test", store);
  uint64_t bytes = 0;
  for (auto _ : state) {
    box.mutate([](APIAccountState& account) { account.lastRefresh = Date::now(); });
    if (!box.persist())
      state.SkipWithError("the save failed");
  }
  bytes = std::filesystem::file_size(store->fileURL("gmail-bench@example.test"));
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["bytes_per_message"] = static_cast<double>(bytes) / messages;
  std::filesystem::remove_all(folder);
}

// Reading the file back when the account is first used.
void BM_StateFileLoad(benchmark::State& state) {
  const std::string bytes = encodeAPIAccountState(accountState(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto decoded = decodeAPIAccountState(bytes);
    if (!decoded)
      state.SkipWithError("the file did not read back");
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

BENCHMARK_CAPTURE(BM_RefreshFolderOf10k, Gmail, APIFakeServer::Kind::gmail)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RefreshFolderOf10k, Graph, APIFakeServer::Kind::graph)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ChangePassOver1000, GmailHistory, APIFakeServer::Kind::gmail)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ChangePassOver1000, GraphDelta, APIFakeServer::Kind::graph)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_StateFileSave)->Arg(100'000)->Arg(500'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StateFileLoad)->Arg(100'000)->Arg(500'000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace zarodido

int main(int argc, char** argv) {
  return zarodido::bench::runBenchmarks(argc, argv);
}
