// The store's share of a first sync: 20,000 new summaries in chunks of 200, as the engine hands
// over what one summary request brought, into an empty store. The summaries are those of the
// engine benchmarks' generated mailbox (bench/Engine/GeneratedMail.h): four senders, a Cc on
// every third, every fifth a reply to the message before it, one subject per seven messages,
// every tenth with a PDF attachment. Only the store's calls are timed; the counter
// us_per_summary is the time per summary.
//
// Arguments: count, side records (1: every message carries the DMARC mark's side record), order
// (0: the oldest chunk first; 1: the newest first, each chunk's rows by UID, as a first sync
// hands them over), and the way of a first sync (0: storeSummaries of each chunk; n: the rows of
// n chunks at a time with storeSummariesSearchLater, then their search rows with
// writeAwaitingSearchRows, 5,000 to a transaction; both timed). Beside the time per summary, the
// storing thread's processor time per summary (the figure a busy machine disturbs least), for
// the rows and the search rows apart.
// "--keep-summaries PATH" (see StorageBench.cpp) keeps the store of the last run at PATH.

#include "StorageBenchSupport.h"
#include "Contracts/BulkWriting.h"
#include "Storage/MessageIndex.h"
#include "Storage/SQLiteMailStore.h"
#include "Storage/Threading.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <time.h>

namespace zarodido {
namespace bench {

std::filesystem::path summaryStoreKeepPath;

} // namespace bench

namespace {

using SummaryClock = std::chrono::steady_clock;

// The calling thread's processor time: the store's work without what other programs on a busy
// machine take from it.
double threadCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

constexpr std::size_t summaryChunk = 200;

// Summary n as the engine makes it from generated message n's headers and structure.
SummaryToStore generatedSummary(int n, const FolderID& inbox, bool sideRecord) {
  static const std::array<MailAddress, 4> senders = {
      MailAddress(std::string("Ann Lee"), "ann@example.test"),
      MailAddress(std::string("Bob Stone"), "bob@lists.example.test"),
      MailAddress(std::string("Notifications"), "no-reply@service.example.test"),
      MailAddress(std::string("Carla Diaz"), "carla@example.org")};
  SummaryToStore summary;
  MessageIndexFields& fields = summary.fields;
  fields.accountID = AccountID("bench");
  fields.folderID = inbox;
  fields.uid = IMAPUID(static_cast<uint32_t>(n + 1));
  fields.subject = (n % 5 == 0 ? "Re: " : "") + std::string("Weekly report ") +
                   std::to_string(n / 7);
  fields.threading.normalizedSubject = Threading::normalizeSubject(fields.subject);
  fields.threading.messageID = InternetMessageID("gen-" + std::to_string(n) + "@example.test");
  if (n % 5 == 0 && n > 0)
    fields.threading.inReplyTo = {
        InternetMessageID("gen-" + std::to_string(n - 1) + "@example.test")};
  fields.from = {senders[static_cast<std::size_t>(n % 4)]};
  fields.to = {MailAddress(std::string("Me"), "me@example.test")};
  if (n % 3 == 0)
    fields.cc = {MailAddress(std::string("Team"), "team@example.test")};
  // 2024-03-05 10:00:00 UTC plus the generated minutes and seconds.
  fields.date = Date::fromUnixSeconds(1709632800.0 + ((n / 60) % 60) * 60.0 + n % 60);
  fields.internalDate = Date::fromUnixSeconds(1709640000.0 + n);
  fields.size = 2000 + (n * 37) % 200 * 90;
  fields.modSeq = ModSeq(1);
  if (n % 10 == 0) {
    AttachmentInfo pdf;
    pdf.partID = PartID("3");
    pdf.filename = "r.pdf";
    pdf.mimeType = "application/pdf";
    pdf.size = 15;
    summary.attachments.push_back(pdf);
    fields.hasAttachments = true;
  }
  if (sideRecord)
    summary.sideRecords.push_back(MessageSideRecord{"auth:", {0x01}});
  if (std::getenv("BRISVANE_BENCH_FORMS"))
    summary.storedForms = MessageIndex::storedForms(summary.fields);
  return summary;
}

void BM_StoreSummaryChunks(benchmark::State& state) {
  const char* countSet = std::getenv("BRISVANE_BENCH_MESSAGES");
  const int count = countSet ? std::atoi(countSet) : static_cast<int>(state.range(0));
  const bool sideRecords = state.range(1) != 0;
  const bool newestFirst = state.range(2) != 0;
  const auto together = static_cast<std::size_t>(state.range(3));
  int run = 0;
  for (auto _ : state) {
    const std::filesystem::path path =
        bench::storageBenchScratch() / ("summaries-" + std::to_string(run++) + ".sqlite");
    SQLiteMailStore store(StoreLocation::file(path));
    AccountConfig config = bench::benchAccountConfig();
    config.email = "me@example.test";
    store.saveAccount(config);
    store.reconcileFolders(AccountID("bench"),
                           {FolderUpsert{"INBOX", std::string("/"), FolderRole::inbox, {}}});
    const FolderID inbox = store.folders(AccountID("bench")).at(0).id;
    std::vector<std::vector<SummaryToStore>> chunks;
    for (int start = 0; start < count; start += static_cast<int>(summaryChunk)) {
      std::vector<SummaryToStore>& chunk = chunks.emplace_back();
      for (int n = start; n < std::min(count, start + static_cast<int>(summaryChunk)); ++n)
        chunk.push_back(generatedSummary(n, inbox, sideRecords));
    }
    if (newestFirst)
      std::reverse(chunks.begin(), chunks.end());
    // Chunks stored together, as a first sync stores what waits when the store is free.
    std::vector<std::vector<SummaryToStore>> calls;
    for (std::size_t at = 0; at < chunks.size(); at += std::max<std::size_t>(1, together)) {
      std::vector<SummaryToStore>& call = calls.emplace_back();
      for (std::size_t k = at; k < std::min(chunks.size(), at + std::max<std::size_t>(1, together));
           ++k)
        call.insert(call.end(), chunks[k].begin(), chunks[k].end());
    }
    double seconds = 0;
    double cpuSeconds = 0;
    for (const std::vector<SummaryToStore>& call : calls) {
      const SummaryClock::time_point start = SummaryClock::now();
      const double cpuStart = threadCPUSeconds();
      benchmark::DoNotOptimize(together == 0 ? store.storeSummaries(call)
                                             : store.storeSummariesSearchLater(call));
      cpuSeconds += threadCPUSeconds() - cpuStart;
      seconds += std::chrono::duration<double>(SummaryClock::now() - start).count();
    }
    double searchSeconds = 0;
    double searchCPUSeconds = 0;
    if (together != 0) {
      const SummaryClock::time_point start = SummaryClock::now();
      const double cpuStart = threadCPUSeconds();
      while (store.writeAwaitingSearchRows(5000)) {
      }
      searchCPUSeconds = threadCPUSeconds() - cpuStart;
      searchSeconds = std::chrono::duration<double>(SummaryClock::now() - start).count();
    }
    state.SetIterationTime(seconds + searchSeconds);
    state.counters["us_per_summary"] = (seconds + searchSeconds) * 1e6 / count;
    state.counters["cpu_us_per_summary"] = (cpuSeconds + searchCPUSeconds) * 1e6 / count;
    state.counters["rows_cpu_us_per_summary"] = cpuSeconds * 1e6 / count;
    state.counters["search_rows_cpu_us_per_summary"] = searchCPUSeconds * 1e6 / count;
    store.close();
    if (!bench::summaryStoreKeepPath.empty()) {
      std::filesystem::copy_file(path, bench::summaryStoreKeepPath,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(path.string() + suffix);
  }
}
BENCHMARK(BM_StoreSummaryChunks)
    ->Args({20000, 0, 0, 0})
    ->Args({20000, 1, 0, 0})
    ->Args({20000, 1, 1, 0})
    ->Args({20000, 1, 1, 1})
    ->Args({20000, 1, 1, 4})
    ->Args({20000, 1, 1, 12})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zarodido
