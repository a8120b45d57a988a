// The outbox worker on the virtual clock: the timer that wakes it for the earliest item that falls
// due later, draining with and without a time limit while the server hangs, the conditions under
// which no item is taken (offline, sign-in needed, rate-limit pause), and an account removed while
// its worker runs.

#include "support/EngineErrors.h"
#include "support/EngineOutboxFakes.h"

#include <gtest/gtest.h>

#include <future>

namespace zarodido::outbox_worker_test {

using testsupport::EventLog;
using testsupport::OutboxFixture;
using testsupport::Signal;

// A test queues work through the engine, then drains the worker or waits on a Signal opened by a
// server hook, and checks the fake servers' logs and the stored items. Deadlines can be compared
// exactly because they are measured on the virtual clock.
class OutboxWorker : public ::testing::Test {
protected:
  void SetUp() override {
    account = fixture.storedAccount("ann").id;
    fixture.start();
  }
  // The draft exists only in the returned value. A caller that wants to send it must save it to
  // the store first, since send() is given nothing but the ID.
  DraftRecord draftTo(const std::string& recipient) {
    DraftRecord draft = fixture.engine->compose(ComposeKind::new_(), account);
    draft.message.to = {MailAddress(recipient)};
    draft.message.subject = "To " + recipient;
    return draft;
  }
  /// How far from now the one wait on the clock ends (the outbox timer's, or a drain's), once
  /// that wait has begun.
  double waitEndsIn() {
    // The wait is begun by another thread. Without this block the deadline could be read, and
    // dereferenced, before there is one.
    fixture.clock->waitForWaiters(1);
    return fixture.clock->nextDeadline()->timeIntervalSince(fixture.clock->now());
  }
  // Reads the timer handle under the core's lock, which the Held token stands for. It tells
  // whether a timer is set, not when it fires.
  bool hasTimer() {
    auto runtime = fixture.engine->core().runtime(account);
    return fixture.engine->core().isolated(
        [&](const ActorMutex::Held& held) { return static_cast<bool>(runtime->outboxWake(held)); });
  }

  OutboxFixture fixture;
  AccountID account;
};

TEST_F(OutboxWorker, AHeldSendGoesOutWhenTheTimerFires) {
  const DraftRecord draft = draftTo("bob@example.test");
  fixture.store->saveDraft(draft);
  const OutboxItemID item = fixture.engine->send(draft.id, 10);
  fixture.drain(account);
  EXPECT_TRUE(fixture.smtp->delivered().empty());
  EXPECT_EQ(waitEndsIn(), 10.0);
  // The log has to exist before the clock moves, since the worker may report the result as soon as
  // the timer fires.
  EventLog events(*fixture.engine);
  fixture.clock->advance(10);
  ASSERT_TRUE(events.await<SendResult>([&](const SendResult& result) {
    return result.outboxItemID == item;
  }));
  EXPECT_EQ(fixture.smtp->delivered().size(), 1u);
  // The clock now stands 10 s after the call to send(), so the message carries the time it was
  // queued, not the time it went out.
  EXPECT_EQ(fixture.smtp->delivered().front().date, fixture.clock->now().addingTimeInterval(-10));
}

// A timeout is worth another try, so it leaves a retry time and a timer. A rejected command is
// final: the items stay listed as failed, and with nothing left to wait for there is no timer.
TEST_F(OutboxWorker, TheTimerAimsAtTheEarliestLaterItemAndNoneForFailedOnes) {
  const MessageID a = fixture.syncedMessage(account, "INBOX", "a@x.test");
  const MessageID b = fixture.syncedMessage(account, "INBOX", "b@x.test");
  fixture.imap->setHook([](const std::string& operation) {
    if (operation == "storeFlags") throw MailError::network(NetworkFailureKind::timeout, "slow");
  });
  fixture.engine->markRead({a, b}, true);
  fixture.drain(account);
  EXPECT_EQ(waitEndsIn(), 5.0); // both retry after 5 s: one timer
  // The new hook must be in place before time moves, so that the retry due at 5 s meets the
  // rejection and not another timeout.
  fixture.imap->setHook([](const std::string& operation) {
    if (operation == "storeFlags")
      throw MailError::protocolViolation(ProtocolIssueKind::commandRejected, "no");
  });
  fixture.advanceAndDrain(account, 5);
  fixture.drain(account);
  for (const OutboxItem& item : fixture.items(account)) EXPECT_EQ(item.state, OutboxState::failed);
  EXPECT_FALSE(hasTimer());
}

TEST_F(OutboxWorker, DrainWithALimitReturnsWhenTheTimeIsUpWhileTheServerHangs) {
  const MessageID message = fixture.syncedMessage(account, "INBOX", "hang@x.test");
  Signal entered, release;
  fixture.imap->setHook([&](const std::string& operation) {
    if (operation != "storeFlags") return;
    entered.open();
    release.wait();
  });
  fixture.engine->markRead({message}, true);
  // Makes sure the worker has taken the item and is stuck in the hook. Otherwise the limited drain
  // could start first and the inFlight check below would depend on timing.
  entered.wait();
  // The drain blocks until the clock moves, and this thread has to move it, so the drain needs a
  // thread of its own.
  auto limited = std::async(std::launch::async,
                            [&] { fixture.engine->core().outbox().drainOutbox(account, 15); });
  // The drain's time limit is the only wait on the clock: move time past it.
  EXPECT_EQ(waitEndsIn(), 15.0);
  fixture.clock->advance(15);
  limited.get(); // returns while the worker still hangs
  EXPECT_EQ(fixture.items(account).front().state, OutboxState::inFlight);

  // Without a limit, a cancelled caller returns at once.
  TaskHandle waiting = TaskHandle::spawnDetached(
      [&] { fixture.engine->core().outbox().drainOutbox(account, std::nullopt); });
  // The worker is still stuck in the hook, so a drain without a limit can end here only through
  // the cancellation.
  waiting.cancel();
  waiting.wait();
  // Must come before the last drain, which would otherwise wait for a worker that cannot finish.
  release.open();
  fixture.drain(account);
  EXPECT_TRUE(fixture.items(account).empty());
}

// One queued item meets the three conditions in turn, and each is lifted before the next is set,
// so every empty log has a single cause.
TEST_F(OutboxWorker, NothingIsTakenOfflineWhileSignInIsNeededOrWhilePaused) {
  const MessageID message = fixture.syncedMessage(account, "INBOX", "wait@x.test");
  fixture.reachability->online = false;
  fixture.engine->markRead({message}, true);
  fixture.drain(account);
  EXPECT_TRUE(fixture.imap->logged("storeFlags").empty());

  fixture.reachability->online = true;
  auto runtime = fixture.engine->core().runtime(account);
  fixture.engine->core().accounts().setStatus(runtime, AccountStatus::needsReauth());
  fixture.drain(account);
  EXPECT_TRUE(fixture.imap->logged("storeFlags").empty());
  fixture.engine->core().accounts().setStatus(runtime, AccountStatus::idle(), true);

  // The pause ends 600 s ahead on a clock this test does not move, so it cannot run out by itself.
  fixture.engine->core().isolated([&](const ActorMutex::Held& held) {
    runtime->pausedUntil(held) = fixture.clock->now().addingTimeInterval(600);
  });
  fixture.drain(account);
  EXPECT_TRUE(fixture.imap->logged("storeFlags").empty());
  fixture.engine->core().isolated(
      [&](const ActorMutex::Held& held) { runtime->pausedUntil(held).reset(); });
  fixture.drain(account);
  // The one command shows that the item stayed queued through all three refusals.
  EXPECT_EQ(fixture.imap->logged("storeFlags").size(), 1u);
}

TEST_F(OutboxWorker, ASendAtTheHeadRunsAloneAndTheFlagChangesFollow) {
  const MessageID a = fixture.syncedMessage(account, "INBOX", "a@x.test");
  const MessageID b = fixture.syncedMessage(account, "INBOX", "b@x.test");
  // Being offline keeps the worker from taking the send before the flag changes are queued behind
  // it.
  fixture.reachability->online = false;
  const DraftRecord draft = draftTo("bob@example.test");
  fixture.store->saveDraft(draft);
  fixture.engine->send(draft.id, 0);
  fixture.clock->advance(1);
  fixture.engine->markRead({a, b}, true);
  std::vector<std::string> order;
  // The hooks run on the worker's side, so the shared list needs a lock.
  std::mutex orderLock;
  fixture.smtp->setBeforeSend([&] {
    std::lock_guard lock(orderLock);
    order.push_back("send");
  });
  fixture.imap->setHook([&](const std::string& operation) {
    std::lock_guard lock(orderLock);
    if (operation == "storeFlags") order.push_back("flags");
  });
  fixture.reachability->online = true;
  fixture.drain(account);
  // Two messages were marked but "flags" appears once: both changes travel in one command, after
  // the send.
  EXPECT_EQ(order, (std::vector<std::string>{"send", "flags"}));
  EXPECT_TRUE(fixture.items(account).empty());
}

TEST_F(OutboxWorker, ARemovedAccountsWorkerTakesNothingMoreAndSetsNoTimer) {
  const MessageID a = fixture.syncedMessage(account, "INBOX", "a@x.test");
  const MessageID b = fixture.syncedMessage(account, "INBOX", "b@x.test");
  Signal entered, never;
  std::atomic<int> commands{0};
  fixture.imap->setHook([&](const std::string& operation) {
    if (operation != "storeFlags") return;
    ++commands;
    entered.open();
    never.wait(); // the server answers no more; only the account's shutdown ends the wait
  });
  fixture.engine->markRead({a}, true);
  fixture.clock->advance(1);
  // A second item behind the one that hangs. A worker that carried on after the removal would send
  // it too and bring the count to 2.
  fixture.engine->setStarred({b}, true);
  entered.wait();
  fixture.engine->removeAccount(account);
  EXPECT_EQ(commands, 1);
  EXPECT_EQ(fixture.clock->waiterCount(), 0u); // no timer was set
}

// A drain without a limit would block if it had a worker to wait for, so its return is part of the
// check. The account is disabled directly in its runtime, under the lock, and no outbox task may
// appear.
TEST_F(OutboxWorker, KicksForUnknownOrDisabledAccountsStartNothing) {
  fixture.engine->core().outbox().kickOutbox(AccountID("unknown"));
  fixture.engine->core().outbox().drainOutbox(AccountID("unknown"),
                                              std::nullopt); // returns at once
  auto runtime = fixture.engine->core().runtime(account);
  fixture.engine->core().isolated(
      [&](const ActorMutex::Held& held) { runtime->config(held).isEnabled = false; });
  fixture.engine->core().outbox().drainOutbox(account, std::nullopt);
  EXPECT_FALSE(fixture.engine->core().isolated(
      [&](const ActorMutex::Held& held) { return static_cast<bool>(runtime->outboxTask(held)); }));
}

} // namespace zarodido::outbox_worker_test
