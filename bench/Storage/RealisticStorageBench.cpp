// The store on realistic mailboxes, beside another mail indexer doing the same work in the same
// run: indexing a generated mailbox (RealisticMailbox: replies, bounces, repeated and localised
// subjects) of 20k and 100k messages against `notmuch new` over the same messages written as a
// maildir, 24k automated messages of one subject (oldest first, and newest first as an initial
// sync stores them), the grouped first page of a folder holding one thread of 2k, 8k or 24k
// messages, and full-text search latency (p50 and p95) at 100k against `notmuch search`.
//
// Our indexing is the whole way from the message file to the store: read, parse (our MIME
// parser, on a few threads as the engine's body download does), upsert in batches of 500 with
// threading, and save the plain-text body (which indexes it for search). Times are wall-clock. Without `notmuch` on PATH its benchmarks are skipped.

#include "Contracts/MIMELimits.h"
#include "MIME/DefaultMIMEParser.h"
#include "Rendering/DefaultPlainTextSanitizer.h"
#include "RealisticMailbox.h"
#include "NotmuchLibrary.h"
#include "ProfileControl.h"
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
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <utility>

extern char** environ;

namespace zarodido {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t realisticBatch = 500; // the engine's summary chunk (maxUIDsPerCommand)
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
  // With --realistic-stores the maildir (and notmuch's database in it) is kept beside the stores:
  // the generation is fixed, so a later run over the same folder finds the same messages there.
  MaildirMailbox mailbox;
  const fs::path folder = bench::realisticStoreFolder.empty() ? bench::storageBenchScratch()
                                                              : bench::realisticStoreFolder;
  mailbox.root = folder / ("maildir-" + name);
  // Written once every file is (outside the maildir, which notmuch reads whole).
  const fs::path complete = folder / ("maildir-" + name + ".generated");
  if (fs::exists(complete)) {
    std::ifstream in(complete);
    std::size_t count = 0;
    in >> count;
    for (std::size_t i = 0; i < count; ++i)
      mailbox.files.push_back(mailbox.root / "cur" / (std::to_string(i) + ".gen:2,S"));
    return maildirs.emplace(name, std::move(mailbox)).first->second;
  }
  fs::create_directories(mailbox.root / "cur");
  fs::create_directories(mailbox.root / "new");
  fs::create_directories(mailbox.root / "tmp");
  const std::vector<std::string> messages = generate();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    fs::path file = mailbox.root / "cur" / (std::to_string(i) + ".gen:2,S");
    std::ofstream(file, std::ios::binary) << messages[i];
    mailbox.files.push_back(std::move(file));
  }
  std::ofstream(complete) << messages.size() << '\n';
  return maildirs.emplace(name, std::move(mailbox)).first->second;
}

// The mailboxes by shape (the benchmarks' second argument): 0 text bodies only, 1 mail as mailers
// send it (HTML versions, attachments, whole quoted history; RealisticMailbox's mimeShapes).
std::string realisticName(int64_t count, int64_t shape) {
  return "realistic-" + std::to_string(count) + (shape == 1 ? "-mime" : "");
}

const MaildirMailbox& realisticMaildir(int64_t count, int64_t shape) {
  return maildir(realisticName(count, shape), [count, shape] {
    return bench::RealisticMailbox::generate(static_cast<std::size_t>(count), 2026, shape == 1);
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

// How the parsed messages reach the store.
enum class StoreWay {
  /// One upsert per chunk, then per message its attachment list and its body (two transactions a
  /// message), as the engine stored them before the bulk writes.
  perMessage,
  /// storeSummaries per chunk (attachment lists included), then storeFetchedBodies per batch of
  /// about 4 MiB of bodies: one transaction each.
  bulk,
};

// The engine's text options for the snippet source and the index text of a fetched body.
const PlainTextOptions snippetSourceOptions{12'000, true, true, 4'194'304, 128};
const PlainTextOptions indexTextOptions{262'144, false, false, 4'194'304, 128};
constexpr std::size_t bodyBatchBytes = 4u << 20;

// The texts a body shows for the snippet and for the index, as the engine makes them: from its
// HTML (read once for both) when that gives any, else from its plain text.
std::vector<SanitizedText> displayedTexts(const DefaultPlainTextSanitizer& sanitizer,
                                          const ParsedMessage& parsed) {
  const std::vector<PlainTextOptions> options = {snippetSourceOptions, indexTextOptions};
  std::vector<SanitizedText> texts(options.size());
  std::vector<bool> fromHTML(options.size(), false);
  if (parsed.htmlBody && !parsed.htmlBody->empty()) {
    std::vector<SanitizedText> html = sanitizer.plainTextsFromHTML(*parsed.htmlBody, options);
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (html[i].text.find_first_not_of(" \t\r\n") != std::string::npos) {
        texts[i] = std::move(html[i]);
        fromHTML[i] = true;
      }
    }
  }
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (!fromHTML[i])
      texts[i] = sanitizer.plainText(std::string_view(parsed.textBody.value_or("")), options[i]);
  }
  return texts;
}

std::string snippetOf(const std::string& text) {
  std::string snippet;
  bool space = false;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      space = !snippet.empty();
      continue;
    }
    if (space)
      snippet += ' ';
    space = false;
    snippet += c;
    if (snippet.size() >= 200)
      break;
  }
  return snippet;
}

// One message file as the engine has it ready for the store: its summary (with threading keys)
// and its body with the snippet and index text from the HTML or plain text, and attachment rows.
struct PreparedMessage {
  SummaryToStore summary;
  FetchedBodyToStore body;
};

PreparedMessage prepareFile(const DefaultMIMEParser& parser, const DefaultPlainTextSanitizer& sanitizer,
                            const MIMELimits& limits, const IndexedStore& indexed,
                            const fs::path& file, uint32_t uid) {
  const std::vector<uint8_t> raw = fileBytes(file);
  ParsedMessage parsed = parser.parse(raw, limits);
  PreparedMessage prepared;
  MessageIndexFields& fields = prepared.summary.fields;
  fields.accountID = realisticAccount;
  fields.folderID = indexed.inbox;
  fields.uid = IMAPUID(uid);
  fields.threading = Threading::threadingKeys(parsed.headers);
  fields.subject = parsed.headers.subject;
  fields.from = parsed.headers.from;
  fields.to = parsed.headers.to;
  fields.cc = parsed.headers.cc;
  fields.date = parsed.headers.date.value_or(Date());
  fields.size = static_cast<int64_t>(raw.size());
  fields.hasAttachments = std::any_of(parsed.attachments.begin(), parsed.attachments.end(),
                                      [](const AttachmentInfo& a) { return !a.isInline; });
  prepared.summary.attachments = parsed.attachments;
  FetchedBodyToStore& fetched = prepared.body;
  fetched.attachments = parsed.attachments;
  fetched.body.text = parsed.textBody;
  fetched.body.html = parsed.htmlBody;
  fetched.body.structure = parsed.structure;
  fetched.body.fetchedAt = Date::now();
  std::vector<SanitizedText> texts = displayedTexts(sanitizer, parsed);
  fetched.body.snippet = snippetOf(texts[0].text);
  fetched.body.indexText = std::move(texts[1].text);
  return prepared;
}

// Threads that parse and prepare a chunk, as the engine's body download parses a fetched set.
constexpr std::size_t prepareThreads = 4;

// Where an indexing run's time went: the store's one writer busy with the summaries and with the
// bodies (each call a transaction), and the wall time of preparing chunks (read, parse, plain
// text) on the preparing threads, all in seconds. The writer's total against the run's wall time
// says which side bounds the run.
struct IndexingSplit {
  double summarySeconds = 0;
  double bodySeconds = 0;
  double prepareSeconds = 0;
  double waitSeconds = 0;
};

// Reads, parses and stores files in this order, as a sync stores what it fetched and then its
// bodies: the whole way of the engine from the message file to the store (parse, summary with
// threading, plain text from HTML for the snippet and the index, attachment rows, body). With the
// bulk writes, as in the engine, a chunk is parsed on a few threads while the chunk before is
// being written by the store's one writer; per message, everything runs on one thread.
IndexingSplit indexFiles(IndexedStore& indexed, const std::vector<fs::path>& files,
                         StoreWay way = StoreWay::bulk) {
  IndexingSplit split;
  const DefaultMIMEParser parser;
  const DefaultPlainTextSanitizer sanitizer;
  const MIMELimits limits = MIMELimits::standard();
  auto store = [&](std::vector<PreparedMessage> chunk) {
    if (way == StoreWay::perMessage) {
      std::vector<MessageIndexFields> fields;
      for (const PreparedMessage& prepared : chunk)
        fields.push_back(prepared.summary.fields);
      const std::vector<MessageUpsertResult> results = indexed.store->upsertMessages(fields);
      for (std::size_t i = 0; i < results.size(); ++i) {
        FetchedBodyToStore& fetched = chunk[i].body;
        fetched.body.messageID = results[i].id;
        indexed.store->saveAttachments(fetched.attachments, results[i].id);
        indexed.store->saveBody(fetched.body);
      }
      return;
    }
    std::vector<SummaryToStore> summaries;
    summaries.reserve(chunk.size());
    for (PreparedMessage& prepared : chunk)
      summaries.push_back(std::move(prepared.summary));
    Clock::time_point start = Clock::now();
    const std::vector<MessageUpsertResult> results = indexed.store->storeSummaries(summaries);
    split.summarySeconds += secondsSince(start);
    std::vector<FetchedBodyToStore> batch;
    std::size_t batchBytes = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
      FetchedBodyToStore& fetched = chunk[i].body;
      fetched.body.messageID = results[i].id;
      batchBytes += static_cast<std::size_t>(fetched.body.approximateBytes());
      batch.push_back(std::move(fetched));
      if (batchBytes >= bodyBatchBytes) {
        start = Clock::now();
        indexed.store->storeFetchedBodies(batch);
        split.bodySeconds += secondsSince(start);
        batch.clear();
        batchBytes = 0;
      }
    }
    start = Clock::now();
    if (!batch.empty())
      indexed.store->storeFetchedBodies(batch);
    split.bodySeconds += secondsSince(start);
  };
  const std::size_t threads =
      way == StoreWay::perMessage
          ? 1
          : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, prepareThreads);
  std::future<void> storing;
  for (std::size_t start = 0; start < files.size(); start += realisticBatch) {
    const std::size_t count = std::min(realisticBatch, files.size() - start);
    std::vector<PreparedMessage> chunk(count);
    auto prepareSlice = [&](std::size_t first, std::size_t end) {
      for (std::size_t i = first; i < end; ++i)
        chunk[i] = prepareFile(parser, sanitizer, limits, indexed, files[start + i],
                               static_cast<uint32_t>(start + i + 1));
    };
    const Clock::time_point prepareStart = Clock::now();
    const std::size_t slice = (count + threads - 1) / threads;
    std::vector<std::thread> helpers;
    for (std::size_t first = slice; first < count; first += slice)
      helpers.emplace_back(prepareSlice, first, std::min(count, first + slice));
    prepareSlice(0, std::min(count, slice));
    for (std::thread& helper : helpers)
      helper.join();
    split.prepareSeconds += secondsSince(prepareStart);
    const Clock::time_point waitStart = Clock::now();
    if (storing.valid())
      storing.get();
    split.waitSeconds += secondsSince(waitStart);
    if (threads == 1)
      store(std::move(chunk));
    else
      storing = std::async(std::launch::async, store, std::move(chunk));
  }
  if (storing.valid())
    storing.get();
  return split;
}

void reportIndexing(benchmark::State& state, std::size_t messages, double seconds) {
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["seconds"] = seconds;
  state.counters["messages_per_s"] = static_cast<double>(messages) / seconds;
}

void reportSplit(benchmark::State& state, const IndexingSplit& split) {
  state.counters["store_summaries_s"] = split.summarySeconds;
  state.counters["store_bodies_s"] = split.bodySeconds;
  state.counters["prepare_s"] = split.prepareSeconds;
  state.counters["wait_for_store_s"] = split.waitSeconds;
}

fs::path realisticStorePath(const std::string& name) {
  const fs::path folder = bench::realisticStoreFolder.empty() ? bench::storageBenchScratch()
                                                              : bench::realisticStoreFolder;
  return folder / (name + ".sqlite");
}

// Indexing a realistic mailbox; the store is kept for the searches below.
// Arguments: count, shape (realisticMaildir), way (0 per message, 1 bulk writes).
void BM_IndexRealistic(benchmark::State& state) {
  const int64_t count = state.range(0);
  const MaildirMailbox& mailbox = realisticMaildir(count, state.range(1));
  const StoreWay way = state.range(2) == 0 ? StoreWay::perMessage : StoreWay::bulk;
  for (auto _ : state) {
    const std::string name = realisticName(count, state.range(1));
    indexedStores.erase(name);
    IndexedStore indexed = openEmptyStore(realisticStorePath(name));
    bench::profileControl("enable");
    const Clock::time_point start = Clock::now();
    const IndexingSplit split = indexFiles(indexed, mailbox.files, way);
    const double seconds = secondsSince(start);
    bench::profileControl("disable");
    state.SetIterationTime(seconds);
    reportIndexing(state, mailbox.files.size(), seconds);
    reportSplit(state, split);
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
  const MaildirMailbox& mailbox = realisticMaildir(state.range(0), state.range(1));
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
    // A prefix that several indexed words start with (project, projet), longer than the index's
    // prefix entries: the index merges those words' entries for every statement that searches it.
    {"prefix_several", {"proj", {"proj*"}}},
    // A correspondent's name as the user types it.
    {"sender_name", {"greta tanaka", {"greta", "and", "tanaka"}}},
};

// The p50 and p95 of latencies (at least one).
std::pair<double, double> latencyPercentiles(std::vector<double> milliseconds) {
  std::sort(milliseconds.begin(), milliseconds.end());
  auto at = [&](double share) {
    return milliseconds[std::min(milliseconds.size() - 1,
                                 static_cast<std::size_t>(share * milliseconds.size()))];
  };
  return {at(0.5), at(0.95)};
}

void reportLatencies(benchmark::State& state, std::vector<double> milliseconds) {
  const auto [p50, p95] = latencyPercentiles(std::move(milliseconds));
  state.counters["p50_ms"] = p50;
  state.counters["p95_ms"] = p95;
}

// The realistic store of the benchmark's size: indexed by this run, or kept in
// --realistic-stores by an earlier one; none (and the benchmark skipped) when neither.
IndexedStore* realisticStore(benchmark::State& state) {
  const std::string storeName = realisticName(state.range(0), state.range(1));
  auto found = indexedStores.find(storeName);
  if (found == indexedStores.end() && !bench::realisticStoreFolder.empty() &&
      fs::exists(realisticStorePath(storeName))) {
    IndexedStore kept;
    kept.store =
        std::make_shared<SQLiteMailStore>(StoreLocation::file(realisticStorePath(storeName)));
    kept.inbox = kept.store->folders(realisticAccount).at(0).id;
    found = indexedStores.emplace(storeName, std::move(kept)).first;
  }
  if (found == indexedStores.end()) {
    state.SkipWithError("run BM_IndexRealistic of this size first");
    return nullptr;
  }
  return &found->second;
}

// The rarest word of the mailbox's own vocabulary (letters only, longer than six, found in at least
// twenty messages) that starts no other indexed word (a search's last term is a prefix): the same
// word in every run over the same mailbox.
std::string rareWord(SQLiteMailStore& store) {
  return store.read([](SQLiteDatabase& db) {
    db.execute("CREATE VIRTUAL TABLE IF NOT EXISTS temp.bench_vocabulary USING "
               "fts5vocab(main, message_search, row)");
    return db
        .queryOne("SELECT term FROM (SELECT term, doc, lead(term) OVER (ORDER BY term) AS next "
                  "FROM temp.bench_vocabulary) WHERE doc >= 20 AND length(term) > 6 AND term NOT "
                  "GLOB '*[^a-z]*' AND (next IS NULL OR substr(next, 1, length(term)) != term) "
                  "ORDER BY doc, term LIMIT 1",
                  {}, [](const SQLRow& row) { return row.text(0); })
        .value_or("zzz");
  });
}

void BM_SearchRealistic(benchmark::State& state, const std::string& name) {
  IndexedStore* indexed = realisticStore(state);
  if (!indexed)
    return;
  SearchQuery query;
  query.text = name == "rare" ? rareWord(*indexed->store) : searchCases.at(name).ours;
  query.limit = 50;
  std::vector<double> latencies;
  std::size_t hits = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const std::vector<SearchHit> result = indexed->store->search(query);
    const double seconds = secondsSince(start);
    state.SetIterationTime(seconds);
    latencies.push_back(seconds * 1000);
    hits = result.size();
  }
  state.counters["hits"] = static_cast<double>(hits);
  const int64_t matches = indexed->store->read([&](SQLiteDatabase& db) {
    return db.scalarInt("SELECT count(*) FROM message_search WHERE message_search MATCH ?",
                        {*StorageIndexer::matchExpression(query.text)})
        .value_or(0);
  });
  state.counters["matches"] = static_cast<double>(matches);
  reportLatencies(state, std::move(latencies));
}

// One store operation on the realistic store, timed call by call: a mark-read (the seen flag set
// and cleared in turn on one inbox message), the inbox's first page of unread messages, a page of
// the inbox's messages without a body, and the total size of the stored bodies.
void BM_StoreRealistic(benchmark::State& state, const std::string& operation) {
  IndexedStore* indexed = realisticStore(state);
  if (!indexed)
    return;
  SQLiteMailStore& store = *indexed->store;
  const MessageID target = store.read([&](SQLiteDatabase& db) {
    return MessageID(db.scalarInt("SELECT id FROM messages WHERE folder_id = ? ORDER BY id LIMIT "
                                  "1 OFFSET (SELECT count(*) / 3 FROM messages WHERE folder_id = ?)",
                                  {indexed->inbox, indexed->inbox})
                         .value_or(1));
  });
  const MessageFlags seen(MessageFlags::System(1), {});
  MessageQuery unread;
  unread.scope = MessageQuery::Scope::folder(indexed->inbox);
  unread.unreadOnly = true;
  unread.limit = 50;
  bool add = true;
  std::vector<double> latencies;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (operation == "mark_read") {
      store.applyLocalFlags({target}, add ? FlagOperation::add : FlagOperation::remove, seen);
      add = !add;
    } else if (operation == "unread_first_page") {
      benchmark::DoNotOptimize(store.list(unread));
    } else if (operation == "unread_grouped_first_page") {
      MessageQuery grouped = unread;
      grouped.groupByThread = true;
      benchmark::DoNotOptimize(store.list(grouped));
    } else if (operation == "missing_body_page") {
      benchmark::DoNotOptimize(store.messagesMissingBody(indexed->inbox, 50, 0));
    } else if (operation == "body_bytes") {
      benchmark::DoNotOptimize(store.bodyBytes());
    }
    const double seconds = secondsSince(start);
    state.SetIterationTime(seconds);
    latencies.push_back(seconds * 1000);
  }
  if (add == false)
    store.applyLocalFlags({target}, FlagOperation::remove, seen);
  const auto counts = store.read([&](SQLiteDatabase& db) {
    return db.queryOne(
        "SELECT total_count, unread_count, (SELECT count(*) FROM messages WHERE folder_id = ?1 AND "
        "body_state = 'notFetched') FROM folders WHERE id = ?1",
        {indexed->inbox}, [](const SQLRow& row) {
          return std::array<int64_t, 3>{row.int_(0), row.int_(1), row.int_(2)};
        });
  });
  if (counts) {
    state.counters["inbox"] = static_cast<double>((*counts)[0]);
    state.counters["unread"] = static_cast<double>((*counts)[1]);
    state.counters["without_body"] = static_cast<double>((*counts)[2]);
  }
  reportLatencies(state, std::move(latencies));
}

void BM_NotmuchSearch(benchmark::State& state, const std::string& name) {
  if (!notmuchAvailable()) {
    state.SkipWithError("notmuch is not installed (scripts/install-deps --bench)");
    return;
  }
  const MaildirMailbox& mailbox = realisticMaildir(state.range(0), state.range(1));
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

// ---- Side by side, in interleaved rounds ------------------------------------------------------

// BRISVANE_BENCH_ROUNDS (3): the rounds of a side-by-side benchmark, each running both sides in
// turn, so that the machine's changing load falls on both alike; figures are the rounds' medians.
std::size_t sideBySideRounds() {
  const char* set = std::getenv("BRISVANE_BENCH_ROUNDS");
  return set ? static_cast<std::size_t>(std::max(1, std::atoi(set))) : 3;
}

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Indexing the realistic mailbox with the store and with `notmuch new` (a fresh database each),
// round after round, the store first in even rounds and notmuch first in odd ones, so that neither
// always meets the maildir's files freshly read by the other. notmuch's run ends with its database
// committed and synced to the disk; the store's indexing ends with its last transactions in the
// write-ahead log (synchronous = NORMAL), so the checkpoint that puts them into the file and syncs
// it is timed after the indexing and given beside it (durable_s: both). The last round's store is
// kept for the searches. Beside the medians, each side's fastest and slowest round.
void BM_IndexSideBySide(benchmark::State& state) {
  if (!notmuchAvailable()) {
    state.SkipWithError("notmuch is not installed (scripts/install-deps --bench)");
    return;
  }
  const int64_t count = state.range(0);
  const MaildirMailbox& mailbox = realisticMaildir(count, state.range(1));
  const std::string name = realisticName(count, state.range(1));
  for (auto _ : state) {
    std::vector<double> ours;
    std::vector<double> durable;
    std::vector<double> notmuch;
    std::map<std::string, std::vector<double>> splits;
    const auto oursRound = [&] {
      indexedStores.erase(name);
      IndexedStore indexed = openEmptyStore(realisticStorePath(name));
      const Clock::time_point start = Clock::now();
      const IndexingSplit split = indexFiles(indexed, mailbox.files);
      ours.push_back(secondsSince(start));
      indexed.store->read(
          [](SQLiteDatabase& db) { db.execute("PRAGMA wal_checkpoint(TRUNCATE)"); });
      durable.push_back(secondsSince(start));
      splits["store_summaries_s"].push_back(split.summarySeconds);
      splits["store_bodies_s"].push_back(split.bodySeconds);
      splits["prepare_s"].push_back(split.prepareSeconds);
      splits["wait_for_store_s"].push_back(split.waitSeconds);
      indexedStores.emplace(name, std::move(indexed));
    };
    const auto notmuchRound = [&] {
      fs::remove_all(mailbox.root / ".notmuch");
      const Clock::time_point start = Clock::now();
      if (runNotmuch(mailbox.root, {"new", "--quiet"}) != 0)
        return false;
      notmuch.push_back(secondsSince(start));
      return true;
    };
    for (std::size_t round = 0; round < sideBySideRounds(); ++round) {
      if (round % 2 == 1 && !notmuchRound()) {
        state.SkipWithError("notmuch new failed");
        return;
      }
      oursRound();
      if (round % 2 == 0 && !notmuchRound()) {
        state.SkipWithError("notmuch new failed");
        return;
      }
      if (std::getenv("BRISVANE_BENCH_ROUNDS_SHOWN"))
        std::fprintf(stderr, "round %zu: ours %.2f s (durable %.2f s), notmuch %.2f s\n", round,
                     ours.back(), durable.back(), notmuch.back());
    }
    state.SetIterationTime(medianOf(ours));
    reportIndexing(state, mailbox.files.size(), medianOf(ours));
    state.counters["durable_s"] = medianOf(durable);
    state.counters["notmuch_new_s"] = medianOf(notmuch);
    state.counters["notmuch_over_ours"] = medianOf(notmuch) / medianOf(ours);
    state.counters["notmuch_over_ours_durable"] = medianOf(notmuch) / medianOf(durable);
    state.counters["seconds_min"] = *std::min_element(ours.begin(), ours.end());
    state.counters["seconds_max"] = *std::max_element(ours.begin(), ours.end());
    state.counters["notmuch_new_min_s"] = *std::min_element(notmuch.begin(), notmuch.end());
    state.counters["notmuch_new_max_s"] = *std::max_element(notmuch.begin(), notmuch.end());
    for (const auto& [counter, values] : splits)
      state.counters[counter] = medianOf(values);
  }
}

// The six shapes of a search as a user types them, ours and notmuch's (the prefix that seven
// indexed words start is prefix_several; the rare word is the mailbox's own, rareWord).
const std::vector<std::string> searchShapes = {"common_word",    "two_words",   "prefix",
                                               "prefix_several", "sender_name", "rare"};

// The first page of 50 at 100k for every shape, the store's search against notmuch searching the
// same maildir in this process (NotmuchLibrary: the newest 50 matching messages read for their
// Message-ID, subject and From): per round and shape, BRISVANE_SEARCH_ROUNDS (30) searches of
// ours, then as many of notmuch's, their p50 and p95; each figure the rounds' median. Needs
// BM_IndexSideBySide (or BM_IndexRealistic and BM_NotmuchNew) of this size in the same run.
// BRISVANE_SEARCH_DUMP names a file to write every hit of ours to (scores in full, excerpts), to
// compare the answers of two builds.
void BM_SearchSideBySide(benchmark::State& state) {
  IndexedStore* indexed = realisticStore(state);
  if (!indexed)
    return;
  const MaildirMailbox& mailbox = realisticMaildir(state.range(0), state.range(1));
  std::string error;
  std::unique_ptr<bench::NotmuchLibrary> notmuch =
      fs::exists(mailbox.root / ".notmuch")
          ? bench::NotmuchLibrary::open(mailbox.root, mailbox.root.string() + ".notmuch-config",
                                        error)
          : nullptr;
  if (!notmuch) {
    state.SkipWithError(error.empty() ? "run BM_IndexSideBySide of this size first" : error.c_str());
    return;
  }
  const char* roundsSet = std::getenv("BRISVANE_SEARCH_ROUNDS");
  const std::size_t searches =
      roundsSet ? static_cast<std::size_t>(std::max(1, std::atoi(roundsSet))) : 30;
  const std::string rare = rareWord(*indexed->store);
  auto textOf = [&](const std::string& shape) {
    return shape == "rare" ? rare : searchCases.at(shape).ours;
  };
  auto notmuchQuery = [&](const std::string& shape) {
    if (shape == "rare")
      return rare;
    std::string joined;
    for (const std::string& term : searchCases.at(shape).notmuch)
      joined += (joined.empty() ? "" : " ") + term;
    return joined;
  };
  std::unique_ptr<std::ofstream> dump;
  if (const char* path = std::getenv("BRISVANE_SEARCH_DUMP"))
    dump = std::make_unique<std::ofstream>(path);
  for (auto _ : state) {
    std::map<std::string, std::vector<double>> figures;
    for (std::size_t round = 0; round < sideBySideRounds(); ++round) {
      for (const std::string& shape : searchShapes) {
        SearchQuery query;
        query.text = textOf(shape);
        query.limit = 50;
        std::vector<double> ours;
        std::vector<double> theirs;
        std::size_t hits = 0;
        std::size_t theirHits = 0;
        for (std::size_t i = 0; i < searches; ++i) {
          const Clock::time_point start = Clock::now();
          const std::vector<SearchHit> result = indexed->store->search(query);
          ours.push_back(secondsSince(start) * 1000);
          hits = result.size();
          if (dump && round == 0 && i == 0) {
            *dump << "== " << shape << " (" << result.size() << ")\n";
            for (const SearchHit& hit : result) {
              char numbers[96];
              std::snprintf(numbers, sizeof numbers, "%.17g %.17g", hit.rank,
                            hit.row.date.timeIntervalSinceReferenceDate);
              *dump << hit.row.id << ' ' << numbers << ' ' << hit.row.subject << " | "
                    << hit.excerpt.value_or("<none>") << '\n';
            }
          }
        }
        for (std::size_t i = 0; i < searches; ++i) {
          const Clock::time_point start = Clock::now();
          const std::optional<std::size_t> read = notmuch->firstPage(notmuchQuery(shape), 50);
          theirs.push_back(secondsSince(start) * 1000);
          if (!read) {
            state.SkipWithError("notmuch's search failed");
            return;
          }
          theirHits = *read;
        }
        const auto [p50, p95] = latencyPercentiles(ours);
        const auto [theirP50, theirP95] = latencyPercentiles(theirs);
        figures[shape + "_p50_ms"].push_back(p50);
        figures[shape + "_p95_ms"].push_back(p95);
        figures[shape + "_notmuch_p50_ms"].push_back(theirP50);
        figures[shape + "_notmuch_p95_ms"].push_back(theirP95);
        figures[shape + "_hits"].push_back(static_cast<double>(hits));
        figures[shape + "_notmuch_hits"].push_back(static_cast<double>(theirHits));
      }
    }
    double slowest = 0;
    for (const auto& [counter, values] : figures) {
      state.counters[counter] = medianOf(values);
      if (counter.ends_with("_p50_ms") && counter.find("notmuch") == std::string::npos)
        slowest = std::max(slowest, medianOf(values));
    }
    state.SetIterationTime(slowest / 1000);
  }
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
BENCHMARK(BM_IndexRealistic)->Args({20000, 0, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotmuchNew)->Args({20000, 0})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// Realistic mail at 5k, per message and bulk: small enough to run under `strace -f -c -e
// trace=fsync,fdatasync` for the disk flushes per 1,000 messages of each way.
BENCHMARK(BM_IndexRealistic)
    ->Args({5000, 1, 0})
    ->Args({5000, 1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotmuchNew)->Args({5000, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// Realistic mail at 100k: per message (as before the bulk writes), then bulk, beside notmuch.
BENCHMARK(BM_IndexRealistic)
    ->Args({100000, 1, 0})
    ->Args({100000, 1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotmuchNew)->Args({100000, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// Side by side in interleaved rounds: indexing 100k against `notmuch new`, then every search
// shape against notmuch in this process (engine-free figures for the store's search).
BENCHMARK(BM_IndexSideBySide)->Args({5000, 1})->Args({100000, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SearchSideBySide)->Args({5000, 1})->Args({100000, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchRealistic, common_word, std::string("common_word"))
    ->Args({100000, 1})->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NotmuchSearch, common_word, std::string("common_word"))
    ->Args({100000, 1})->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchRealistic, two_words, std::string("two_words"))
    ->Args({100000, 1})->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NotmuchSearch, two_words, std::string("two_words"))
    ->Args({100000, 1})->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchRealistic, prefix, std::string("prefix"))
    ->Args({100000, 1})->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NotmuchSearch, prefix, std::string("prefix"))
    ->Args({100000, 1})->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchRealistic, prefix_several, std::string("prefix_several"))
    ->Args({100000, 1})->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NotmuchSearch, prefix_several, std::string("prefix_several"))
    ->Args({100000, 1})->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_SearchRealistic, sender_name, std::string("sender_name"))
    ->Args({100000, 1})->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchRealistic, rare, std::string("rare"))
    ->Args({100000, 1})->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoreRealistic, mark_read, std::string("mark_read"))
    ->Args({100000, 1})->Iterations(400)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoreRealistic, unread_first_page, std::string("unread_first_page"))
    ->Args({100000, 1})->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoreRealistic, unread_grouped_first_page,
                  std::string("unread_grouped_first_page"))
    ->Args({100000, 1})->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoreRealistic, missing_body_page, std::string("missing_body_page"))
    ->Args({100000, 1})->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoreRealistic, body_bytes, std::string("body_bytes"))
    ->Args({100000, 1})->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

namespace bench {

std::filesystem::path realisticStoreFolder;

void closeRealisticStores() {
  for (auto& [name, indexed] : indexedStores)
    indexed.store->close();
  indexedStores.clear();
}

} // namespace bench
} // namespace zarodido
