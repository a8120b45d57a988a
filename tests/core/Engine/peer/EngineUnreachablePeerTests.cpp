// An account whose server cannot be reached, against a real Dovecot that is stopped and started
// again on the same ports: a message starred while the server is down and a refresh end in the
// account's error status and a syncError event once the bounded retries are used up, and the
// first pass after the server is back clears it and applies the star.
//
// The engine follows the server by IDLE, or (a server that hides it) by polling on its virtual
// clock; the test moves that clock on to each wait the engine starts, so no real wait is needed
// for retries that take minutes.

#include "support/EngineSyncPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

namespace zarodido::engine_unreachable_peer {

using testsupport::accountQuery;
using testsupport::EngineHarness;
using testsupport::EngineServers;
using testsupport::plainMessage;
using testsupport::storedAccount;
using testsupport::syncAll;

EngineTuning quietTuning() {
  EngineTuning tuning;
  tuning.offlineBodies = false;
  tuning.prefetchBodyCount = 0;
  // The test's clock runs through the outage much faster than the engine's work; the star must
  // outlast it however many outbox back-offs pass meanwhile.
  tuning.maxOperationAttempts = 1'000'000;
  return tuning;
}

bool isNetworkError(const AccountStatus& status) {
  return status.kind() == AccountStatus::Case::error &&
         status.as<AccountStatus::Error>()->error.errorCase() == MailError::Case::network;
}

/// Reads a run's progress to its end; the error it ended with, if any.
std::optional<MailError> endOf(Channel<SyncProgress>& progress) {
  try {
    while (progress.next()) {
    }
  } catch (const MailError& error) {
    return error;
  }
  return std::nullopt;
}

/// Moves the engine's virtual clock to each wait it starts (the retries within a run, the
/// automatic syncs after failed runs, reconnects and outbox back-offs) until done holds. False
/// after 60 s without it (a hang guard, not a deadline the work must beat). The poll's wait of
/// pollInterval is always pending beside them: the clock moves at most 120 s at a time, so that a
/// loop still at work when the clock moves is not carried past its own next wait to the poll.
/// With farWaits, a wait further than that (a transport back-off of minutes, when it and the
/// poll are all that is pending) is reached 120 s at a time once the waits have stayed the same
/// over 25 turns: for a phase that asserts no time, which would otherwise wait for ever.
template <class Done> bool runClockUntil(ManualClock& clock, Done done, bool farWaits = false) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::optional<Date> seenNext;
  std::size_t seenWaiters = 0;
  int unchanged = 0;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    const std::optional<Date> next = clock.nextDeadline();
    const std::size_t waiters = clock.waiterCount();
    unchanged = next && seenNext && *next == *seenNext && waiters == seenWaiters ? unchanged + 1 : 0;
    seenNext = next;
    seenWaiters = waiters;
    if (next && *next > clock.now()) {
      if (next->timeIntervalSince(clock.now()) <= 120) {
        clock.set(*next);
      } else if (farWaits && unchanged >= 25) {
        clock.advance(120);
        unchanged = 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

/// Waits until more threads wait on the clock than `before` (a loop that saw the server go now
/// waits to try again). False after 60 s (a hang guard, not a deadline the work must beat).
bool awaitMoreWaiters(const ManualClock& clock, std::size_t before) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (clock.waiterCount() <= before) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

/// Reads the account lists published so far; true when one of them shows the account as accept
/// wants it. latest keeps the last status seen, for failure messages.
template <class Accept>
bool published(Channel<std::vector<AccountSummary>>& stream, AccountStatus& latest, Accept accept) {
  bool seen = false;
  while (auto list = stream.tryNext()) {
    if (list->size() != 1) continue;
    latest = list->front().status;
    seen = seen || accept(list->front());
  }
  return seen;
}

/// The outbox as text, for failure messages.
std::string pending(EngineHarness& harness) {
  std::ostringstream out;
  out << "now " << harness.clock->now().timeIntervalSinceReferenceDate << "; outbox:";
  for (const OutboxItem& item : harness.engine->outbox(std::nullopt))
    out << " [" << toString(item.state) << ", attempts " << item.attemptCount << ", due "
        << item.notBefore.timeIntervalSinceReferenceDate << ", "
        << (item.lastError ? item.lastError->errorDescription() : "no error") << "]";
  return out.str();
}

/// The account over one server, whose push the engine follows by IDLE or by polling.
void showsTheErrorAndClearsIt(const std::string& serverConfig) {
  EngineServers servers(1, serverConfig);
  EngineHarness harness(servers, quietTuning(), ConnectionTimeouts{10, 20, 1500, 20, 40},
                        true, true);
  const AccountID id = storedAccount(harness, "u1");
  servers.deliver("u1", plainMessage("Keep this", "keep@unreachable.test"));
  harness.engine->start();
  ASSERT_EQ(syncAll(harness, id), std::nullopt);
  const MessageListPage page = harness.engine->messages(accountQuery(id, 10));
  ASSERT_EQ(page.rows.size(), 1u);
  const MessageID message = page.rows.front().id;

  auto accounts = harness.engine->accounts();
  auto events = harness.engine->events();
  servers.dovecot().takeDown();

  // The user stars the message and asks for new mail: the refresh fails with the network error
  // once its bounded attempts are spent, and leaves the account no longer syncing.
  harness.engine->setStarred({message}, true);
  auto refresh = harness.engine->sync(id);
  auto ended = std::async(std::launch::async, [&] { return endOf(*refresh); });
  ASSERT_TRUE(runClockUntil(*harness.clock, [&] {
    return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }, true)) << "the refresh against a stopped server never ended";
  const std::optional<MailError> refreshed = ended.get();
  ASSERT_TRUE(refreshed.has_value()) << "the refresh against a stopped server ended as a success";
  EXPECT_EQ(refreshed->errorCase(), MailError::Case::network) << refreshed->errorDescription();

  // The automatic retries that follow fail too, until the account shows the network error and
  // the app hears of it.
  AccountStatus latest = AccountStatus::idle();
  bool shown = false;
  std::optional<EngineEvent> reported;
  ASSERT_TRUE(runClockUntil(*harness.clock, [&] {
    while (auto event = events->tryNext()) {
      if (event->kind() == EngineEvent::Case::syncError && !reported) reported = event;
    }
    shown = published(*accounts, latest, [](const AccountSummary& summary) {
              return isNetworkError(summary.status);
            }) || shown;
    return reported && shown;
  }, true)) << "status " << latest << (reported ? "" : ", no syncError");
  const auto* syncError = reported->as<EngineEvent::SyncError>();
  EXPECT_EQ(syncError->accountID, id);
  EXPECT_EQ(syncError->error.errorCase(), MailError::Case::network);

  // The server comes back: the next automatic sync clears the error and applies the star.
  servers.dovecot().restart();
  ASSERT_TRUE(runClockUntil(*harness.clock, [&] {
    return published(*accounts, latest, [](const AccountSummary& summary) {
      return summary.status.kind() == AccountStatus::Case::idle &&
             summary.pendingOperationCount == 0;
    });
  }, true)) << "the account stayed at " << latest << " after the server came back, " << pending(harness);
  const std::string flags = servers.dovecot().doveadm(
      {"-f", "flow", "fetch", "-u", "u1", "flags", "mailbox", "INBOX", "all"});
  EXPECT_NE(flags.find("\\Flagged"), std::string::npos) << flags;
}

TEST(EngineUnreachablePeerTest, ShowsTheErrorAfterTheRetriesAndClearsItWhenTheServerIsBack) {
  const struct {
    const char* push;
    std::string serverConfig;
  } cases[] = {
      {"idle", ""},
      {"polling", testsupport::DovecotHarness::hidingCapabilities({"IDLE"})},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.push);
    ASSERT_NO_FATAL_FAILURE(showsTheErrorAndClearsIt(one.serverConfig));
  }
}

// Nobody asks for anything while the server is down: the push connection's own attempts to come
// back are what the account shows the error from, once its first three waits (5, 15 and 60 s)
// have passed. A star made then waits for the server; the first attempt after the server's
// return sends it (its own retry is set far later) and clears the error.
TEST(EngineUnreachablePeerTest, ThePushConnectionsAttemptsShowTheErrorAndItsReturnSendsTheStar) {
  EngineServers servers(1);
  EngineTuning tuning = quietTuning();
  tuning.outboxRetryDelays = {600};
  EngineHarness harness(servers, tuning, ConnectionTimeouts{10, 20, 1500, 20, 40}, true, true);
  const AccountID id = storedAccount(harness, "u1");
  servers.deliver("u1", plainMessage("Keep this", "keep@push-gone.test"));
  harness.engine->start();
  ASSERT_EQ(syncAll(harness, id), std::nullopt);
  const MessageID message = harness.engine->messages(accountQuery(id, 10)).rows.at(0).id;
  ASSERT_TRUE(harness.trace->waitFor("IDLE")) << "the push connection never idled";
  // The IDLE cycle's catch-up sync ends before the server goes: cut short, its retries would move
  // the clock between the push connection's steps and stretch their waits.
  ASSERT_TRUE(testsupport::accountSettles(*harness.engine, id));

  auto accounts = harness.engine->accounts();
  auto events = harness.engine->events();
  const Date down = harness.clock->now();
  const std::size_t waiting = harness.clock->waiterCount();
  servers.dovecot().takeDown();
  // The clock moves once the push connection has seen the server go and waits to try again.
  ASSERT_TRUE(awaitMoreWaiters(*harness.clock, waiting));
  AccountStatus latest = AccountStatus::idle();
  std::optional<Date> shownAt;
  bool reported = false;
  ASSERT_TRUE(runClockUntil(*harness.clock, [&] {
    while (auto event = events->tryNext())
      reported = reported || event->kind() == EngineEvent::Case::syncError;
    if (!shownAt && published(*accounts, latest, [](const AccountSummary& summary) {
          return isNetworkError(summary.status);
        }))
      shownAt = harness.clock->now();
    return shownAt && reported;
  })) << "status " << latest << (reported ? "" : ", no syncError");
  EXPECT_LE(shownAt->timeIntervalSince(down), 80.0);

  harness.engine->setStarred({message}, true);
  ASSERT_TRUE(runClockUntil(*harness.clock, [&] {
    const auto items = harness.engine->outbox(id);
    return items.size() == 1 && items.front().lastError.has_value();
  })) << pending(harness);

  // The engine's clock moves no more than 5 s from the return.
  servers.dovecot().restart();
  const Date limit = harness.clock->now().addingTimeInterval(5);
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool cleared = false;
  while (!cleared && std::chrono::steady_clock::now() < guard) {
    cleared = published(*accounts, latest, [](const AccountSummary& summary) {
      return summary.status.kind() == AccountStatus::Case::idle && summary.pendingOperationCount == 0;
    }) || cleared;
    if (auto next = harness.clock->nextDeadline(); next && *next > harness.clock->now() && *next <= limit)
      harness.clock->set(*next);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(cleared) << "within 5 s of the engine's clock after the return: " << latest << ", "
                       << pending(harness);
  const std::string flags = servers.dovecot().doveadm(
      {"-f", "flow", "fetch", "-u", "u1", "flags", "mailbox", "INBOX", "all"});
  EXPECT_NE(flags.find("\\Flagged"), std::string::npos) << flags;
}

} // namespace zarodido::engine_unreachable_peer
