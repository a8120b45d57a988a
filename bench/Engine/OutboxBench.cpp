// The operation outbox and sending against a local Dovecot and the SMTP test server, on the real
// clock: marking 5,000 messages read and moving 1,000 (the commands the worker sent, the time the
// local action took, the time from the action until the outbox is empty and, of that, the time
// the commands waited for the server's answers), the latency of a send from the call to its `sent`
// result with the Sent copy filed (p50, p95), and the time to settle a send left `committing` by
// a crash, with its copy in Sent (found) and without (shown as "may have been sent" after the
// configured looks at the Sent folder).
//
//   engine_bench --benchmark_filter=Outbox [Google Benchmark flags]

#include "BenchMain.h"
#include "support/EngineHarness.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

namespace zarodido {
namespace {

using Clock = std::chrono::steady_clock;

testsupport::EngineServers& outboxServers() {
  static testsupport::EngineServers servers(4);
  return servers;
}

double outboxPercentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(
      values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())));
  return values[index];
}

/// Runs the account's outbox until no item is left queued or in flight.
void drainAll(DefaultMailEngine& engine, MailStore& store, const AccountID& account) {
  for (int round = 0; round < 1000; ++round) {
    engine.core().outbox().drainOutbox(account, std::nullopt);
    const std::vector<OutboxItem> items = store.items(account);
    const bool busy = std::any_of(items.begin(), items.end(), [](const OutboxItem& item) {
      return item.state == OutboxState::queued || item.state == OutboxState::inFlight;
    });
    if (!busy) return;
  }
}

/// Every message row of the account, page by page.
std::vector<MessageID> accountRows(testsupport::EngineHarness& harness, const AccountID& account) {
  std::vector<MessageID> ids;
  MessageQuery query = testsupport::accountQuery(account, 500);
  for (;;) {
    const MessageListPage page = harness.engine->messages(query);
    for (const MessageListRow& row : page.rows) ids.push_back(row.id);
    if (!page.nextCursor || page.rows.empty()) return ids;
    query.cursor = page.nextCursor;
  }
}

// 5,000 messages marked read (they start unread), then 1,000 of them moved to another folder.
void BM_OutboxMarkReadAndMove(benchmark::State& state) {
  constexpr int count = 5000;
  constexpr int moved = 1000;
  std::vector<std::string> messages;
  for (int i = 0; i < count; ++i)
    messages.push_back(testsupport::plainMessage("Bulk " + std::to_string(i),
                                                 "bulk-" + std::to_string(i) + "@example.test"));
  // The servers keep mail as sdbox: the messages are written as a maildir beside it and
  // imported in one step (much faster than one delivery each).
  outboxServers().dovecot().fillInbox("u1", messages);
  outboxServers().dovecot().doveadm(
      {"import", "-u", "u1", "maildir:~/Maildir", "", "mailbox", "INBOX"});
  testsupport::EngineHarness harness(outboxServers(), testsupport::noBackgroundBodies(),
                                     ConnectionTimeouts{10, 20, 1500, 20, 40}, false);
  // The time the STORE and MOVE commands wait for the server's tagged answer, summed.
  std::mutex mutex;
  std::optional<Clock::time_point> commandSent;
  double serverSeconds = 0;
  harness.trace->observer = [&](ProtocolTraceDirection direction, const std::string& line) {
    std::lock_guard lock(mutex);
    if (direction == ProtocolTraceDirection::clientToServer) {
      if (line.find(" UID STORE ") != std::string::npos ||
          line.find(" UID MOVE ") != std::string::npos)
        commandSent = Clock::now();
    } else if (commandSent && line.rfind("* ", 0) != 0 && line.find(" OK") != std::string::npos) {
      serverSeconds += std::chrono::duration<double>(Clock::now() - *commandSent).count();
      commandSent.reset();
    }
  };
  auto takeServerSeconds = [&] {
    std::lock_guard lock(mutex);
    return std::exchange(serverSeconds, 0.0);
  };
  harness.engine->start();
  const AccountID account = harness.engine->addAccount(outboxServers().request("u1")).config.id;
  harness.engine->core().sync().syncAndWait(account, SyncScope::allFolders());
  const std::vector<MessageID> ids = accountRows(harness, account);
  const FolderSummary target = harness.engine->createFolder(account, "Bulk", std::nullopt);
  // The filled messages arrive seen: make them unread first (not measured).
  harness.engine->markRead(ids, false);
  drainAll(*harness.engine, *harness.store, account);

  for (auto _ : state) {
    takeServerSeconds();
    const std::size_t storesBefore = harness.trace->count("UID STORE");
    const std::size_t linesBefore = harness.trace->count("");
    const Clock::time_point began = Clock::now();
    harness.engine->markRead(ids, true);
    const double readLocalSeconds = std::chrono::duration<double>(Clock::now() - began).count();
    drainAll(*harness.engine, *harness.store, account);
    const double readSeconds = std::chrono::duration<double>(Clock::now() - began).count();
    const std::size_t stores = harness.trace->count("UID STORE") - storesBefore;
    const std::size_t readLines = harness.trace->count("") - linesBefore;
    const double readServerSeconds = takeServerSeconds();

    const std::size_t movesBefore = harness.trace->count("UID MOVE");
    const std::size_t linesBeforeMove = harness.trace->count("");
    const std::vector<MessageID> toMove(ids.begin(),
                                        ids.begin() + std::min<std::size_t>(moved, ids.size()));
    const Clock::time_point moveBegan = Clock::now();
    harness.engine->move(toMove, target.id);
    const double moveLocalSeconds = std::chrono::duration<double>(Clock::now() - moveBegan).count();
    drainAll(*harness.engine, *harness.store, account);
    const double moveSeconds = std::chrono::duration<double>(Clock::now() - moveBegan).count();

    const double moveServerSeconds = takeServerSeconds();
    state.SetIterationTime(readSeconds + moveSeconds);
    state.counters["read_server_wait_ms"] = readServerSeconds * 1000;
    state.counters["move_server_wait_ms"] = moveServerSeconds * 1000;
    state.counters["messages_read"] = static_cast<double>(ids.size());
    state.counters["read_local_ms"] = readLocalSeconds * 1000;
    state.counters["read_drain_ms"] = readSeconds * 1000;
    state.counters["read_uid_store_cmds"] = static_cast<double>(stores);
    state.counters["read_lines_sent"] = static_cast<double>(readLines);
    state.counters["messages_moved"] = static_cast<double>(toMove.size());
    state.counters["move_local_ms"] = moveLocalSeconds * 1000;
    state.counters["move_drain_ms"] = moveSeconds * 1000;
    state.counters["move_uid_move_cmds"] =
        static_cast<double>(harness.trace->count("UID MOVE") - movesBefore);
    state.counters["move_lines_sent"] =
        static_cast<double>(harness.trace->count("") - linesBeforeMove);
  }
}
BENCHMARK(BM_OutboxMarkReadAndMove)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

bool isSent(const EngineEvent& event) {
  const auto* result = event.as<SendResult>();
  return result && result->outcome.kind() == SendResult::Outcome::Case::sent;
}

// From send(draft, no undo window) to the `sent` result, which comes after the Sent copy is filed.
void BM_OutboxSendToDelivered(benchmark::State& state) {
  testsupport::EngineHarness harness(outboxServers(), testsupport::noBackgroundBodies(),
                                     ConnectionTimeouts{10, 20, 1500, 20, 40}, false);
  harness.engine->start();
  const AccountID account = harness.engine->addAccount(outboxServers().request("u2")).config.id;
  harness.engine->core().sync().syncAndWait(account, SyncScope::allFolders());
  auto events = harness.engine->events();
  std::vector<double> latencies;
  for (auto _ : state) {
    DraftRecord draft = harness.engine->compose(ComposeKind::new_(), account);
    draft.message.to = {MailAddress("friend@example.test")};
    draft.message.subject = "Bench send";
    draft.message.textBody = "A short message.";
    harness.store->saveDraft(draft);
    const Clock::time_point began = Clock::now();
    harness.engine->send(draft.id, 0);
    testsupport::nextMatching(*events, isSent);
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
    drainAll(*harness.engine, *harness.store, account); // the draft's own upload, if any
  }
  state.counters["p50_ms"] = outboxPercentile(latencies, 0.50) * 1000;
  state.counters["p95_ms"] = outboxPercentile(latencies, 0.95) * 1000;
}
BENCHMARK(BM_OutboxSendToDelivered)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// A send left `committing` by a crash, settled at the next start: Arg 1 with its copy in Sent
// (found at the first look), Arg 0 without (every look of the default tuning, then "may have
// been sent").
void BM_OutboxSettleUncertainSend(benchmark::State& state) {
  const bool filed = state.range(0) == 1;
  testsupport::EngineHarness harness(outboxServers(), testsupport::noBackgroundBodies(),
                                     ConnectionTimeouts{10, 20, 1500, 20, 40}, false);
  harness.engine->start();
  const AccountID account = harness.engine->addAccount(outboxServers().request("u3")).config.id;
  harness.engine->core().sync().syncAndWait(account, SyncScope::allFolders());
  int n = 0;
  for (auto _ : state) {
    harness.engine->stop();
    const std::string messageID =
        "uncertain-" + std::to_string(filed) + "-" + std::to_string(n++) + "@example.test";
    OutgoingMessage message;
    message.messageID = InternetMessageID(messageID);
    message.from = MailAddress("u3@example.test");
    message.to = {MailAddress("friend@example.test")};
    message.subject = "Uncertain";
    message.textBody = "Did it go?";
    const Date now = Date::now();
    const OutboxItemID item =
        harness.store
            ->enqueue(account, OutboxOperation::send(OutboxSend{message, std::nullopt, true}), now,
                      now)
            ->id;
    harness.store->markInFlight(item);
    harness.store->recordProgress(
        item, MailError::network(NetworkFailureKind::outcomeUnknown, "smtp-committing"),
        SendPhase::committing);
    if (filed)
      outboxServers().deliver("u3", testsupport::plainMessage("Uncertain", messageID), "Sent");
    const Clock::time_point began = Clock::now();
    harness.engine->start();
    drainAll(*harness.engine, *harness.store, account);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
    // The undecided ones are left to the user: clear them for the next round.
    for (const OutboxItem& left : harness.store->items(account)) harness.store->cancel(left.id);
  }
}
BENCHMARK(BM_OutboxSettleUncertainSend)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zarodido
