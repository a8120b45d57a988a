/*
 * Tests sleeping, timers and deadlines, nearly all on a manual clock, so that an hour passes
 * without real waiting. The order matters throughout: the other thread must first have registered
 * its wait or its expiry, then the test advances the clock, and then it waits for the effect,
 * because moving the clock only makes things due and other threads act on it. What those threads
 * report goes through atomics or the locked event log.
 */
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/Channel.h"
#include "Support/Concurrency/Clock.h"
#include "Support/Concurrency/Deadline.h"
#include "Support/Concurrency/Sleeper.h"
#include "Support/Concurrency/TaskHandle.h"
#include "Support/Concurrency/TimerThread.h"
#include "core/Support/Concurrency/ConcurrencyTestSupport.h"

namespace zarodido {
namespace {

using conctest::EventLog;
using conctest::spinUntil;

TEST(ManualClock, SleeperWakesOnlyWhenTheClockReachesItsDeadline) {
  auto clock = std::make_shared<ManualClock>(Date(1000));
  ClockSleeper sleeper(clock);
  std::atomic<bool> woke{false};
  TaskHandle task = TaskHandle::spawnDetached([&] {
    sleeper.sleep(30);
    woke = true;
  });
  // If the clock moved before the sleeper had registered, sleep(30) would count from a later time
  // and the deadline would not be 1030.
  clock->waitForWaiters(1);
  EXPECT_EQ(clock->nextDeadline(), Date(1030));
  // The clock now shows 1029.5, half a second short; the next step reaches 1030 exactly, which
  // already counts as due.
  clock->advance(29.5);
  EXPECT_FALSE(task.isDone());  // still waiting: registered as a waiter until it wakes
  EXPECT_EQ(clock->waiterCount(), 1u);
  clock->advance(0.5);
  task.wait();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock->waiterCount(), 0u);
}

TEST(ManualClock, SleepWakesOnCancellationAndThrows) {
  auto clock = std::make_shared<ManualClock>();
  ClockSleeper sleeper(clock);
  TaskHandle task = TaskHandle::spawnDetached([&] { sleeper.sleep(3600); });
  clock->waitForWaiters(1);
  // The clock never moves in this test, so only the cancellation can end the sleep.
  task.cancel();
  EXPECT_THROW(task.result(), CancellationError);
  // A sleeper that leaves by exception must also take itself off the clock's list of waiters.
  EXPECT_EQ(clock->waiterCount(), 0u);
}

TEST(ManualClock, SleepOfZeroReturnsAtOnceButStillChecksCancellation) {
  ClockSleeper sleeper(std::make_shared<ManualClock>());
  // Nobody advances this clock, so a zero or negative sleep that waited at all would hang the
  // test.
  sleeper.sleep(0);
  sleeper.sleep(-5);
  std::stop_source source;
  source.request_stop();
  StopTokenScope scope(source.get_token());
  EXPECT_THROW(sleeper.sleep(0), CancellationError);
}

TEST(SystemClock, ShortRealSleepEndsAndCancellationCutsALongOneShort) {
  const Date before = systemClock()->now();
  systemSleeper()->sleep(0.02);
  // The bound lies 5 ms under the requested 20 ms to leave room for the precision of real clocks.
  EXPECT_GE(systemClock()->now().timeIntervalSince(before), 0.015);

  TaskHandle task = TaskHandle::spawnDetached([] { systemSleeper()->sleep(3600); });
  task.cancel();
  EXPECT_THROW(task.result(), CancellationError);
}

TEST(AdvancingSleeper, RecordsRequestsAndMovesTheClock) {
  auto clock = std::make_shared<ManualClock>(Date(0));
  AdvancingSleeper sleeper(clock);
  // These sleeps do not wait for another thread: each moves the clock itself, to 5 + 0 + 2.5 =
  // 7.5. The zero request is recorded as well.
  sleeper.sleep(5);
  sleeper.sleep(0);
  sleeper.sleep(2.5);
  EXPECT_EQ(sleeper.requests(), (std::vector<double>{5, 0, 2.5}));
  EXPECT_EQ(clock->now(), Date(7.5));
}

TEST(TimerThread, RunsActionsInOrderOfTimeWhenTheClockReachesThem) {
  auto clock = std::make_shared<ManualClock>(Date(0));
  TimerThread timers(clock);
  EventLog log;
  // The actions are scheduled out of order on purpose. They run by date, and those with equal
  // dates run in the order in which they were scheduled.
  timers.schedule(Date(20), [&] { log.add("20"); });
  timers.schedule(Date(10), [&] { log.add("10 first"); });
  timers.schedule(Date(10), [&] { log.add("10 second"); });
  const auto cancelled = timers.schedule(Date(15), [&] { log.add("15 cancelled"); });
  timers.schedule(Date(30), [&] { log.add("30"); });
  EXPECT_TRUE(timers.cancel(cancelled));
  // The first cancel removed the entry, so a second one finds nothing and says so.
  EXPECT_FALSE(timers.cancel(cancelled));

  // One step makes both actions at 10 and the one at 20 due together. They run on the timer's
  // thread, hence the wait for three log entries.
  clock->advance(20);
  ASSERT_TRUE(spinUntil([&] { return log.size() == 3; }));
  EXPECT_EQ(timers.pendingCount(), 1u);
  EXPECT_EQ(log.events(), (std::vector<std::string>{"10 first", "10 second", "20"}));

  clock->advance(10);
  ASSERT_TRUE(spinUntil([&] { return log.size() == 4; }));
  EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST(TimerThread, CancellingTheEarliestActionMovesTheThreadsWaitToTheNextOne) {
  auto clock = std::make_shared<ManualClock>(Date(0));
  TimerThread timers(clock);
  // One at a time: once the thread waits for 120 it has taken every wake-up of the schedules.
  timers.schedule(Date(600), [] {});
  ASSERT_TRUE(spinUntil([&] { return clock->nextDeadline() == Date(600); }));
  // The new action is earlier than the one being waited for, so the thread has to shorten its wait
  // from 600 to 120.
  const auto first = timers.schedule(Date(120), [] {});
  ASSERT_TRUE(spinUntil([&] { return clock->nextDeadline() == Date(120); }));
  EXPECT_TRUE(timers.cancel(first));
  // Nothing is due at 120 any more: the clock shows the wait for 600 as the next deadline.
  EXPECT_TRUE(spinUntil([&] { return clock->nextDeadline() == Date(600); }))
      << "the timer thread still waits for "
      << clock->nextDeadline().value_or(Date(0)).timeIntervalSinceReferenceDate;
}

TEST(TimerThread, ActionDueAlreadyRunsAndAThrowingActionDoesNotStopTheThread) {
  auto clock = std::make_shared<ManualClock>(Date(100));
  TimerThread timers(clock);
  EventLog log;
  // The date 50 already lies before the clock's 100, so this action is due at once and comes
  // first. The log entry of the next one shows that the thread survived the exception.
  timers.schedule(Date(50), [] { throw std::runtime_error("ignored"); });
  timers.scheduleAfter(0, [&] { log.add("now"); });
  ASSERT_TRUE(spinUntil([&] { return log.size() == 1; }));
}

TEST(TimerThread, CancelAndWaitWaitsForTheRunningAction) {
  auto clock = std::make_shared<ManualClock>(Date(0));
  TimerThread timers(clock);
  std::atomic<bool> started{false};
  std::atomic<bool> mayFinish{false};
  std::atomic<bool> finished{false};
  const auto id = timers.schedule(Date(1), [&] {
    started = true;
    while (!mayFinish) std::this_thread::yield();
    finished = true;
  });
  clock->advance(1);
  ASSERT_TRUE(spinUntil([&] { return started.load(); }));
  EXPECT_FALSE(timers.cancel(id));  // running: too late to remove
  std::atomic<bool> aboutToWait{false};
  TaskHandle releaser = TaskHandle::spawnDetached([&] {
    while (!aboutToWait) std::this_thread::yield();
    // These yields make it likely, not certain, that cancelAndWait is already waiting. The checks
    // below hold in either order.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    mayFinish = true;
  });
  aboutToWait = true;
  // False means that the action was not removed, as it had already started; the call still returns
  // only after it has finished.
  EXPECT_FALSE(timers.cancelAndWait(id));
  EXPECT_TRUE(finished);  // whenever the releaser ran, the action had returned
  releaser.wait();
}

// withDeadline on a manual clock: `run` starts the call on its own task and lets the test advance
// the clock once the expiry is scheduled.
class DeadlineTest : public ::testing::Test {
 protected:
  // The clock has to be declared before the timers, which are built from it; members are destroyed
  // in reverse order, so the timers go first.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Date(0));
  TimerThread timers{clock};
};

TEST_F(DeadlineTest, ExpiryTearsDownTheBlockedBodyAndItsFailureBecomesATimeOut) {
  auto connection = Channel<int>::make();  // stands in for a socket the body is blocked on
  std::atomic<int> expiries{0};
  TaskHandle call = TaskHandle::spawnDetached([&] {
    withDeadline(timers, 30, [&] {
      expiries.fetch_add(1);
      // Ending the channel with an error is what wakes the body. Its "connection closed" failure
      // must then surface as DeadlineExceeded.
      connection->finish(std::make_exception_ptr(std::runtime_error("connection closed")));
    }, [&] { connection->next(); });
  });
  // One pending action means that the expiry is scheduled, at 0 + 30. Advancing earlier would move
  // it to a later date.
  ASSERT_TRUE(spinUntil([&] { return timers.pendingCount() == 1; }));
  clock->advance(29);
  EXPECT_FALSE(call.isDone());
  clock->advance(1);
  call.wait();
  try {
    call.result();
    FAIL() << "expected a time-out";
  } catch (const DeadlineExceeded& error) {
    EXPECT_EQ(error.seconds(), 30);
  }
  EXPECT_EQ(expiries.load(), 1);
}

TEST_F(DeadlineTest, ExpiryAlsoWakesACancellableWaitInTheBody) {
  std::atomic<bool> callerStillCancelled{true};
  TaskHandle call = TaskHandle::spawnDetached([&] {
    try {
      // With no expiry action given, the deadline itself has to cancel the wait in the body.
      withDeadline(timers, 5, nullptr, [] {
        Channel<int> never;
        never.next();
      });
    } catch (const DeadlineExceeded&) {
      callerStillCancelled = isCancelled();  // the deadline's token is gone again
      throw;
    }
  });
  ASSERT_TRUE(spinUntil([&] { return timers.pendingCount() == 1; }));
  clock->advance(5);
  EXPECT_THROW(call.result(), DeadlineExceeded);
  EXPECT_FALSE(callerStillCancelled);
}

TEST_F(DeadlineTest, BodyThatFinishesInTimeReturnsItsValueAndTheExpiryNeverRuns) {
  std::atomic<int> expiries{0};
  // The call runs on the test's own thread and returns the body's value; on its way out it takes
  // the expiry off the timers.
  const int value = withDeadline(timers, 10, [&] { expiries.fetch_add(1); }, [] { return 42; });
  EXPECT_EQ(value, 42);
  EXPECT_EQ(timers.pendingCount(), 0u);
  // Moves well past the deadline of 10, so an expiry left behind would have come due.
  clock->advance(60);
  EXPECT_EQ(timers.pendingCount(), 0u);
  EXPECT_EQ(expiries.load(), 0);
  // The clock stands still at 60 while this deadline is 70, so the body's exception must come
  // through unchanged.
  EXPECT_THROW(withDeadline(timers, 10, nullptr, []() -> int { throw std::runtime_error("own"); }),
               std::runtime_error);  // a failure in time stays the body's own
}

TEST_F(DeadlineTest, CallersCancellationPassesThroughAsCancellation) {
  std::atomic<bool> entered{false};
  TaskHandle call = TaskHandle::spawnDetached([&] {
    withDeadline(timers, 10, nullptr, [&] {
      entered = true;
      Channel<int> never;
      never.next();
    });
  });
  ASSERT_TRUE(spinUntil([&] { return entered.load(); }));
  // The deadline never comes due here, so the cancellation must not be reported as a time-out.
  call.cancel();
  EXPECT_THROW(call.result(), CancellationError);
  EXPECT_EQ(timers.pendingCount(), 0u);
}

}  // namespace
}  // namespace zarodido
