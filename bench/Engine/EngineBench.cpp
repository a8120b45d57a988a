// The mail engine's costs: IDLE notice to new-mail event against a local Dovecot (p50, p95),
// threads and resident memory per idle account at 1, 10 and 50 accounts, the app-model
// adapter's throughput over 10k list rows, opening a message with a 4 MiB HTML body, and how
// many account lists 1,000 status changes publish while a list is being built.
//
//   engine_bench [Google Benchmark flags]
//
// The peer benchmarks start their own Dovecot and SMTP server on 127.0.0.1.

#include "BenchMain.h"
#include "Engine/EngineStoreAdapter.h"
#include "support/EngineFakes.h"
#include "support/EngineHarness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

namespace zarodido {
namespace {

using Clock = std::chrono::steady_clock;

// Created on first use and shared until the process ends, so a run whose filter selects only
// benchmarks without a peer never creates the servers.
testsupport::EngineServers& benchServers() {
  static testsupport::EngineServers servers(56);
  return servers;
}

// Takes a copy because it sorts, and needs at least one value. The index is fraction times count,
// rounded down and held to the last element: of 40 samples, p50 is the 21st smallest and p95 the
// 39th.
double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(
      values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())));
  return values[index];
}

// /proc/self/status fields: the process's threads and resident memory in KiB.
std::pair<int64_t, int64_t> threadsAndResidentKiB() {
  // The keys are compared with their colon, as the first word of each line. A field that is not
  // found leaves its value at 0.
  std::ifstream status("/proc/self/status");
  int64_t threads = 0, resident = 0;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "Threads:") fields >> threads;
    if (key == "VmRSS:") fields >> resident;
  }
  return {threads, resident};
}

AccountID addSynced(testsupport::EngineHarness& harness, const std::string& user) {
  // Subscribing before the account is added means that its change events cannot pass unseen,
  // however fast the sync runs.
  auto events = harness.engine->events();
  const AccountID id = harness.engine->addAccount(benchServers().request(user)).config.id;
  // Skips events of other accounts, and those of this one until its summary carries a sync time,
  // so the caller gets an account whose first sync is done.
  testsupport::nextMatching(*events, [&](const EngineEvent& event) {
    const auto* changed = event.as<EngineEvent::AccountChanged>();
    return changed && changed->summary.config.id == id && changed->summary.lastSyncedAt.has_value();
  });
  return id;
}

// From the IDLE notice (the first EXISTS line after the delivery) to the new-mail event, with
// the debounce set to 0: the engine's own path. The app's debounce (1 s) comes on top.
void BM_IdleNoticeToNewMail(benchmark::State& state) {
  EngineTuning tuning;
  tuning.idleDebounce = 0;
  testsupport::EngineHarness harness(benchServers(), tuning,
                                     ConnectionTimeouts{10, 20, 1500, 20, 40}, false);
  std::mutex mutex;
  std::optional<Clock::time_point> notice;
  // The observer and the loop below share `notice`, so both take the mutex before touching it.
  harness.trace->observer = [&](ProtocolTraceDirection direction, const std::string& line) {
    if (direction == ProtocolTraceDirection::serverToClient &&
        line.find("EXISTS") != std::string::npos) {
      std::lock_guard lock(mutex);
      // Keeps the first notice only; a later EXISTS line for the same delivery would move the
      // start forward and make the latency look shorter.
      if (!notice)
        notice = Clock::now();
    }
  };
  harness.engine->start();
  // u55 lies outside the u1 to u50 that BM_IdleAccounts adds, so the mail delivered here does not
  // fill those mailboxes.
  addSynced(harness, "u55");
  // The first delivery must find the connection in IDLE, or the server would have no one to
  // notify.
  harness.trace->waitFor("IDLE");
  auto events = harness.engine->events();
  std::vector<double> latencies;
  int n = 0;
  for (auto _ : state) {
    {
      // Cleared before the delivery, not after it, so the next EXISTS line is the one that starts
      // the clock.
      std::lock_guard lock(mutex);
      notice.reset();
    }
    // A number of its own gives every delivery a distinct subject and message ID.
    const std::string number = std::to_string(n++);
    benchServers().deliver("u55", testsupport::plainMessage("Bench " + number,
                                                            "bench-" + number + "@example.test"));
    testsupport::nextMatching(*events, [](const EngineEvent& event) {
      return event.kind() == EngineEvent::Case::newMail;
    });
    // Read before the lock is taken, so waiting for the mutex does not count as latency.
    const Clock::time_point arrived = Clock::now();
    std::lock_guard lock(mutex);
    // A round in which no EXISTS line was seen enters the samples as 0. The manual time covers
    // notice to event only, leaving out the delivery itself.
    const double seconds = notice ? std::chrono::duration<double>(arrived - *notice).count() : 0;
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["p50_ms"] = percentile(latencies, 0.50) * 1000;
  state.counters["p95_ms"] = percentile(latencies, 0.95) * 1000;
}
BENCHMARK(BM_IdleNoticeToNewMail)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// Threads and resident memory that each idle account adds (its IDLE connection, push task and
// pooled session).
void BM_IdleAccounts(benchmark::State& state) {
  const int accounts = static_cast<int>(state.range(0));
  for (auto _ : state) {
    testsupport::EngineHarness harness(benchServers());
    harness.engine->start();
    // The baseline is read once the engine runs, so its own threads and memory are not charged to
    // the accounts.
    const auto [threadsBefore, residentBefore] = threadsAndResidentKiB();
    for (int i = 1; i <= accounts; ++i) addSynced(harness, "u" + std::to_string(i));
    // Holds the second reading back until the trace has shown IDLE for as many times as there are
    // accounts; earlier, some would still be busy syncing.
    harness.trace->waitFor("IDLE", static_cast<std::size_t>(accounts));
    const auto [threadsAfter, residentAfter] = threadsAndResidentKiB();
    // The growth shared out evenly: 30 more threads with 10 accounts count as 3 each, while
    // threads_total below includes the baseline.
    state.counters["threads_per_account"] =
        static_cast<double>(threadsAfter - threadsBefore) / accounts;
    state.counters["rss_kib_per_account"] =
        static_cast<double>(residentAfter - residentBefore) / accounts;
    state.counters["threads_total"] = static_cast<double>(threadsAfter);
  }
}
BENCHMARK(BM_IdleAccounts)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

std::vector<MessageListRow> listRows(int count) {
  std::vector<MessageListRow> rows;
  const Date now = Date::now();
  for (int i = 0; i < count; ++i) {
    MessageListRow row;
    row.id = MessageID(i + 1);
    // Integer division puts three consecutive rows in one thread: rows 0 to 2 in thread 1, rows 3
    // to 5 in thread 2, in keeping with the message count of 3 below.
    row.threadID = ThreadID(i / 3 + 1);
    row.accountID = AccountID("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // The name carries an invisible left-to-right mark, so the adapter also meets a character
    // beyond ASCII; 50 different senders repeat.
    row.from =
        MailAddress(std::string("Sender \u200E" + std::to_string(i % 50)), "sender@example.test");
    row.subject = "Quarterly report " + std::to_string(i);
    row.snippet = "The numbers for this quarter look good, see the attached files.";
    // Seven minutes apart, newest first, so 10,000 rows reach back about 48 days.
    row.date = now.addingTimeInterval(-60.0 * i * 7);
    row.flags = MessageFlags(i % 3 == 0 ? MessageFlags::System::seen : MessageFlags::System(), {});
    row.threadMessageCount = 3;
    rows.push_back(std::move(row));
  }
  return rows;
}

void BM_AdapterRows(benchmark::State& state) {
  const std::vector<MessageListRow> rows = listRows(static_cast<int>(state.range(0)));
  const EngineStoreAdapter adapter("en_US", TimeZone::current());
  FolderSummary inbox;
  inbox.role = FolderRole::inbox;
  // Taken once, so every pass converts the rows against the same moment.
  const Date now = Date::now();
  for (auto _ : state) {
    for (const MessageListRow& row : rows)
      benchmark::DoNotOptimize(adapter.email(row, inbox, std::nullopt, std::nullopt, {}, {}, now));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}
BENCHMARK(BM_AdapterRows)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Adds whole blocks until `bytes` is reached, so the result is a little longer. The counter gives
// each block its own link and one-pixel image address, so no two are alike.
std::string largeHTML(std::size_t bytes) {
  std::string html = "<html><head><style>p{color:#333}</style></head><body>";
  int i = 0;
  while (html.size() < bytes) {
    html +=
        "<div class=\"row\"><p>Paragraph " + std::to_string(i) +
        " with <a href=\"https://example.test/item/" + std::to_string(i) +
        "\">a link</a>, <b>bold</b> text and an image <img src=\"https://tracker.example.test/p" +
        std::to_string(i) + ".gif\" width=\"1\" height=\"1\"></p></div>\n";
    ++i;
  }
  return html + "</body></html>";
}

void BM_MessageWithLargeHTML(benchmark::State& state) {
  testsupport::EngineFixture fixture;
  const AccountConfig account = fixture.storedAccount("ann");
  fixture.startWithoutPush();
  MessageIndexFields fields;
  fields.accountID = account.id;
  fields.folderID = fixture.store->folders(account.id).at(0).id;
  fields.uid = IMAPUID(1);
  fields.subject = "Newsletter";
  fields.from = {MailAddress("news@example.test")};
  fields.date = Date::now();
  // The store assigns the ID, so the row has to be written before the body that refers to it.
  const MessageID id = fixture.store->upsertMessages({fields}).at(0).id;
  StoredBody body;
  body.messageID = id;
  body.html = largeHTML(static_cast<std::size_t>(state.range(0)));
  body.fetchedAt = Date::now();
  fixture.store->saveBody(body);
  // The body was saved above and the policy asks for cached content only, so the loop measures
  // opening a stored message without a fetch.
  for (auto _ : state)
    benchmark::DoNotOptimize(fixture.engine->message(id, BodyFetchPolicy::cachedOnly));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MessageWithLargeHTML)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

// 1,000 status changes issued while one account list is being built.
void BM_StatusChangesDuringAPublication(benchmark::State& state) {
  for (auto _ : state) {
    testsupport::EngineFixture fixture;
    fixture.storedAccount("ann");
    const AccountID bob = fixture.storedAccount("bob").id;
    fixture.startWithoutPush();
    auto runtime = fixture.engine->core().runtime(bob);
    // The helper runs the changes and returns the number of lists published around them, which is
    // the figure of interest here rather than the time.
    const uint64_t lists = testsupport::listsPublishedAround(fixture, [&] {
      // Alternating between syncing and idle makes each call differ from the one before, so none
      // of the 1,000 repeats the status just set.
      for (int i = 0; i < 1000; ++i)
        fixture.engine->core().accounts().setStatus(runtime, i % 2 == 0 ? AccountStatus::syncing()
                                                                        : AccountStatus::idle());
    });
    state.counters["lists_published"] = static_cast<double>(lists);
  }
}
BENCHMARK(BM_StatusChangesDuringAPublication)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zarodido

// An unknown argument ends the program with status 1 before any benchmark, and so any server, has
// started.
int main(int argc, char** argv) { return zarodido::bench::runBenchmarks(argc, argv); }
