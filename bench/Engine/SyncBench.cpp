// The cost of bringing mail from a local Dovecot into the store:
//  - the first sync of a generated mailbox's headers, against the same summary FETCH read raw
//    over TLS by `openssl s_client` (the wire and server floor), cold (Dovecot builds its index
//    at the first open) and in interleaved warm rounds (medians), with the engine's processor
//    time until the folder was listed and until the pass returned;
//  - the first sync plus the offline bodies into a searchable store, against `mbsync` pulling the
//    same mailbox to a maildir and against `mbsync` + `notmuch new`, then search through the
//    engine over that copy (p50 and p95 for a common word, two words and a prefix);
//  - the floor under that copy: the same bodies parsed, stored and indexed by the engine's store
//    path with no network, in store transactions of 1, 4 and 16 MiB of mail;
//  - an incremental pass that brings 100 new messages, against mbsync's incremental pull, and
//    one that brings another client's mix of 100 new, 500 flag changes and 200 expunges;
//  - a no-change incremental pass over 50 folders, with and without CONDSTORE.
//
//   engine_bench --benchmark_filter='Sync'   (BRISVANE_BENCH_MESSAGES=100000 for the large run)
//
// With BRISVANE_BENCH_AUTH_RESULTS=1 the offline copy's mail carries an Authentication-Results
// field, and the run also gives what reading a message's authentication mark costs with the
// account's trust read for that message alone and read once for many.
//
// The benchmarks start their own Dovecot on 127.0.0.1.

#include "GeneratedMail.h"
#include "ProfileControl.h"
#include "MIME/DefaultMIMEParser.h"
#include "support/EngineHarness.h"
#include "support/EngineInternals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace zarodido {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's peak resident memory (VmHWM) in KiB.
int64_t peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string key;
    int64_t value = 0;
    fields >> key >> value;
    if (key == "VmHWM:") return value;
  }
  return 0;
}

using bench::fillGeneratedInbox;
using bench::generatedMessage;

int messageCount(int fallback) {
  const char* set = std::getenv("BRISVANE_BENCH_MESSAGES");
  return set ? std::max(1, std::atoi(set)) : fallback;
}

bool withAuthenticationResults() {
  const char* set = std::getenv("BRISVANE_BENCH_AUTH_RESULTS");
  return set && std::string_view(set) == "1";
}

// Microseconds per message for the authentication marks of the first count generated messages'
// headers: the account's trust read for each message, and read once for them all.
std::pair<double, double> authenticationRecordMicroseconds(testsupport::EngineHarness& harness,
                                                           const AccountID& id, int count) {
  std::vector<ParsedHeaders> headers;
  DefaultMIMEParser parser;
  for (int i = 0; i < count; ++i) {
    const std::string raw = generatedMessage(i, true);
    headers.push_back(parser.parseHeaders(std::vector<uint8_t>(raw.begin(), raw.end()),
                                          MIMELimits::standard()));
  }
  DefaultReadUnit& unit = testsupport::defaultReadUnit(*harness.engine);
  Clock::time_point start = Clock::now();
  for (const ParsedHeaders& fields : headers)
    benchmark::DoNotOptimize(unit.authenticationRecord(fields, id));
  const double alone = secondsSince(start) * 1e6 / count;
  start = Clock::now();
  const DefaultReadUnit::AuthenticationTrust trust = unit.authenticationTrust(id);
  for (const ParsedHeaders& fields : headers)
    benchmark::DoNotOptimize(DefaultReadUnit::authenticationRecord(fields, trust));
  return {alone, secondsSince(start) * 1e6 / count};
}

EngineTuning headersOnly() {
  EngineTuning tuning;
  tuning.offlineBodies = false;
  tuning.prefetchBodyCount = 0;
  return tuning;
}

// Reads `fetch` (an engine FETCH command with its UID set replaced by 1:*) raw over TLS.
double rawFetchSeconds(testsupport::EngineServers& servers, const std::string& user,
                       const std::string& fetch) {
  const std::string script =
      "printf 'a1 LOGIN " + user + " " + user + "-pw\\r\\na2 EXAMINE INBOX\\r\\n" + fetch +
      "\\r\\na4 LOGOUT\\r\\n' | openssl s_client -quiet -connect 127.0.0.1:" +
      std::to_string(servers.dovecot().implicitTLSPort()) + " >/dev/null 2>&1";
  const Clock::time_point start = Clock::now();
  if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl s_client failed");
  return secondsSince(start);
}

// The processor time of every thread of this process (the engine's work; the benchmark's own
// threads only wait meanwhile), in seconds: on a machine whose cores the server and the engine
// share, the listing is bound by the work before it. Other programs' load disturbs it less than
// the time, though it still grows while they crowd the shared caches.
double processCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The median of values (the mean of the middle two of an even count); 0 for none.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int roundCount() {
  const char* set = std::getenv("BRISVANE_BENCH_ROUNDS");
  return set ? std::max(1, std::atoi(set)) : 3;
}

// What one warm first sync of the engine took, in seconds from the account's start.
struct FirstSyncRound {
  double total = 0;        // until the sync pass returned: rows, search rows, cursor, everything
  double listed = 0;       // until it announced the folder complete (listed whole)
  double fetchWait = 0;    // time with at least one UID FETCH on the wire
  std::optional<double> setup;      // until its first UID FETCH
  std::optional<double> setupCheck; // until addAccount returned
  std::size_t stored = 0;  // INBOX messages stored
  double cpu = 0;          // the engine's processor time until the pass returned
  double cpuListed = 0;    // and until the folder was listed whole
};

// First sync of a generated INBOX of N messages ("everything" window) beside a raw read of the
// same FETCH: once cold (Dovecot indexes the mailbox at its first open: u1 read raw, u3 by the
// engine), then in interleaved warm rounds (BRISVANE_BENCH_ROUNDS, default 3; the raw read first
// in even rounds, the engine first in odd ones), each engine round into a new store. The counters
// are the medians of the rounds; the engine's time is given until the pass returned (the folder
// complete and searchable) and until it announced the folder complete (listed whole).
void BM_SyncFirstSyncHeadersAgainstRawFetch(benchmark::State& state) {
  const int count = messageCount(static_cast<int>(state.range(0)));
  const int rounds = roundCount();
  // u1 is read raw and then by the engine (warm); u3 holds the same mailbox and is first opened
  // by the engine (cold: Dovecot builds its index while the engine waits).
  testsupport::EngineServers servers(3);
  for (const char* user : {"u1", "u3"}) fillGeneratedInbox(servers, user, count);

  for (auto _ : state) {
    std::mutex mutex;
    std::string fetch;
    // Where the time goes: the time during which at least one UID FETCH was on the wire (sent,
    // its tagged answer not yet read: wire, server and response parsing), summed; the rest is the
    // engine's own work (store, index, bookkeeping). And the time from the account's start to its
    // first UID FETCH (sign-in, folder list, selection, search).
    std::set<std::string> fetchTags;
    Clock::time_point fetchSent;
    double fetchSeconds = 0;
    std::optional<Clock::time_point> firstFetch;
    // BRISVANE_BENCH_TRACE=1 prints the protocol lines of the warm passes up to their first UID
    // FETCH with their times (what the account's start costs); =all prints every line of them.
    const char* traceSetting = std::getenv("BRISVANE_BENCH_TRACE");
    const bool traceStart = traceSetting != nullptr;
    const bool traceAll = traceStart && std::string(traceSetting) == "all";
    std::optional<Clock::time_point> traceFrom;
    const auto observe = [&](ProtocolTraceDirection direction, const std::string& line) {
      const std::size_t at = line.find(" UID FETCH ");
      std::lock_guard lock(mutex);
      if (traceStart && traceFrom && (traceAll || !firstFetch))
        std::fprintf(stderr, "%8.4f %s %.100s\n",
                     std::chrono::duration<double>(Clock::now() - *traceFrom).count(),
                     direction == ProtocolTraceDirection::clientToServer ? "C" : "S",
                     line.c_str());
      if (direction != ProtocolTraceDirection::clientToServer) {
        const std::string tag = line.substr(0, line.find(' '));
        if (fetchTags.erase(tag) == 1 && fetchTags.empty())
          fetchSeconds += secondsSince(fetchSent);
        return;
      }
      if (at != std::string::npos) {
        if (fetchTags.empty())
          fetchSent = Clock::now();
        if (!firstFetch)
          firstFetch = Clock::now();
        fetchTags.insert(line.substr(0, line.find(' ')));
      }
      if (at == std::string::npos || !fetch.empty() ||
          line.find("BODY.PEEK[HEADER") == std::string::npos)
        return;
      const std::size_t set = at + 11;
      fetch = "a3 UID FETCH 1:*" + line.substr(line.find(' ', set));
    };
    const auto makeHarness = [&] {
      auto harness = std::make_unique<testsupport::EngineHarness>(
          servers, headersOnly(), ConnectionTimeouts{10, 20, 1500, 20, 40}, false);
      harness->trace->observer = observe;
      harness->engine->start();
      return harness;
    };

    std::string command;
    double rawCold = 0;
    double engineCold = 0;
    {
      auto harness = makeHarness();
      // A first engine pass over a one-message account teaches the FETCH's exact shape.
      servers.deliver("u2", testsupport::plainMessage("Shape", "shape@example.test"));
      const AccountID shape = harness->engine->addAccount(servers.request("u2")).config.id;
      harness->engine->core().sync().syncAndWait(shape, SyncScope::allFolders());
      {
        std::lock_guard lock(mutex);
        command = fetch;
      }
      if (command.empty()) throw std::runtime_error("no summary FETCH seen");
      rawCold = rawFetchSeconds(servers, "u1", command);

      AddAccountRequest coldRequest = servers.request("u3");
      coldRequest.syncWindow = SyncWindow::everything;
      const Clock::time_point coldStart = Clock::now();
      const AccountID coldID = harness->engine->addAccount(coldRequest).config.id;
      harness->engine->core().sync().syncAndWait(coldID, SyncScope::allFolders());
      engineCold = secondsSince(coldStart);
    }

    const auto engineRound = [&] {
      auto harness = makeHarness();
      AddAccountRequest request = servers.request("u1");
      request.syncWindow = SyncWindow::everything;
      {
        std::lock_guard lock(mutex);
        fetchSeconds = 0;
        firstFetch.reset();
        traceFrom = Clock::now();
      }
      // The first folder list change the pass announces with the INBOX complete (its cursor says
      // so): the folder listed whole.
      std::shared_ptr<Channel<EngineEvent>> events = harness->engine->events();
      std::optional<Clock::time_point> listedAt;
      double cpuAtListing = 0;
      std::thread listening([&] {
        while (std::optional<EngineEvent> event = events->next()) {
          const auto* changed = event->as<EngineEvent::FoldersChanged>();
          if (!changed || listedAt) continue;
          const Clock::time_point at = Clock::now();
          const double cpuAt = processCPUSeconds();
          for (const FolderRecord& folder : harness->store->folders(changed->accountID)) {
            if (folder.path == "INBOX" && folder.cursor.initialWindowComplete) {
              listedAt = at;
              cpuAtListing = cpuAt;
            }
          }
        }
      });
      bench::profileControl("enable");
      const Clock::time_point start = Clock::now();
      const double cpuStart = processCPUSeconds();
      const AccountID id = harness->engine->addAccount(request).config.id;
      const Clock::time_point added = Clock::now();
      harness->engine->core().sync().syncAndWait(id, SyncScope::allFolders());
      FirstSyncRound round;
      round.total = secondsSince(start);
      round.cpu = processCPUSeconds() - cpuStart;
      bench::profileControl("disable");
      events->cancel();
      listening.join();
      for (const FolderRecord& folder : harness->store->folders(id)) {
        if (folder.path == "INBOX")
          round.stored = harness->store->localEntries(folder.id, std::nullopt).size();
      }
      std::lock_guard lock(mutex);
      round.listed = listedAt ? std::chrono::duration<double>(*listedAt - start).count() : 0;
      round.cpuListed = listedAt ? cpuAtListing - cpuStart : 0;
      round.fetchWait = fetchSeconds;
      if (firstFetch) {
        round.setup = std::chrono::duration<double>(*firstFetch - start).count();
        round.setupCheck = std::chrono::duration<double>(added - start).count();
      }
      traceFrom.reset();
      return round;
    };

    std::vector<double> raw;
    std::vector<FirstSyncRound> engine;
    for (int r = 0; r < rounds; ++r) {
      if (r % 2 == 0) raw.push_back(rawFetchSeconds(servers, "u1", command));
      engine.push_back(engineRound());
      if (r % 2 == 1) raw.push_back(rawFetchSeconds(servers, "u1", command));
    }
    const auto medianOf = [&](auto field) {
      std::vector<double> values;
      for (const FirstSyncRound& round : engine) values.push_back(field(round));
      return median(values);
    };
    const double rawWarm = median(raw);
    const double engineTotal = medianOf([](const FirstSyncRound& r) { return r.total; });
    const double engineListed = medianOf([](const FirstSyncRound& r) { return r.listed; });
    state.SetIterationTime(engineTotal);
    state.counters["rounds"] = rounds;
    state.counters["messages"] = static_cast<double>(engine.back().stored);
    state.counters["raw_cold_s"] = rawCold;
    state.counters["raw_warm_s"] = rawWarm;
    state.counters["engine_s"] = engineTotal;
    state.counters["engine_listed_s"] = engineListed;
    state.counters["engine_cpu_s"] = medianOf([](const FirstSyncRound& r) { return r.cpu; });
    state.counters["engine_cpu_listed_s"] =
        medianOf([](const FirstSyncRound& r) { return r.cpuListed; });
    state.counters["engine_fetch_wait_s"] =
        medianOf([](const FirstSyncRound& r) { return r.fetchWait; });
    // The set-up in two parts: the account's check (both servers' sign-in, the folder list, the
    // writes) until addAccount returns, then the first sync until its first UID FETCH (the sync
    // lane's connection and sign-in, folder list, selection, search).
    if (engine.back().setup) {
      state.counters["engine_setup_s"] =
          medianOf([](const FirstSyncRound& r) { return r.setup.value_or(0); });
      state.counters["engine_setup_check_s"] =
          medianOf([](const FirstSyncRound& r) { return r.setupCheck.value_or(0); });
      state.counters["engine_setup_sync_s"] = medianOf([](const FirstSyncRound& r) {
        return r.setup.value_or(0) - r.setupCheck.value_or(0);
      });
    }
    state.counters["engine_cold_s"] = engineCold;
    state.counters["engine_over_raw_warm"] = engineTotal / rawWarm;
    state.counters["engine_listed_over_raw_warm"] = engineListed / rawWarm;
    state.counters["engine_cold_over_raw_cold"] = engineCold / rawCold;
    state.counters["peak_rss_mib"] = static_cast<double>(peakResidentKiB()) / 1024;
    if (std::getenv("BRISVANE_BENCH_ROUNDS_SHOWN")) {
      for (int r = 0; r < rounds; ++r)
        std::fprintf(stderr,
                     "round %d: raw %.3f s, engine %.3f s, listed %.3f s, engine processor %.3f s "
                     "(%.3f s until listed)\n",
                     r, raw[static_cast<std::size_t>(r)], engine[static_cast<std::size_t>(r)].total,
                     engine[static_cast<std::size_t>(r)].listed,
                     engine[static_cast<std::size_t>(r)].cpu,
                     engine[static_cast<std::size_t>(r)].cpuListed);
    }
  }
}
BENCHMARK(BM_SyncFirstSyncHeadersAgainstRawFetch)
    ->Arg(20000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Runs command through the shell; the seconds it took. Throws when it fails.
double timedCommand(const std::string& command) {
  const Clock::time_point start = Clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return secondsSince(start);
}

// mbsync pulling the user u1's INBOX into the maildir work/name (made on the first call; a later
// call with the same name is an incremental pull from the sync state kept in it); the seconds it
// took; messages the server no longer has are deleted from the maildir (the engine removes them
// from its store). Throws with mbsync's error output when it fails.
double mbsyncPull(testsupport::EngineServers& servers, const std::filesystem::path& work,
                  const std::filesystem::path& authority, const std::string& name) {
  const std::filesystem::path maildir = work / name;
  std::filesystem::create_directories(maildir);
  const std::filesystem::path config = work / (name + ".mbsyncrc");
  // Without a flush to disk per message: the engine's store does not flush each write either.
  std::ofstream(config) << "FSync no\n\nIMAPAccount a\nHost localhost\nPort "
                        << servers.dovecot().implicitTLSPort()
                        << "\nUser u1\nPass u1-pw\nSSLType IMAPS\nCertificateFile "
                        << authority.string()
                        << "\n\nIMAPStore far\nAccount a\n\nMaildirStore near\nPath "
                        << maildir.string() << "/\nInbox " << maildir.string()
                        << "/INBOX\n\nChannel c\nFar :far:\n"
                        << "Near :near:\nPatterns INBOX\nCreate Near\nSync Pull\nExpunge Near\n"
                        << "SyncState *\n";
  const std::filesystem::path errors = work / (name + ".err");
  try {
    return timedCommand("mbsync -q -c " + config.string() + " c >/dev/null 2>" + errors.string());
  } catch (const std::runtime_error& error) {
    std::ifstream in(errors);
    throw std::runtime_error(std::string(error.what()) + ": " +
                             std::string(std::istreambuf_iterator<char>(in), {}));
  }
}

// The offline-searchable copy: the engine's first sync with its offline body download, against
// mbsync pulling the same INBOX to a maildir (run first: it meets the cold server), and against
// mbsync followed by notmuch indexing the maildir.
void BM_SyncOfflineCopyAgainstMbsync(benchmark::State& state) {
  const int count = messageCount(static_cast<int>(state.range(0)));
  testsupport::EngineServers servers(2);
  fillGeneratedInbox(servers, "u1", count, withAuthenticationResults());

  for (auto _ : state) {
    testsupport::TempFolder work;
    const std::filesystem::path authority = work.path() / "ca.pem";
    std::ofstream(authority) << servers.authorityPEM();
    auto mbsyncRun = [&](const std::string& name) {
      return std::make_pair(mbsyncPull(servers, work.path(), authority, name),
                            work.path() / name);
    };
    const double mbsyncCold = mbsyncRun("cold").first;
    const auto [mbsyncWarm, maildir] = mbsyncRun("warm");
    const std::filesystem::path notmuchConfig = work.path() / "notmuch-config";
    std::ofstream(notmuchConfig) << "[database]\npath=" << maildir.string()
                                 << "\n[new]\ntags=new\n";
    const double notmuch =
        timedCommand("notmuch --config=" + notmuchConfig.string() + " new >/dev/null 2>&1");

    testsupport::EngineHarness harness(servers, bench::offlineCopyTuning(),
                                       ConnectionTimeouts{10, 20, 1500, 20, 40}, false);
    harness.engine->start();
    AddAccountRequest request = servers.request("u1");
    request.syncWindow = SyncWindow::everything;
    const Clock::time_point start = Clock::now();
    const AccountID id = harness.engine->addAccount(request).config.id;
    harness.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
    const double headers = secondsSince(start);
    bench::waitForOfflineBodies(harness, id);
    const double engine = secondsSince(start);
    state.SetIterationTime(engine);
    state.counters["mbsync_cold_s"] = mbsyncCold;
    state.counters["mbsync_warm_s"] = mbsyncWarm;
    state.counters["notmuch_new_s"] = notmuch;
    state.counters["engine_headers_s"] = headers;
    state.counters["engine_offline_copy_s"] = engine;
    state.counters["engine_over_mbsync_warm"] = engine / mbsyncWarm;
    state.counters["engine_over_mbsync_notmuch"] = engine / (mbsyncWarm + notmuch);
    std::size_t missing = 0;
    for (const FolderRecord& folder : harness.store->folders(id)) {
      if (folder.path == "INBOX")
        missing = harness.store->messagesMissingBody(folder.id, 1000000, 0).size();
    }
    state.counters["bodies_missing"] = static_cast<double>(missing);
    state.counters["peak_rss_mib"] = static_cast<double>(peakResidentKiB()) / 1024;
    if (withAuthenticationResults()) {
      const auto [alone, withTrust] = authenticationRecordMicroseconds(harness, id, count);
      state.counters["auth_record_alone_us"] = alone;
      state.counters["auth_record_trust_once_us"] = withTrust;
    }

    // Search through the engine over the copy just made: a common word, two common words and a
    // prefix, each 30 times after one unmeasured run (p50 and p95 over the 30).
    for (const auto& [name, text] : bench::offlineCopySearches) {
      SearchQuery query;
      query.text = text;
      query.limit = 50;
      harness.engine->search(query, SearchScope::localOnly);
      std::vector<double> latencies;
      for (int i = 0; i < 30; ++i) {
        const Clock::time_point begin = Clock::now();
        benchmark::DoNotOptimize(harness.engine->search(query, SearchScope::localOnly));
        latencies.push_back(secondsSince(begin) * 1000);
      }
      std::sort(latencies.begin(), latencies.end());
      state.counters[std::string("search_") + name + "_p50_ms"] = latencies[latencies.size() / 2];
      state.counters[std::string("search_") + name + "_p95_ms"] =
          latencies[(latencies.size() * 95) / 100];
    }
  }
}
BENCHMARK(BM_SyncOfflineCopyAgainstMbsync)
    ->Arg(20000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The floor under the offline copy: the same generated bodies parsed and stored by the engine's
// own store path (parse, bodyToStore, storeFetchedBodies: body, search row, attachments, side
// records) with no network at all. The headers are synced first (not timed); then the raw
// messages, made here, are parsed on four threads and stored in groups of about Arg(1) bytes,
// one transaction each, the parsing of the next groups overlapping the store as in the download.
// Counters: the pipelined wall time, the writer's own time (sum of storeFetchedBodies calls),
// and the parse time alone.
void BM_SyncOfflineStoreFloor(benchmark::State& state) {
  const int count = messageCount(static_cast<int>(state.range(0)));
  const int64_t groupBytes = state.range(1);
  testsupport::EngineServers servers(1);
  fillGeneratedInbox(servers, "u1", count, withAuthenticationResults());

  for (auto _ : state) {
    testsupport::EngineHarness harness(servers, headersOnly(),
                                       ConnectionTimeouts{10, 20, 1500, 20, 40}, false);
    const AccountID id = bench::addSyncedAccount(harness, servers, "u1");
    std::vector<MessageID> ids;
    for (const FolderRecord& folder : harness.store->folders(id)) {
      if (folder.path == "INBOX") ids = harness.store->messagesMissingBody(folder.id, 10000000, 0);
    }
    // The raw bytes of each stored message, by its UID (the import keeps the generated order).
    std::vector<StoredMessage> messages = harness.store->messages(ids);
    std::vector<std::vector<uint8_t>> raw;
    raw.reserve(messages.size());
    for (const StoredMessage& message : messages) {
      const std::string text =
          generatedMessage(static_cast<int>(message.fields.uid->rawValue()) - 1,
                           withAuthenticationResults());
      raw.emplace_back(text.begin(), text.end());
    }
    DefaultReadUnit& unit = testsupport::defaultReadUnit(*harness.engine);
    const DefaultReadUnit::AuthenticationTrust trust = unit.authenticationTrust(id);
    DefaultMIMEParser parser;
    auto toStore = [&](std::size_t i) {
      ParsedMessage parsed = parser.parse(raw[i], MIMELimits::standard());
      return unit.bodyToStore(messages[i], DefaultReadUnit::FetchedBody{std::move(parsed), raw[i]},
                              &trust);
    };
    // Groups of consecutive messages of about groupBytes raw bytes each.
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    for (std::size_t first = 0; first < raw.size();) {
      std::size_t end = first;
      int64_t bytes = 0;
      while (end < raw.size() && (end == first || bytes < groupBytes))
        bytes += static_cast<int64_t>(raw[end++].size());
      groups.emplace_back(first, end);
      first = end;
    }
    auto parseGroup = [&](std::pair<std::size_t, std::size_t> group) {
      std::vector<FetchedBodyToStore> bodies(group.second - group.first);
      std::vector<std::thread> threads;
      const std::size_t slice = (bodies.size() + 3) / 4;
      for (std::size_t from = 0; from < bodies.size(); from += slice) {
        threads.emplace_back([&, from] {
          for (std::size_t k = from; k < std::min(bodies.size(), from + slice); ++k)
            bodies[k] = toStore(group.first + k);
        });
      }
      for (std::thread& thread : threads) thread.join();
      return bodies;
    };

    // Parsing alone, every group.
    Clock::time_point start = Clock::now();
    for (const auto& group : groups) benchmark::DoNotOptimize(parseGroup(group).size());
    const double parseSeconds = secondsSince(start);

    // Parsing and storing as the download does: the next group parsed while one is stored.
    double writerSeconds = 0;
    start = Clock::now();
    std::vector<FetchedBodyToStore> ready = parseGroup(groups.front());
    for (std::size_t g = 0; g < groups.size(); ++g) {
      std::vector<FetchedBodyToStore> next;
      std::thread parsing([&] {
        if (g + 1 < groups.size()) next = parseGroup(groups[g + 1]);
      });
      const Clock::time_point storing = Clock::now();
      if (!harness.store->storeFetchedBodies(ready).empty())
        throw std::runtime_error("a message row is missing");
      writerSeconds += secondsSince(storing);
      parsing.join();
      ready = std::move(next);
    }
    const double total = secondsSince(start);
    state.SetIterationTime(total);
    state.counters["messages"] = static_cast<double>(raw.size());
    state.counters["groups"] = static_cast<double>(groups.size());
    state.counters["store_and_index_s"] = total;
    state.counters["writer_s"] = writerSeconds;
    state.counters["parse_alone_s"] = parseSeconds;
    std::size_t missing = 0;
    for (const FolderRecord& folder : harness.store->folders(id)) {
      if (folder.path == "INBOX")
        missing = harness.store->messagesMissingBody(folder.id, 1000000, 0).size();
    }
    state.counters["bodies_missing"] = static_cast<double>(missing);
  }
}
BENCHMARK(BM_SyncOfflineStoreFloor)
    ->Args({20000, 1 << 20})
    ->Args({20000, 4 << 20})
    ->Args({20000, 16 << 20})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// An engine whose account holds a complete offline copy of u1's INBOX ("everything" window,
// every body stored), for the incremental passes measured against mbsync. The poll is far away
// and the servers hide IDLE, so only the measured passes see the changes.
struct OfflineCopiedAccount {
  OfflineCopiedAccount(testsupport::EngineServers& servers, const EngineTuning& tuning)
      : harness(servers, tuning, ConnectionTimeouts{10, 20, 1500, 20, 40}, false) {
    harness.engine->start();
    AddAccountRequest request = servers.request("u1");
    request.syncWindow = SyncWindow::everything;
    id = harness.engine->addAccount(request).config.id;
    harness.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
    runtime = harness.engine->core().runtime(id);
    for (const FolderRecord& folder : harness.store->folders(id))
      if (folder.path == "INBOX") inbox = folder.id;
    waitForBodies(std::chrono::milliseconds(5));
  }

  static EngineTuning offlineTuning() {
    EngineTuning tuning;
    tuning.offlineBodies = true;
    tuning.offlineBodiesFill = 1.0;
    tuning.cachePolicy.maxTotalBytes = int64_t{64} << 30;
    tuning.pollInterval = 24 * 3600;
    return tuning;
  }

  bool bodiesComplete() {
    const bool downloading = harness.engine->core().isolated(
        [&](const ActorMutex::Held& held) { return bool(runtime->offlineTask(held)); });
    return !downloading && harness.store->messagesMissingBody(inbox, 1, 0).empty();
  }
  void waitForBodies(std::chrono::milliseconds poll) {
    while (!bodiesComplete()) std::this_thread::sleep_for(poll);
  }

  // One incremental pass: the seconds until the pass ended (summaries, flags and removals
  // stored) and until every new body was stored too.
  std::pair<double, double> timedPass() {
    const Clock::time_point start = Clock::now();
    harness.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
    const double pass = secondsSince(start);
    waitForBodies(std::chrono::milliseconds(1));
    return {pass, secondsSince(start)};
  }

  std::size_t stored() { return harness.store->localEntries(inbox, std::nullopt).size(); }

  testsupport::EngineHarness harness;
  AccountID id;
  std::shared_ptr<AccountRuntime> runtime;
  FolderID inbox;
};

// An incremental pass that brings 100 new messages, after a complete offline copy of N, against
// mbsync's incremental pull of the same INBOX. Two rounds of 100: mbsync reads the new mail first
// in one round and the engine in the other, so each meets Dovecot's cold index of the new
// messages once. The engine's time runs until every new body is stored (new-mail prefetch and
// offline download); the pass alone (summaries stored) is given beside it.
void BM_SyncIncrementalHundredNewAgainstMbsync(benchmark::State& state) {
  const int count = messageCount(static_cast<int>(state.range(0)));
  // Without IDLE and with a poll far away, only the measured passes see the new mail (with push,
  // the engine would take it while it is being delivered).
  testsupport::EngineServers servers(1, testsupport::DovecotHarness::hidingCapabilities({"IDLE"}));
  fillGeneratedInbox(servers, "u1", count);

  for (auto _ : state) {
    testsupport::TempFolder work;
    const std::filesystem::path authority = work.path() / "ca.pem";
    std::ofstream(authority) << servers.authorityPEM();
    mbsyncPull(servers, work.path(), authority, "mirror");
    OfflineCopiedAccount account(servers, OfflineCopiedAccount::offlineTuning());

    double engineTotal = 0;
    double enginePass = 0;
    double mbsyncTotal = 0;
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 100; ++i)
        servers.deliver("u1", generatedMessage(count + round * 100 + i));
      auto runEngine = [&] {
        const auto [pass, total] = account.timedPass();
        enginePass += pass;
        engineTotal += total;
      };
      if (round == 0) {
        mbsyncTotal += mbsyncPull(servers, work.path(), authority, "mirror");
        runEngine();
      } else {
        runEngine();
        mbsyncTotal += mbsyncPull(servers, work.path(), authority, "mirror");
      }
    }
    state.SetIterationTime(engineTotal / 2);
    state.counters["engine_with_bodies_s"] = engineTotal / 2;
    state.counters["engine_pass_s"] = enginePass / 2;
    state.counters["mbsync_s"] = mbsyncTotal / 2;
    state.counters["engine_over_mbsync"] = engineTotal / mbsyncTotal;
    state.counters["messages"] = static_cast<double>(account.stored());
  }
}
BENCHMARK(BM_SyncIncrementalHundredNewAgainstMbsync)
    ->Arg(20000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// A UID set of count UIDs from first, step apart ("3,43,83,...").
std::string spacedUIDs(int first, int step, int count) {
  std::string set;
  for (int i = 0; i < count; ++i)
    set += (i == 0 ? "" : ",") + std::to_string(first + i * step);
  return set;
}

// What the engine's sessions send during a pass: the commands, and the round trips (a command
// sent while none of the account's commands is awaiting its tagged answer). With
// BRISVANE_BENCH_TRACE=1 the lines of each measured pass are printed with their times. The
// observer shares what it counts, so the lines the sessions send when the harness goes are safe.
class CommandCount {
public:
  explicit CommandCount(testsupport::EngineTraceLog& trace) {
    trace.observer = [state = state_](ProtocolTraceDirection direction, const std::string& line) {
      state->seen(direction, line);
    };
  }
  void begin() {
    std::lock_guard lock(state_->mutex);
    state_->commands = state_->roundTrips = 0;
    state_->verbs.clear();
    state_->from = Clock::now();
  }
  std::pair<int, int> counts() {
    std::lock_guard lock(state_->mutex);
    return {state_->commands, state_->roundTrips};
  }
  std::string verbs() {
    std::lock_guard lock(state_->mutex);
    std::string list;
    for (const auto& [verb, count] : state_->verbs) list += verb + "=" + std::to_string(count) + " ";
    return list;
  }

private:
  struct State {
    void seen(ProtocolTraceDirection direction, const std::string& line) {
      std::lock_guard lock(mutex);
      if (!from) return;
      if (trace)
        std::fprintf(stderr, "%8.4f %s %.120s\n", secondsSince(*from),
                     direction == ProtocolTraceDirection::clientToServer ? "C" : "S",
                     line.c_str());
      const std::size_t space = line.find(' ');
      if (space == std::string::npos || line[0] == '*' || line[0] == '+') return;
      const std::string tag = line.substr(0, space);
      if (direction != ProtocolTraceDirection::clientToServer) {
        outstanding.erase(tag);
        return;
      }
      if (!outstanding.insert(tag).second) return;
      if (outstanding.size() == 1) ++roundTrips;
      ++commands;
      std::string verb = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
      if (verb == "UID") verb += "_" + line.substr(space + 5, line.find(' ', space + 5) - space - 5);
      ++verbs[verb];
    }

    std::mutex mutex;
    std::optional<Clock::time_point> from;
    const bool trace = std::getenv("BRISVANE_BENCH_TRACE") != nullptr;
    std::set<std::string> outstanding;
    std::map<std::string, int> verbs;
    int commands = 0;
    int roundTrips = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The update of a folder of N after another client changed it: 100 new messages, 500 flag
// changes and 200 expunges, brought by the engine's incremental pass (until every new body is
// stored, the pass alone beside it) and by mbsync's incremental pull of the same INBOX. Rounds
// of the same change, interleaved: mbsync goes first in the even rounds and the engine in the odd
// ones, so each meets Dovecot's cold new mail as often; the figures are the medians. mbsync's own
// time swings with the machine's load from round to round, so the ratio is also given as the
// median of each round's own ratio (the two runs of a round are seconds apart, under the same
// load). Counted beside them: the engine's commands and round trips in a pass (medians), the load
// average.
//
// mbsync starts with a new connection every time (TLS, sign-in), while the engine keeps its
// sessions between passes, as the app does: with Arg(1) 0 the engine's pass runs on them; with 1
// its sessions are logged out before each measured pass (not timed), so that its pass connects
// and signs in as mbsync's does, the like-for-like comparison. Beside the medians, each side's
// fastest and slowest round and the range of the rounds' own ratios; BRISVANE_BENCH_ROUNDS_SHOWN
// prints every round.
//
//   BRISVANE_BENCH_ROUNDS (default 10) sets the number of rounds.
void BM_SyncIncrementalMixAgainstMbsync(benchmark::State& state) {
  const int count = messageCount(static_cast<int>(state.range(0)));
  const bool coldSessions = state.range(1) == 1;
  const char* roundsSet = std::getenv("BRISVANE_BENCH_ROUNDS");
  const int rounds = roundsSet ? std::clamp(std::atoi(roundsSet), 1, 19) : 10;
  testsupport::EngineServers servers(1, testsupport::DovecotHarness::hidingCapabilities({"IDLE"}));
  fillGeneratedInbox(servers, "u1", count);

  for (auto _ : state) {
    testsupport::TempFolder work;
    const std::filesystem::path authority = work.path() / "ca.pem";
    std::ofstream(authority) << servers.authorityPEM();
    mbsyncPull(servers, work.path(), authority, "mirror");
    OfflineCopiedAccount account(servers, OfflineCopiedAccount::offlineTuning());
    CommandCount commands(*account.harness.trace);

    std::vector<double> engineTotal, enginePass, mbsync, commandCounts, roundTrips;
    std::string verbs;
    for (int round = 0; round < rounds; ++round) {
      // The other client's change: the expunged UIDs are odd, those whose flags change even,
      // and each round takes others (both sets stay below the first generated UID's count).
      for (int i = 0; i < 100; ++i)
        servers.deliver("u1", generatedMessage(count + round * 100 + i));
      servers.dovecot().doveadm({"flags", "add", "-u", "u1", round % 2 == 0 ? "\\Seen" : "\\Flagged",
                                 "mailbox", "INBOX", "uid", spacedUIDs(2 + 2 * round, 40, 500)});
      servers.dovecot().doveadm({"expunge", "-u", "u1", "mailbox", "INBOX", "uid",
                                 spacedUIDs(1 + 2 * round, 100, 200)});
      auto runEngine = [&] {
        if (coldSessions) account.harness.engine->core().dropSessions(account.runtime);
        commands.begin();
        bench::profileControl("enable");
        const auto [pass, total] = account.timedPass();
        bench::profileControl("disable");
        enginePass.push_back(pass);
        engineTotal.push_back(total);
        const auto [sent, trips] = commands.counts();
        commandCounts.push_back(sent);
        roundTrips.push_back(trips);
        verbs = commands.verbs();
      };
      if (round % 2 == 0) {
        mbsync.push_back(mbsyncPull(servers, work.path(), authority, "mirror"));
        runEngine();
      } else {
        runEngine();
        mbsync.push_back(mbsyncPull(servers, work.path(), authority, "mirror"));
      }
    }
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    const double engine = median(engineTotal);
    state.SetIterationTime(engine);
    state.SetLabel(verbs);
    state.counters["rounds"] = rounds;
    state.counters["engine_s"] = engine;
    state.counters["engine_pass_s"] = median(enginePass);
    state.counters["mbsync_s"] = median(mbsync);
    state.counters["engine_over_mbsync"] = engine / median(mbsync);
    std::vector<double> roundRatios;
    for (std::size_t i = 0; i < engineTotal.size() && i < mbsync.size(); ++i)
      roundRatios.push_back(engineTotal[i] / mbsync[i]);
    state.counters["engine_over_mbsync_by_round"] = median(roundRatios);
    state.counters["cold_sessions"] = coldSessions ? 1 : 0;
    state.counters["engine_min_s"] = *std::min_element(engineTotal.begin(), engineTotal.end());
    state.counters["engine_max_s"] = *std::max_element(engineTotal.begin(), engineTotal.end());
    state.counters["mbsync_min_s"] = *std::min_element(mbsync.begin(), mbsync.end());
    state.counters["mbsync_max_s"] = *std::max_element(mbsync.begin(), mbsync.end());
    state.counters["by_round_min"] = *std::min_element(roundRatios.begin(), roundRatios.end());
    state.counters["by_round_max"] = *std::max_element(roundRatios.begin(), roundRatios.end());
    if (std::getenv("BRISVANE_BENCH_ROUNDS_SHOWN")) {
      for (std::size_t i = 0; i < roundRatios.size(); ++i)
        std::fprintf(stderr, "round %zu: engine %.3f s (pass %.3f s), mbsync %.3f s, ratio %.2f\n",
                     i, engineTotal[i], enginePass[i], mbsync[i], roundRatios[i]);
    }
    state.counters["engine_commands"] = median(commandCounts);
    state.counters["engine_round_trips"] = median(roundTrips);
    state.counters["load_1min"] = load;
    state.counters["messages"] = static_cast<double>(account.stored());
    std::size_t onServer = 0;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::recursive_directory_iterator(work.path() / "mirror"))
      onServer += entry.is_regular_file() && (entry.path().parent_path().filename() == "cur" ||
                                             entry.path().parent_path().filename() == "new");
    state.counters["mbsync_messages"] = static_cast<double>(onServer);
  }
}
BENCHMARK(BM_SyncIncrementalMixAgainstMbsync)
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// A pass over 50 folders (two messages each) where nothing changed, with CONDSTORE offered
// (range 1) and hidden (range 0).
void BM_SyncNoChangePassOverFiftyFolders(benchmark::State& state) {
  const bool condstore = state.range(0) == 1;
  testsupport::EngineServers servers(
      1,
      condstore ? "" : testsupport::DovecotHarness::hidingCapabilities({"CONDSTORE", "QRESYNC"}));
  for (int f = 0; f < 50; ++f) {
    const std::string folder = "Folder" + std::to_string(f);
    servers.dovecot().doveadm({"mailbox", "create", "-u", "u1", folder});
    for (int m = 0; m < 2; ++m)
      servers.dovecot().deliver("u1", folder, generatedMessage(f * 2 + m));
  }
  testsupport::EngineHarness harness(servers, headersOnly(),
                                     ConnectionTimeouts{10, 20, 1500, 20, 40}, false);
  harness.engine->start();
  const AccountID id = harness.engine->addAccount(servers.request("u1")).config.id;
  harness.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  for (auto _ : state) harness.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  state.counters["condstore"] = condstore ? 1 : 0;
}
BENCHMARK(BM_SyncNoChangePassOverFiftyFolders)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zarodido
