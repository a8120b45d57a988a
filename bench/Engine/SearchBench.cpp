// Search through the engine against the store's own search on the same store: the offline copy of
// the generated mailbox (GeneratedMail.h: text and HTML versions, attachments, a line repeated
// 20 to 219 times a message) made by the engine's first sync with its offline body download,
// then for a common word, two common words and a prefix the p50 of `engine->search` (local
// scope) and of `store->search`, measured in turns; the two must give the same hits.
//
//   engine_bench --benchmark_filter=SearchEngineAgainstStore   (BRISVANE_BENCH_MESSAGES=5000 for a quick run)
//
// BRISVANE_SEARCH_ROUNDS sets the measured runs of each (30; more for a profile of the searches).
// BRISVANE_SEARCH_DUMP names a file to write every hit of a wider set of queries to (scores in
// full, excerpts), to compare the answers of two builds.

#include "GeneratedMail.h"
#include "support/EngineHarness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace zarodido {
namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int environmentNumber(const char* name, int fallback) {
  const char* set = std::getenv(name);
  return set ? std::max(1, std::atoi(set)) : fallback;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Every hit of query as text: id, score in full, date, excerpt.
void dumpHits(std::ostream& out, const std::string& label, const std::vector<SearchHit>& hits) {
  out << "== " << label << " (" << hits.size() << ")\n";
  for (const SearchHit& hit : hits) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%.17g %.17g", hit.rank,
                  hit.row.date.timeIntervalSinceReferenceDate);
    out << hit.row.id << ' ' << numbers << ' '
        << hit.row.subject << " | " << hit.excerpt.value_or("<none>") << '\n';
  }
}

void BM_SearchEngineAgainstStore(benchmark::State& state) {
  const int count = environmentNumber("BRISVANE_BENCH_MESSAGES", static_cast<int>(state.range(0)));
  const int rounds = environmentNumber("BRISVANE_SEARCH_ROUNDS", 30);
  testsupport::EngineServers servers(1);
  bench::fillGeneratedInbox(servers, "u1", count);

  for (auto _ : state) {
    testsupport::EngineHarness harness(servers, bench::offlineCopyTuning(),
                                       ConnectionTimeouts{10, 20, 1500, 20, 40}, false);
    const AccountID id = bench::addSyncedAccount(harness, servers, "u1");
    bench::waitForOfflineBodies(harness, id);

    double total = 0;
    for (const auto& [name, text] : bench::offlineCopySearches) {
      SearchQuery query;
      query.text = text;
      query.limit = 50;
      const std::vector<SearchHit> viaEngine = harness.engine->search(query, SearchScope::localOnly);
      if (viaEngine != harness.store->search(query)) {
        state.SkipWithError("the engine and the store answer differently");
        return;
      }
      std::vector<double> engine;
      std::vector<double> store;
      for (int i = 0; i < rounds; ++i) {
        Clock::time_point begin = Clock::now();
        benchmark::DoNotOptimize(harness.engine->search(query, SearchScope::localOnly));
        engine.push_back(millisecondsSince(begin));
        begin = Clock::now();
        benchmark::DoNotOptimize(harness.store->search(query));
        store.push_back(millisecondsSince(begin));
      }
      total += median(engine);
      state.counters[std::string("engine_") + name + "_p50_ms"] = median(engine);
      state.counters[std::string("store_") + name + "_p50_ms"] = median(store);
      state.counters[std::string(name) + "_hits"] = static_cast<double>(viaEngine.size());
    }
    state.SetIterationTime(total / 1000);

    if (const char* dump = std::getenv("BRISVANE_SEARCH_DUMP")) {
      std::ofstream out(dump);
      FolderID inbox;
      for (const FolderRecord& folder : harness.store->folders(id))
        if (folder.path == "INBOX") inbox = folder.id;
      struct Case {
        const char* text;
        int64_t limit;
        bool unread;
        bool attachments;
        bool inFolder;
      };
      const Case cases[] = {
          {"message", 50, false, false, false},  {"ordinary mail", 50, false, false, false},
          {"wrap*", 50, false, false, false},    {"message", 500, false, false, true},
          {"report", 20, false, false, false},   {"weekly report 3", 50, false, false, false},
          {"re*", 50, false, false, false},      {"wo*", 50, false, true, false},
          {"line 17", 10, false, false, false},  {"ann", 50, true, false, false},
          {"mail wrap", 1, false, false, true},  {"enough words", 500, false, true, false},
          {"pdf", 50, false, false, false},      {"carla diaz", 50, false, false, false},
      };
      for (const Case& c : cases) {
        SearchQuery query;
        query.text = c.text;
        query.limit = c.limit;
        query.unreadOnly = c.unread;
        query.hasAttachmentsOnly = c.attachments;
        if (c.inFolder) query.folderID = inbox;
        dumpHits(out,
                 std::string(c.text) + " limit " + std::to_string(c.limit) +
                     (c.unread ? " unread" : "") + (c.attachments ? " attachments" : "") +
                     (c.inFolder ? " inbox" : ""),
                 harness.engine->search(query, SearchScope::localOnly));
      }
    }
  }
}
BENCHMARK(BM_SearchEngineAgainstStore)
    ->Arg(20000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zarodido
