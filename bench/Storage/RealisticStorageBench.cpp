// The store on realistic mailboxes, beside another mail indexer doing the same work in the same
// run: indexing a generated mailbox (RealisticMailbox: replies, bounces, repeated and localised
// subjects) of 20k and 100k messages against `notmuch new` over the same messages written as a
// maildir, 24k automated messages of one subject (oldest first, and newest first as an initial
// sync stores them), the grouped first page of a folder holding one thread of 2k, 8k or 24k
// messages, and full-text search latency (p50 and p95) at 100k against `notmuch search`.
//
// Our indexing is the whole way from the message file to the store: read, parse (our MIME
// parser), upsert in batches of 100 with threading, and save the plain-text body (which indexes
// it for search). Times are wall-clock. Without `notmuch` on PATH its benchmarks are skipped.

#include "Contracts/MIMELimits.h"
#include "MIME/DefaultMIMEParser.h"
#include "RealisticMailbox.h"
#include "StorageBenchSupport.h"
#include "Storage/SQLiteMailStore.h"
#include "Storage/StorageIndexer.h"
#include "Storage/Threading.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace zarodido {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t realisticBatch = 100;
const AccountID realisticAccount("realistic");

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- Mailboxes on disk -------------------------------------------------------------------------

// The generated messages of one size, written once as a maildir ("cur" holds one file each).
struct MaildirMailbox {
  fs::path root;
  std::vector<fs::path> files;
};

std::map<std::string, MaildirMailbox> maildirs;

const MaildirMailbox& maildir(const std::string& name,
                              const std::function<std::vector<std::string>()>& generate) {
  auto found = maildirs.find(name);
  if (found != maildirs.end())
    return found->second;
  MaildirMailbox mailbox;
  mailbox.root = bench::storageBenchScratch() / ("maildir-" + name);
  fs::create_directories(mailbox.root / "cur");
  fs::create_directories(mailbox.root / "new");
  fs::create_directories(mailbox.root / "tmp");
  const std::vector<std::string> messages = generate();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    fs::path file = mailbox.root / "cur" / (std::to_string(i) + ".gen:2,S");
    std::ofstream(file, std::ios::binary) << messages[i];
    mailbox.files.push_back(std::move(file));
  }
  return maildirs.emplace(name, std::move(mailbox)).first->second;
}

const MaildirMailbox& realisticMaildir(int64_t count) {
  return maildir("realistic-" + std::to_string(count), [count] {
    return bench::RealisticMailbox::generate(static_cast<std::size_t>(count), 2026);
  });
}

std::vector<uint8_t> fileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ---- Our indexing ------------------------------------------------------------------------------

struct IndexedStore {
  std::shared_ptr<SQLiteMailStore> store;
  FolderID inbox;
};

std::map<std::string, IndexedStore> indexedStores;

IndexedStore openEmptyStore(const fs::path& path) {
  for (const char* suffix : {"", "-wal", "-shm"})
    fs::remove(path.string() + suffix);
  IndexedStore indexed;
  indexed.store = std::make_shared<SQLiteMailStore>(StoreLocation::file(path));
  AccountConfig config = bench::benchAccountConfig();
  config.id = realisticAccount;
  indexed.store->saveAccount(config);
  indexed.store->reconcileFolders(
      realisticAccount, {FolderUpsert{"INBOX", std::string("/"), FolderRole::inbox, {}}});
  indexed.inbox = indexed.store->folders(realisticAccount).at(0).id;
  return indexed;
}

// Reads, parses and stores files in this order, as a sync stores what it fetched.
void indexFiles(IndexedStore& indexed, const std::vector<fs::path>& files) {
  const DefaultMIMEParser parser;
  const MIMELimits limits = MIMELimits::standard();
  std::vector<MessageIndexFields> batch;
  std::vector<std::string> bodies;
  auto flush = [&] {
    const std::vector<MessageUpsertResult> results = indexed.store->upsertMessages(batch);
    for (std::size_t i = 0; i < results.size(); ++i) {
      StoredBody body;
      body.messageID = results[i].id;
      body.text = std::move(bodies[i]);
      body.fetchedAt = Date::now();
      indexed.store->saveBody(body);
    }
    batch.clear();
    bodies.clear();
  };
  uint32_t uid = 0;
  for (const fs::path& file : files) {
    const std::vector<uint8_t> raw = fileBytes(file);
    ParsedMessage parsed = parser.parse(raw, limits);
    MessageIndexFields fields;
    fields.accountID = realisticAccount;
    fields.folderID = indexed.inbox;
    fields.uid = IMAPUID(++uid);
    fields.threading = Threading::threadingKeys(parsed.headers);
    fields.subject = parsed.headers.subject;
    fields.from = parsed.headers.from;
    fields.to = parsed.headers.to;
    fields.cc = parsed.headers.cc;
    fields.date = parsed.headers.date.value_or(Date());
    fields.size = static_cast<int64_t>(raw.size());
    const std::string text = parsed.textBody.value_or("");
    fields.snippet = text.substr(0, 200);
    batch.push_back(std::move(fields));
    bodies.push_back(text);
    if (batch.size() == realisticBatch)
      flush();
  }
  if (!batch.empty())
    flush();
}

void reportIndexing(benchmark::State& state, std::size_t messages, double seconds) {
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["seconds"] = seconds;
  state.counters["messages_per_s"] = static_cast<double>(messages) / seconds;
}

// Indexing a realistic mailbox; the store is kept for the searches below.
void BM_IndexRealistic(benchmark::State& state) {
  const int64_t count = state.range(0);
  const MaildirMailbox& mailbox = realisticMaildir(count);
  for (auto _ : state) {
    const std::string name = "realistic-" + std::to_string(count);
    indexedStores.erase(name);
    IndexedStore indexed = openEmptyStore(bench::storageBenchScratch() / (name + ".sqlite"));
    const Clock::time_point start = Clock::now();
    indexFiles(indexed, mailbox.files);
    const double seconds = secondsSince(start);
    state.SetIterationTime(seconds);
    reportIndexing(state, mailbox.files.size(), seconds);
    indexedStores.emplace(name, std::move(indexed));
  }
}

// 24k automated messages with one subject: oldest first (arg 0) or newest first (arg 1).
void BM_IndexSameSubject(benchmark::State& state) {
  const int64_t count = state.range(0);
  const MaildirMailbox& mailbox = maildir("same-subject-" + std::to_string(count), [count] {
    return bench::RealisticMailbox::sameSubject(static_cast<std::size_t>(count));
  });
  std::vector<fs::path> files = mailbox.files;
  if (state.range(1) == 1)
    std::reverse(files.begin(), files.end());
  for (auto _ : state) {
    IndexedStore indexed =
        openEmptyStore(bench::storageBenchScratch() / "same-subject.sqlite");
    const Clock::time_point start = Clock::now();
    indexFiles(indexed, files);
    const double seconds = secondsSince(start);
    state.SetIterationTime(seconds);
    reportIndexing(state, files.size(), seconds);
    const int64_t threads = indexed.store->read([](SQLiteDatabase& db) {
      return db.scalarInt("SELECT count(*) FROM threads").value_or(0);
    });
    state.counters["threads"] = static_cast<double>(threads);
    indexed.store->close();
  }
}

// ---- notmuch -----------------------------------------------------------------------------------

bool notmuchAvailable() {
  static const bool available = std::system("notmuch --version > /dev/null 2>&1") == 0;
  return available;
}

// Runs notmuch with arguments, its configuration pointing at root; output discarded. Returns the
// exit status.
int runNotmuch(const fs::path& root, const std::vector<std::string>& arguments) {
  const fs::path config = root.string() + ".notmuch-config";
  if (!fs::exists(config)) {
    std::ofstream(config) << "[database]\npath=" << root.string()
                          << "\n[user]\nname=Me Myself\nprimary_email=me@example.org\n"
                             "[new]\ntags=inbox;\nignore=\n[search]\nexclude_tags=\n"
                             "[maildir]\nsynchronize_flags=false\n";
  }
  std::vector<std::string> env = {"NOTMUCH_CONFIG=" + config.string(),
                                  "HOME=" + bench::storageBenchScratch().string(),
                                  "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (std::string& entry : env)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {"notmuch"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : args)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "notmuch", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_NotmuchNew(benchmark::State& state) {
  if (!notmuchAvailable()) {
    state.SkipWithError("notmuch is not installed (scripts/install-deps --bench)");
    return;
  }
  const MaildirMailbox& mailbox = realisticMaildir(state.range(0));
  for (auto _ : state) {
    fs::remove_all(mailbox.root / ".notmuch");
    const Clock::time_point start = Clock::now();
    const int status = runNotmuch(mailbox.root, {"new", "--quiet"});
    const double seconds = secondsSince(start);
    if (status != 0)
      state.SkipWithError("notmuch new failed");
    state.SetIterationTime(seconds);
    reportIndexing(state, mailbox.files.size(), seconds);
  }
}

// ---- Search ------------------------------------------------------------------------------------

struct SearchCase {
  const char* ours;
  std::vector<std::string> notmuch;
};

const std::map<std::string, SearchCase> searchCases = {
    {"common_word", {"project", {"project"}}},
    {"two_words", {"budget meeting", {"budget", "and", "meeting"}}},
    {"prefix", {"sched", {"sched*"}}},
};

void reportLatencies(benchmark::State& state, std::vector<double> milliseconds) {
  std::sort(milliseconds.begin(), milliseconds.end());
  auto at = [&](double share) {
    return milliseconds[std::min(milliseconds.size() - 1,
                                 static_cast<std::size_t>(share * milliseconds.size()))];
  };
  state.counters["p50_ms"] = at(0.5);
  state.counters["p95_ms"] = at(0.95);
}

void BM_SearchRealistic(benchmark::State& state, const std::string& name) {
  const std::string storeName = "realistic-" + std::to_string(state.range(0));
  auto found = indexedStores.find(storeName);
  if (found == indexedStores.end()) {
    state.SkipWithError("run BM_IndexRealistic of this size first");
    return;
  }
  SearchQuery query;
  query.text = searchCases.at(name).ours;
  query.limit = 50;
  std::vector<double> latencies;
  std::size_t hits = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const std::vector<SearchHit> result = found->second.store->search(query);
    const double seconds = secondsSince(start);
    state.SetIterationTime(seconds);
    latencies.push_back(seconds * 1000);
    hits = result.size();
  }
  state.counters["hits"] = static_cast<double>(hits);
  const int64_t matches = found->second.store->read([&](SQLiteDatabase& db) {
    return db.scalarInt("SELECT count(*) FROM message_search WHERE message_search MATCH ?",
                        {*StorageIndexer::matchExpression(query.text)})
        .value_or(0);
  });
  state.counters["matches"] = static_cast<double>(matches);
  reportLatencies(state, std::move(latencies));
}

void BM_NotmuchSearch(benchmark::State& state, const std::string& name) {
  if (!notmuchAvailable()) {
    state.SkipWithError("notmuch is not installed (scripts/install-deps --bench)");
    return;
  }
  const MaildirMailbox& mailbox = realisticMaildir(state.range(0));
  if (!fs::exists(mailbox.root / ".notmuch")) {
    state.SkipWithError("run BM_NotmuchNew of this size first");
    return;
  }
  std::vector<std::string> arguments = {"search", "--limit=50"};
  for (const std::string& term : searchCases.at(name).notmuch)
    arguments.push_back(term);
  std::vector<double> latencies;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const int status = runNotmuch(mailbox.root, arguments);
    const double seconds = secondsSince(start);
    if (status != 0)
      state.SkipWithError("notmuch search failed");
    state.SetIterationTime(seconds);
    latencies.push_back(seconds * 1000);
  }
  reportLatencies(state, std::move(latencies));
}

// ---- Grouped list with one long thread ---------------------------------------------------------

// A folder holding one thread of `length` messages (each a reply to the first) among 500 other
// conversations, spread over the same time.
void BM_GroupedFirstPageLongThread(benchmark::State& state) {
  const int64_t length = state.range(0);
  IndexedStore indexed =
      openEmptyStore(bench::storageBenchScratch() / ("long-thread-" + std::to_string(length) +
                                                     ".sqlite"));
  std::vector<MessageIndexFields> batch;
  uint32_t uid = 0;
  const int64_t others = 500;
  for (int64_t i = 0; i < length + others; ++i) {
    const int64_t step = (length + others) / others;
    const bool inThread = i % step != step - 1;
    MessageIndexFields fields;
    fields.accountID = realisticAccount;
    fields.folderID = indexed.inbox;
    fields.uid = IMAPUID(++uid);
    fields.threading.messageID = InternetMessageID("m" + std::to_string(i) + "@bench.example");
    if (inThread && i > 0)
      fields.threading.references = {InternetMessageID("m0@bench.example")};
    fields.subject = inThread ? "Re: The long discussion" : "Topic " + std::to_string(i);
    fields.threading.normalizedSubject = Threading::normalizeSubject(fields.subject);
    fields.from = {MailAddress(std::nullopt, "list@lists.example.org")};
    fields.date = Date(600000000.0 + static_cast<double>(i) * 60.0);
    fields.flags.system = MessageFlags::System(i % 3 == 0 ? 0 : 1);
    batch.push_back(std::move(fields));
    if (batch.size() == 500) {
      indexed.store->upsertMessages(batch);
      batch.clear();
    }
  }
  if (!batch.empty())
    indexed.store->upsertMessages(batch);
  MessageQuery query;
  query.scope = MessageQuery::Scope::folder(indexed.inbox);
  query.groupByThread = true;
  query.limit = 50;
  int64_t longest = 0;
  for (auto _ : state) {
    const MessageListPage page = indexed.store->list(query);
    for (const MessageListRow& row : page.rows)
      longest = std::max(longest, row.threadMessageCount);
    benchmark::DoNotOptimize(page);
  }
  state.counters["longest_thread"] = static_cast<double>(longest);
  indexed.store->close();
}

BENCHMARK(BM_GroupedFirstPageLongThread)
    ->Arg(2000)
    ->Arg(8000)
    ->Arg(24000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexSameSubject)
    ->Args({24000, 0})
    ->Args({24000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexRealistic)->Arg(20000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotmuchNew)->Arg(20000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexRealistic)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotmuchNew)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchRealistic, common_word, std::string("common_word"))
    ->Arg(100000)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NotmuchSearch, common_word, std::string("common_word"))
    ->Arg(100000)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchRealistic, two_words, std::string("two_words"))
    ->Arg(100000)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NotmuchSearch, two_words, std::string("two_words"))
    ->Arg(100000)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchRealistic, prefix, std::string("prefix"))
    ->Arg(100000)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NotmuchSearch, prefix, std::string("prefix"))
    ->Arg(100000)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

namespace bench {

void closeRealisticStores() {
  for (auto& [name, indexed] : indexedStores)
    indexed.store->close();
  indexedStores.clear();
}

} // namespace bench
} // namespace zarodido
