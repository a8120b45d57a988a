// Sync requests and runs over the scripted server (fault injection): requests sharing or queueing
// runs (and the ones that must not join a run that would skip their work), the checks before a
// pass, the retries after network errors on the virtual clock, the failure table, and a run whose
// reader goes away.

#include "support/EngineErrors.h"
#include "support/EngineHarness.h"
#include "support/EngineSyncFakes.h"

#include <gtest/gtest.h>

#include <future>

namespace zarodido::engine_sync_runs_test {

using testsupport::countOf;
using testsupport::eventsSoFar;
using testsupport::Signal;
using testsupport::SyncFixture;
using testsupport::thrownBy;

// The runs are counted inside isolated because syncRuns demands the Held token.
std::size_t runCount(DefaultMailEngine& engine, const AccountID& id) {
  auto runtime = engine.core().runtime(id);
  return engine.core().isolated(
      [&](const ActorMutex::Held& held) { return runtime->syncRuns(held).size(); });
}

// Waits until the account has no run left (a hang guard of 60 s, not a deadline).
bool runsEnd(DefaultMailEngine& engine, const AccountID& id) {
  // The limit is on the real clock: the fixture's virtual clock stands still unless a test
  // advances it and would leave this loop without an end.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (runCount(engine, id) != 0) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<SyncPhase> phasesOf(const std::vector<SyncProgress>& values) {
  std::vector<SyncPhase> phases;
  for (const SyncProgress& value : values) phases.push_back(value.phase);
  return phases;
}

// Feeds each error straight to handleSyncFailure, with no run behind it, so what is observed comes
// from the failure handling alone. A fresh fixture per row keeps failure counts, pauses and
// scheduled tasks from leaking into the next row.
TEST(EngineSyncRuns, FailureTableSetsStatusPauseRetryAndEvent) {
  using S = AccountStatus;
  struct Case {
    const char* name;
    AccountStatus before;
    // Transport failures counted before this one; they pick the retry delay: 0 gives 10 s, 1 gives
    // 30 s, 2 gives 60 s, and 5 stays at the last entry.
    int64_t failuresBefore;
    MailError error;
    AccountStatus after;
    bool event;
    std::optional<double> inboxSyncIn;
    // Seconds from now until the pause ends: a requested 7200 is cut to 3600, and a rate limit
    // without a time gives 60.
    std::optional<double> pause;
  };
  const MailError network = MailError::network(NetworkFailureKind::connectionLost, "x");
  const MailError rejected = MailError::protocolViolation(ProtocolIssueKind::commandRejected, "x");
  // The first two network failures return to idle without an event; the third sets an error status
  // and reports it. An account awaiting sign-in keeps that status through a network failure, which
  // would otherwise hide the need to sign in.
  const std::vector<Case> cases = {
      {"firstNetwork", S::syncing(), 0, network, S::idle(), false, 10, std::nullopt},
      {"secondNetwork", S::syncing(), 1, network, S::idle(), false, 30, std::nullopt},
      {"thirdNetwork", S::syncing(), 2, network, S::error(network), true, 60, std::nullopt},
      {"networkWhileAwaitingSignIn", S::needsReauth(), 5, network, S::needsReauth(), true, 60,
       std::nullopt},
      {"signIn", S::syncing(), 0, MailError::auth(true, "x"), S::needsReauth(), true, std::nullopt,
       std::nullopt},
      {"authWithoutSignIn", S::syncing(), 0, MailError::auth(false, "x"),
       S::error(MailError::auth(false, "x")), true, std::nullopt, std::nullopt},
      {"rateLimitCapped", S::syncing(), 0, MailError::rateLimited(7200),
       S::error(MailError::rateLimited(7200)), true, std::nullopt, 3600},
      {"rateLimitDefault", S::syncing(), 0, MailError::rateLimited(),
       S::error(MailError::rateLimited()), true, std::nullopt, 60},
      {"cancelled", S::syncing(), 0, MailError::cancelled(), S::idle(), false, std::nullopt,
       std::nullopt},
      {"offline", S::syncing(), 0, MailError::offline(), S::offline(), true, std::nullopt,
       std::nullopt},
      {"other", S::syncing(), 0, rejected, S::error(rejected), true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SyncFixture fixture;
    const AccountID id = fixture.start();
    auto runtime = fixture.engine->core().runtime(id);
    fixture.engine->core().isolated([&](const ActorMutex::Held& held) {
      runtime->status(held) = c.before;
      runtime->transportFailures(held) = c.failuresBefore;
    });
    auto events = fixture.engine->events();
    // The virtual clock does not move during a row, so the pause can be measured exactly from this
    // moment.
    const Date now = fixture.clock->now();
    fixture.engine->core().sync().handleSyncFailure(runtime, c.error);

    EXPECT_EQ(testsupport::statusOf(*fixture.engine, id), c.after) << c.name;
    const auto seen = eventsSoFar(*events);
    EXPECT_EQ(countOf(seen, EngineEvent::Case::syncError), c.event ? 1u : 0u) << c.name;
    // The retry sits in the debounce slot, so a filled slot means that a sync is scheduled.
    const bool scheduled = fixture.engine->core().isolated(
        [&](const ActorMutex::Held& held) { return bool(runtime->debounceTask(held)); });
    EXPECT_EQ(scheduled, c.inboxSyncIn.has_value()) << c.name;
    if (c.inboxSyncIn) {
      EXPECT_TRUE(testsupport::awaitDeadlineIn(*fixture.clock, *c.inboxSyncIn)) << c.name;
    }
    const std::optional<Date> paused = fixture.engine->core().isolated(
        [&](const ActorMutex::Held& held) { return runtime->pausedUntil(held); });
    if (c.pause) {
      ASSERT_TRUE(paused) << c.name;
      EXPECT_DOUBLE_EQ(paused->timeIntervalSince(now), *c.pause) << c.name;
    } else {
      EXPECT_FALSE(paused) << c.name;
    }
  }
}

// An account that cannot sync ends its stream with the blocking error before the connecting phase,
// so no phase is seen. A disabled account is no failure: its stream just reports finished. An
// unknown one ends with notFound.
TEST(EngineSyncRuns, ChecksBeforeAPassNeverReachTheServer) {
  struct Case {
    const char* name;
    std::function<void(SyncFixture&, const AccountID&)> arrange;
    std::optional<MailError> error;
    std::vector<SyncPhase> phases;
    AccountStatus status;
  };
  const std::vector<Case> cases = {
      {"awaitingSignIn",
       [](SyncFixture& f, const AccountID& id) {
         auto runtime = f.engine->core().runtime(id);
         f.engine->core().isolated([&](const ActorMutex::Held& held) {
           runtime->status(held) = AccountStatus::needsReauth();
         });
       },
       MailError::auth(true, "re-authorization required"),
       {},
       AccountStatus::needsReauth()},
      {"offline",
       [](SyncFixture& f, const AccountID&) { f.reachability->set(false); },
       MailError::offline(),
       {},
       AccountStatus::offline()},
      {"paused",
       [](SyncFixture& f, const AccountID& id) {
         auto runtime = f.engine->core().runtime(id);
         // With the clock standing still, the whole 90 s remain when sync checks the pause, which
         // is why the expected error carries exactly 90.
         const Date until = f.clock->now().addingTimeInterval(90);
         f.engine->core().isolated(
             [&](const ActorMutex::Held& held) { runtime->pausedUntil(held) = until; });
       },
       MailError::rateLimited(90),
       {},
       AccountStatus::idle()},
  };
  for (const Case& c : cases) {
    SyncFixture fixture;
    const AccountID id = fixture.start();
    c.arrange(fixture, id);
    // Taken after start and arrange, so anything they logged is not counted against the pass.
    const std::size_t logged = fixture.imap->log().size();
    auto [values, error] = SyncFixture::drain(*fixture.engine->sync(id, SyncScope::allFolders()));
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(phasesOf(values), c.phases) << c.name;
    EXPECT_EQ(testsupport::statusOf(*fixture.engine, id), c.status) << c.name;
    EXPECT_EQ(fixture.imap->log().size(), logged) << c.name << ": the server was contacted";
  }

  SyncFixture disabled;
  AccountConfig config = disabled.storedAccount("dan");
  config.isEnabled = false;
  disabled.store->saveAccount(config);
  disabled.engine->start();
  auto [values, error] =
      SyncFixture::drain(*disabled.engine->sync(config.id, SyncScope::allFolders()));
  EXPECT_FALSE(error);
  EXPECT_EQ(phasesOf(values), std::vector<SyncPhase>{SyncPhase::finished});

  auto [none, unknown] =
      SyncFixture::drain(*disabled.engine->sync(AccountID("nobody"), SyncScope::allFolders()));
  EXPECT_EQ(unknown, MailError::storage(StorageFailureKind::notFound, "unknown account"));
}

// The retries happen inside one run: connecting shows once, listingFolders three times (two drops
// and the success), and the failures leave no syncError and no error status behind.
TEST(EngineSyncRuns, NetworkErrorsAreRetriedAfterTwoAndSixVirtualSeconds) {
  SyncFixture fixture;
  const AccountID id = fixture.start();
  std::atomic<int> lists{0};
  fixture.imap->setHook([&](const std::string& operation) {
    // The operation is tested first, so the counter grows for listFolders alone: calls 1 and 2
    // throw, call 3 goes through.
    if (operation == "listFolders" && ++lists <= 2)
      throw MailError::network(NetworkFailureKind::connectionLost, "dropped");
  });
  auto events = fixture.engine->events();
  auto stream = fixture.engine->sync(id, SyncScope::allFolders());
  // The run must be asleep before the clock moves. Advanced too early, the sleep would start from
  // the later time, with its deadline 2 s beyond it and nothing to wake it.
  ASSERT_TRUE(testsupport::awaitDeadlineIn(*fixture.clock, 2));
  fixture.clock->advance(2);
  ASSERT_TRUE(testsupport::awaitDeadlineIn(*fixture.clock, 6));
  fixture.clock->advance(6);
  auto [values, error] = SyncFixture::drain(*stream);
  EXPECT_FALSE(error);
  const std::vector<SyncPhase> phases = phasesOf(values);
  EXPECT_EQ(std::count(phases.begin(), phases.end(), SyncPhase::connecting), 1);
  EXPECT_EQ(std::count(phases.begin(), phases.end(), SyncPhase::listingFolders), 3);
  EXPECT_EQ(phases.back(), SyncPhase::finished);
  EXPECT_EQ(countOf(eventsSoFar(*events), EngineEvent::Case::syncError), 0u);
  EXPECT_EQ(testsupport::statusOf(*fixture.engine, id), AccountStatus::idle());
}

TEST(EngineSyncRuns, RequestsShareOrQueueAndNoneIsSkipped) {
  SyncFixture fixture;
  const AccountID id = fixture.start();
  const FolderID sent = fixture.folder(id, "Sent").id;
  Signal listing, proceed;
  // exchange yields true once, so the first listing is held and those of the queued runs pass
  // straight through.
  std::atomic<bool> held{true};
  fixture.imap->setHook([&](const std::string& operation) {
    if (operation != "listFolders" || !held.exchange(false)) return;
    listing.open();
    proceed.wait();
  });

  auto full = fixture.engine->sync(id, SyncScope::allFolders());
  // From here the full run is known to be active and still at its folder listing, which makes the
  // join-or-queue outcomes below certain.
  listing.wait();
  // The inbox has not been begun: an inbox request shares the run. The others queue their own.
  auto inbox = fixture.engine->sync(id, SyncScope::inboxOnly());
  EXPECT_EQ(runCount(*fixture.engine, id), 1u);
  auto folder = fixture.engine->sync(id, SyncScope::folder(sent));
  auto backfill = fixture.engine->sync(id, SyncScope::backfill(sent));
  auto window = fixture.engine->sync(id, SyncScope::window());
  // The full run, with the inbox request aboard, plus one run each for folder, backfill and
  // window.
  EXPECT_EQ(runCount(*fixture.engine, id), 4u);
  // Has to precede the draining, because the held run cannot finish its streams until it is
  // released.
  proceed.open();

  const auto fullEnd = SyncFixture::drain(*full);
  const auto inboxEnd = SyncFixture::drain(*inbox);
  EXPECT_FALSE(fullEnd.second);
  EXPECT_FALSE(inboxEnd.second);
  // The joined reader sees the rest of the same run.
  EXPECT_EQ(inboxEnd.first.back().phase, SyncPhase::finished);
  for (auto* stream : {&folder, &backfill, &window}) {
    auto [values, error] = SyncFixture::drain(**stream);
    EXPECT_FALSE(error);
    // Each executed a pass of its own, from its start.
    EXPECT_EQ(phasesOf(values).front(), SyncPhase::connecting);
    EXPECT_EQ(phasesOf(values).back(), SyncPhase::finished);
  }
  // One listing per run, 1 + 3; a fifth would mean that the inbox request had run on its own.
  EXPECT_EQ(fixture.imap->count("listFolders"), 4u);
  // The hook uses locals that are destroyed before the fixture, so no run may be left when the
  // test returns.
  EXPECT_TRUE(runsEnd(*fixture.engine, id));
}

// Cancelling the stream stands for the reader leaving: the run has to stop, return the account to
// idle and raise no syncError, like the cancelled row of the failure table.
TEST(EngineSyncRuns, ARunWhoseReaderLeavesEndsQuietly) {
  SyncFixture fixture;
  const AccountID id = fixture.start();
  Signal listing;
  fixture.imap->setHook([&](const std::string& operation) {
    if (operation != "listFolders") return;
    listing.open();
    // Nothing opens this signal, so a cancel that did not reach the run would show as runsEnd
    // giving up.
    Signal never;
    never.wait(); // until the run is cancelled
  });
  auto events = fixture.engine->events();
  auto stream = fixture.engine->sync(id, SyncScope::allFolders());
  listing.wait();
  EXPECT_EQ(testsupport::statusOf(*fixture.engine, id), AccountStatus::syncing());
  stream->cancel();
  // Status and events are read once the run is gone, since its cleanup may outlast cancel().
  ASSERT_TRUE(runsEnd(*fixture.engine, id));
  EXPECT_EQ(testsupport::statusOf(*fixture.engine, id), AccountStatus::idle());
  EXPECT_EQ(countOf(eventsSoFar(*events), EngineEvent::Case::syncError), 0u);
}

} // namespace zarodido::engine_sync_runs_test
