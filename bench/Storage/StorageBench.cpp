// The mail store's costs at realistic sizes: upsert throughput with bodies indexed, first-page and
// deep-page list latency, full-text query latency, and one mark-read at 10k and 100k messages.
// RealisticStorageBench.cpp adds realistic mailboxes beside notmuch, long threads and repeated
// subjects.
//
//   storage_bench [--keep PATH] [Google Benchmark flags]
//
// --keep PATH keeps the 100k-message database that the run builds at PATH (it must not exist yet);
// without it the database lives in a temporary folder that is removed at the end.
// --keep-summaries PATH keeps the store that the summary store benchmark writes last at PATH.
// --realistic-stores DIR keeps the realistic benchmarks' indexed stores in DIR (an existing
// folder), and the generated maildirs with notmuch's databases; a search benchmark then opens the
// store found there when this run did not index it, and a maildir found there is not written again.

#include "BenchMain.h"
#include "StorageBenchSupport.h"
#include "Contracts/AccountConfig.h"
#include "Contracts/MailError.h"
#include "Storage/SQLiteMailStore.h"
#include "Storage/Threading.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zarodido {
namespace {

constexpr int64_t largeCount = 100000;
constexpr int64_t smallCount = 10000;
constexpr std::size_t upsertBatch = 500;

std::filesystem::path benchKeepPath;
std::filesystem::path benchScratch;

const std::vector<std::string>& benchWords() {
  static const std::vector<std::string> words = {
      "invoice", "meeting",  "project",  "budget",  "travel",   "report", "release", "schedule",
      "review",  "contract", "customer", "quarter", "design",   "launch", "update",  "payment",
      "server",  "backup",   "holiday",  "team",    "planning", "draft",  "agenda",  "support"};
  return words;
}

std::string benchSentence(std::mt19937& random, int words) {
  const auto& vocabulary = benchWords();
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i > 0)
      text += ' ';
    text += vocabulary[random() % vocabulary.size()];
    if (random() % 7 == 0)
      text += std::to_string(random() % 1000);
  }
  return text;
}

AccountConfig benchAccount() { return bench::benchAccountConfig(); }

} // namespace

namespace bench {

const std::filesystem::path& storageBenchScratch() { return benchScratch; }

AccountConfig benchAccountConfig() {
  AccountConfig config;
  config.id = AccountID("bench");
  config.displayName = "Bench";
  config.email = "me@example.org";
  config.providerKey = "generic";
  config.username = "me@example.org";
  config.imap = ServerEndpoint{"imap.example.org", 993, TransportSecurity::implicitTLS};
  config.smtp = ServerEndpoint{"smtp.example.org", 465, TransportSecurity::implicitTLS};
  config.createdAt = Date(700000000.0);
  return config;
}

} // namespace bench

namespace {

struct BenchStore {
  std::shared_ptr<SQLiteMailStore> store;
  FolderID inbox;
  std::vector<MessageID> ids;
};

// Opens an empty store with one account and an inbox at path.
BenchStore openBenchStore(const std::filesystem::path& path) {
  BenchStore bench;
  bench.store = std::make_shared<SQLiteMailStore>(StoreLocation::file(path));
  bench.store->saveAccount(benchAccount());
  bench.store->reconcileFolders(AccountID("bench"),
                                {FolderUpsert{"INBOX", std::string("/"), FolderRole::inbox, {}}});
  bench.inbox = bench.store->folders(AccountID("bench")).at(0).id;
  return bench;
}

// Stores count synthetic messages in the inbox (batches of 500, one transaction each) with a
// plain-text body each, which re-indexes the message's search row.
void fillBenchStore(BenchStore& bench, int64_t count) {
  std::mt19937 random(42);
  std::vector<MessageIndexFields> batch;
  for (int64_t n = 0; n < count; ++n) {
    MessageIndexFields fields;
    fields.accountID = AccountID("bench");
    fields.folderID = bench.inbox;
    fields.uid = IMAPUID(static_cast<uint32_t>(n + 1));
    fields.threading.messageID = InternetMessageID("m" + std::to_string(n) + "@bench.example");
    if (n > 0 && random() % 3 == 0) {
      fields.threading.references = {
          InternetMessageID("m" + std::to_string(random() % n) + "@bench.example")};
    }
    fields.subject = benchSentence(random, 5);
    fields.threading.normalizedSubject = Threading::normalizeSubject(fields.subject);
    fields.from = {MailAddress(std::string("Sender"),
                               "sender" + std::to_string(random() % 500) + "@example.com")};
    fields.to = {MailAddress("me@example.org")};
    fields.date = Date(600000000.0 + static_cast<double>(n) * 60.0);
    fields.flags.system = MessageFlags::System(random() % 4 == 0 ? 0 : 1);
    fields.snippet = benchSentence(random, 12);
    batch.push_back(std::move(fields));
    if (batch.size() == upsertBatch || n + 1 == count) {
      const std::vector<MessageUpsertResult> results = bench.store->upsertMessages(batch);
      for (const MessageUpsertResult& result : results) {
        StoredBody body;
        body.messageID = result.id;
        body.text = benchSentence(random, 120);
        body.fetchedAt = Date(700000000.0);
        bench.store->saveBody(body);
        bench.ids.push_back(result.id);
      }
      batch.clear();
    }
  }
}

std::filesystem::path benchDatabasePath(int64_t count) {
  if (count == largeCount && !benchKeepPath.empty())
    return benchKeepPath;
  return benchScratch / ("bench-" + std::to_string(count) + ".sqlite");
}

// The filled stores by size, built on first use and kept for the other benchmarks.
std::map<int64_t, BenchStore> benchFilledStores;

BenchStore& filledStore(int64_t count) {
  auto& stores = benchFilledStores;
  auto found = stores.find(count);
  if (found == stores.end()) {
    BenchStore bench = openBenchStore(benchDatabasePath(count));
    fillBenchStore(bench, count);
    found = stores.emplace(count, std::move(bench)).first;
  }
  return found->second;
}

// ---- Upsert ------------------------------------------------------------------------------------

// Builds the 100k store that the later benchmarks read (or the kept database), timing the
// upserts and body saves only.
void BM_UpsertWithBodies(benchmark::State& state) {
  const int64_t count = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path path = benchDatabasePath(count);
    benchFilledStores.erase(count);
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(path.string() + suffix);
    BenchStore bench = openBenchStore(path);
    state.ResumeTiming();
    fillBenchStore(bench, count);
    state.PauseTiming();
    benchFilledStores.emplace(count, std::move(bench));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_UpsertWithBodies)->Arg(largeCount)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Lists -------------------------------------------------------------------------------------

MessageQuery benchInboxQuery(const BenchStore& bench) {
  MessageQuery query;
  query.scope = MessageQuery::Scope::folder(bench.inbox);
  query.limit = 50;
  return query;
}

void BM_ListFirstPage(benchmark::State& state) {
  BenchStore& bench = filledStore(state.range(0));
  const MessageQuery query = benchInboxQuery(bench);
  for (auto _ : state)
    benchmark::DoNotOptimize(bench.store->list(query));
}
BENCHMARK(BM_ListFirstPage)->Arg(largeCount)->Unit(benchmark::kMicrosecond);

// A page far down the list: the cursor of the row half-way through, as a reader scrolling there
// would hold it.
void BM_ListDeepPage(benchmark::State& state) {
  BenchStore& bench = filledStore(state.range(0));
  MessageQuery query = benchInboxQuery(bench);
  const MessageID middle = bench.ids.at(bench.ids.size() / 2);
  const StoredMessage stored = *bench.store->message(middle);
  query.cursor = PageCursor{stored.fields.date, middle};
  for (auto _ : state)
    benchmark::DoNotOptimize(bench.store->list(query));
}
BENCHMARK(BM_ListDeepPage)->Arg(largeCount)->Unit(benchmark::kMicrosecond);

void BM_ListGroupedByThread(benchmark::State& state) {
  BenchStore& bench = filledStore(state.range(0));
  MessageQuery query = benchInboxQuery(bench);
  query.groupByThread = true;
  for (auto _ : state)
    benchmark::DoNotOptimize(bench.store->list(query));
}
BENCHMARK(BM_ListGroupedByThread)->Arg(largeCount)->Unit(benchmark::kMicrosecond);

// ---- Full-text search --------------------------------------------------------------------------

void BM_Search(benchmark::State& state, const char* text) {
  BenchStore& bench = filledStore(largeCount);
  SearchQuery query;
  query.text = text;
  query.limit = 50;
  size_t hits = 0;
  for (auto _ : state) {
    const std::vector<SearchHit> found = bench.store->search(query);
    hits = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK_CAPTURE(BM_Search, common_word, "invoice")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, two_words, "budget meeting")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, rare_prefix, "invoice42")->Unit(benchmark::kMillisecond);

// ---- Mark read ---------------------------------------------------------------------------------

// One local seen-flag change (the folder's counters are recounted from its rows), alternately
// setting and clearing the flag so every call changes the row.
void BM_MarkRead(benchmark::State& state) {
  BenchStore& bench = filledStore(state.range(0));
  const MessageID target = bench.ids.at(bench.ids.size() / 3);
  const MessageFlags seen(MessageFlags::System(1), {});
  bool add = true;
  for (auto _ : state) {
    bench.store->applyLocalFlags({target}, add ? FlagOperation::add : FlagOperation::remove, seen);
    add = !add;
  }
}
BENCHMARK(BM_MarkRead)->Arg(1000)->Arg(smallCount)->Arg(largeCount)->Unit(benchmark::kMicrosecond);

// Takes "--keep PATH" (or "--keep=PATH"), "--keep-summaries PATH" and "--realistic-stores DIR"
// out of the arguments before Google Benchmark sees them.
bool takeKeepFlag(int& argc, char** argv) {
  int out = 1;
  for (int in = 1; in < argc; ++in) {
    const std::string argument = argv[in];
    if (argument == "--keep") {
      if (in + 1 >= argc) {
        std::cerr << "--keep needs a path\n";
        return false;
      }
      benchKeepPath = argv[++in];
    } else if (argument.rfind("--keep=", 0) == 0) {
      benchKeepPath = argument.substr(std::strlen("--keep="));
    } else if (argument == "--keep-summaries") {
      if (in + 1 >= argc) {
        std::cerr << "--keep-summaries needs a path\n";
        return false;
      }
      bench::summaryStoreKeepPath = argv[++in];
    } else if (argument == "--realistic-stores") {
      if (in + 1 >= argc) {
        std::cerr << "--realistic-stores needs a folder\n";
        return false;
      }
      bench::realisticStoreFolder = argv[++in];
    } else {
      argv[out++] = argv[in];
    }
  }
  argc = out;
  argv[argc] = nullptr;
  if (!bench::realisticStoreFolder.empty() &&
      !std::filesystem::is_directory(bench::realisticStoreFolder)) {
    std::cerr << "--realistic-stores: " << bench::realisticStoreFolder << " is no folder\n";
    return false;
  }
  if (!benchKeepPath.empty() && std::filesystem::exists(benchKeepPath)) {
    std::cerr << "--keep: " << benchKeepPath << " exists already\n";
    return false;
  }
  return true;
}

} // namespace
} // namespace zarodido

int main(int argc, char** argv) {
  using zarodido::benchKeepPath;
  using zarodido::benchScratch;
  if (!zarodido::takeKeepFlag(argc, argv))
    return 2;
  std::string pattern = (std::filesystem::temp_directory_path() / "storage-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::cerr << "cannot create a temporary folder\n";
    return 1;
  }
  benchScratch = pattern;
  int status = 0;
  try {
    status = zarodido::bench::runBenchmarks(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "storage_bench: " << error.what() << "\n";
    status = 1;
  }
  // Closed first, so a kept database is checkpointed out of its write-ahead log.
  for (auto& [count, bench] : zarodido::benchFilledStores)
    bench.store->close();
  zarodido::bench::closeRealisticStores();
  zarodido::benchFilledStores.clear();
  std::error_code ignored;
  std::filesystem::remove_all(benchScratch, ignored);
  if (!benchKeepPath.empty())
    std::cerr << "kept the database at " << benchKeepPath << "\n";
  return status;
}
