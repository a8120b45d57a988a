// What one message a local Dovecot cannot read (its file of mode 000: the server answers a fetch
// of it with a BYE and closes the connection) costs the first sync of its folder: the time to a
// complete folder of 2,000 and of 20,000 generated messages with that one message, beside the same
// folder without it, and the sign-ins the sync makes (each BYE costs its connection).
//
//   engine_bench --benchmark_filter='Unreadable'
//
// The benchmark starts its own Dovecot on 127.0.0.1; the engine keeps real time.

#include "GeneratedMail.h"
#include "support/EngineHarness.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

namespace zarodido {
namespace {

using Clock = std::chrono::steady_clock;

// First sync of a generated INBOX of range(0) messages ("everything" window, summaries only),
// the message in the middle unreadable when range(1) is 1.
void BM_SyncFolderWithOneUnreadableMessage(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool unreadable = state.range(1) == 1;
  testsupport::EngineServers servers(1);
  bench::fillGeneratedInbox(servers, "u1", count);
  const uint32_t bad = static_cast<uint32_t>(count / 2);
  if (unreadable) servers.dovecot().setMessageReadable("u1", "INBOX", bad, false);

  for (auto _ : state) {
    EngineTuning tuning;
    tuning.offlineBodies = false;
    tuning.prefetchBodyCount = 0;
    testsupport::EngineHarness harness(servers, tuning, ConnectionTimeouts{10, 20, 1500, 20, 40},
                                       false);
    std::atomic<int> logins{0};
    harness.trace->observer = [&](ProtocolTraceDirection direction, const std::string& line) {
      if (direction == ProtocolTraceDirection::clientToServer &&
          (line.find(" AUTHENTICATE ") != std::string::npos ||
           line.find(" LOGIN ") != std::string::npos))
        ++logins;
    };
    AddAccountRequest request = servers.request("u1");
    request.syncWindow = SyncWindow::everything;
    harness.engine->start();
    const Clock::time_point start = Clock::now();
    const AccountID id = harness.engine->addAccount(request).config.id;
    harness.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    std::size_t stored = 0;
    bool complete = false;
    for (const FolderRecord& folder : harness.store->folders(id)) {
      if (folder.path != "INBOX") continue;
      stored = harness.store->localEntries(folder.id, std::nullopt).size();
      complete = folder.cursor.initialWindowComplete;
    }
    if (!complete || stored != static_cast<std::size_t>(count))
      state.SkipWithError("the folder did not complete");
    state.counters["messages"] = static_cast<double>(stored);
    state.counters["unreadable"] = static_cast<double>(
        harness.engine->core().accounts().summary(harness.engine->core().runtime(id))
            .unreadableMessageCount);
    state.counters["sign_ins"] = logins.load();
    state.counters["seconds"] = seconds;
  }
  if (unreadable) servers.dovecot().setMessageReadable("u1", "INBOX", bad, true);
}
BENCHMARK(BM_SyncFolderWithOneUnreadableMessage)
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zarodido
