#include "Support/Concurrency/AsyncGate.h"

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/TaskHandle.h"
#include "core/Support/Concurrency/ConcurrencyTestSupport.h"

namespace zarodido {
namespace {

using conctest::EventLog;
using conctest::spinUntil;

// Starts a task that takes the gate, logs its name, and releases at once.
TaskHandle gateVisitor(AsyncGate& gate, EventLog& log, std::string name) {
  return TaskHandle::spawnDetached([&gate, &log, name] {
    try {
      gate.acquire();
    } catch (const CancellationError&) {
      log.add(name + " cancelled");
      return;
    }
    log.add(name);
    gate.release();
  });
}

TEST(AsyncGate, FreeGateIsTakenAtOnceAndASecondCallerWaitsForTheRelease) {
  AsyncGate gate;
  gate.acquire();
  EXPECT_TRUE(gate.isBusy());
  EventLog log;
  TaskHandle second = gateVisitor(gate, log, "second");
  ASSERT_TRUE(spinUntil([&] { return gate.waiterCount() == 1; }));
  EXPECT_EQ(log.size(), 0u);
  gate.release();
  second.wait();
  EXPECT_EQ(log.events(), std::vector<std::string>{"second"});
  EXPECT_FALSE(gate.isBusy());
}

TEST(AsyncGate, ReleasesHandTheGateToWaitersOldestFirst) {
  AsyncGate gate;
  gate.acquire();
  EventLog log;
  std::vector<TaskHandle> tasks;
  for (const char* name : {"A", "B", "C", "D"}) {
    const std::size_t queued = tasks.size() + 1;
    tasks.push_back(gateVisitor(gate, log, name));
    ASSERT_TRUE(spinUntil([&] { return gate.waiterCount() == queued; }));
  }
  gate.release();
  for (auto& task : tasks) task.wait();
  EXPECT_EQ(log.events(), (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_FALSE(gate.isBusy());
  gate.acquire();  // free again: returns at once
  EXPECT_TRUE(gate.isBusy());
  gate.release();
}

TEST(AsyncGate, ReleaseHandsOverSoANewcomerQueuesBehindTheWaiter) {
  for (int round = 0; round < 20; ++round) {
    AsyncGate gate;
    gate.acquire();
    EventLog log;
    TaskHandle waiter = gateVisitor(gate, log, "waiter");
    ASSERT_TRUE(spinUntil([&] { return gate.waiterCount() == 1; }));
    gate.release();
    gate.acquire();  // the newcomer: must not overtake the waiter that was handed the gate
    log.add("newcomer");
    gate.release();
    waiter.wait();
    ASSERT_EQ(log.events(), (std::vector<std::string>{"waiter", "newcomer"})) << "round " << round;
  }
}

TEST(AsyncGate, CancelledBeforeAcquireFailsAndLeavesAFreeGateFree) {
  AsyncGate gate;
  std::stop_source source;
  source.request_stop();
  StopTokenScope scope(source.get_token());
  EXPECT_THROW(gate.acquire(), CancellationError);
  EXPECT_FALSE(gate.isBusy());
  EXPECT_EQ(gate.waiterCount(), 0u);
}

TEST(AsyncGate, CancelledWaiterLeavesTheQueueAndTheNextWaiterGetsTheGate) {
  AsyncGate gate;
  gate.acquire();  // "A" holds it
  EventLog log;
  TaskHandle b = gateVisitor(gate, log, "B");
  ASSERT_TRUE(spinUntil([&] { return gate.waiterCount() == 1; }));
  TaskHandle c = gateVisitor(gate, log, "C");
  ASSERT_TRUE(spinUntil([&] { return gate.waiterCount() == 2; }));

  b.cancel();
  b.wait();
  EXPECT_EQ(log.events(), std::vector<std::string>{"B cancelled"});
  EXPECT_EQ(gate.waiterCount(), 1u);

  gate.release();
  c.wait();
  EXPECT_EQ(log.events(), (std::vector<std::string>{"B cancelled", "C"}));
  EXPECT_FALSE(gate.isBusy());
}

TEST(AsyncGate, WaiterCancelledAfterBeingHandedTheGateStillHoldsIt) {
  AsyncGate gate;
  gate.acquire();
  std::atomic<bool> acquired{false};
  TaskHandle waiter = TaskHandle::spawnDetached([&] {
    gate.acquire();
    acquired = true;
  });
  ASSERT_TRUE(spinUntil([&] { return gate.waiterCount() == 1; }));
  gate.release();   // hands the gate to the waiter
  waiter.cancel();  // too late: the hand-over already happened
  waiter.wait();
  EXPECT_EQ(waiter.error(), nullptr);
  EXPECT_TRUE(acquired);
  EXPECT_TRUE(gate.isBusy());  // the waiter holds it and must release it
  gate.release();
  EXPECT_FALSE(gate.isBusy());
}

TEST(AsyncGate, AcquireUninterruptiblyFromACancelledTaskWaitsItsTurnAndHoldsTheGate) {
  AsyncGate gate;
  gate.acquire();
  EventLog log;
  TaskHandle closer = TaskHandle::spawnDetached([&] {
    gate.acquireUninterruptibly();
    log.add(isCancelled() ? "holds, task still cancelled" : "holds");
    gate.release();
  });
  closer.cancel();
  ASSERT_TRUE(spinUntil([&] { return gate.waiterCount() == 1; }));
  EXPECT_EQ(log.size(), 0u);
  gate.release();
  closer.wait();
  EXPECT_EQ(log.events(), std::vector<std::string>{"holds, task still cancelled"});
  EXPECT_FALSE(gate.isBusy());
}

TEST(AsyncGate, ReleaseOnAFreeGateLeavesItFree) {
  AsyncGate gate;
  gate.release();
  EXPECT_FALSE(gate.isBusy());
  gate.acquire();
  EXPECT_TRUE(gate.isBusy());
  gate.release();
}

TEST(AsyncGate, GuardReleasesOnScopeExitAndCanBeReleasedEarlyOrMoved) {
  AsyncGate gate;
  {
    AsyncGate::Guard guard = gate.acquireGuard();
    EXPECT_TRUE(guard.holds());
    EXPECT_TRUE(gate.isBusy());
    AsyncGate::Guard moved = std::move(guard);
    EXPECT_FALSE(guard.holds());
    EXPECT_TRUE(gate.isBusy());
  }
  EXPECT_FALSE(gate.isBusy());
  AsyncGate::Guard early = gate.acquireGuardUninterruptibly();
  early.release();
  EXPECT_FALSE(gate.isBusy());
  early.release();  // second release does nothing, so a third party's hold is not broken
  gate.acquire();
  early = AsyncGate::Guard();
  EXPECT_TRUE(gate.isBusy());
  gate.release();
}

TEST(AsyncGate, GuardIsNotHeldWhenAcquireIsCancelled) {
  AsyncGate gate;
  std::stop_source source;
  source.request_stop();
  StopTokenScope scope(source.get_token());
  EXPECT_THROW({ auto guard = gate.acquireGuard(); }, CancellationError);
  EXPECT_FALSE(gate.isBusy());
}

// Worker threads contend for the gate thousands of times while a canceller fires the token of
// whichever attempt a worker is making, racing with the releases. Each winner checks that it is
// alone inside; every attempt must either hold the gate or fail with CancellationError, and the gate
// must end free with no waiter.
TEST(AsyncGateStress, ContentionWithRandomCancellationRacingRelease) {
  constexpr int workers = 8;
  constexpr int attemptsPerWorker = 500;
  AsyncGate gate;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> held{0};
  std::atomic<int> cancelled{0};
  std::atomic<int> workersDone{0};
  std::mutex slotsMutex;
  std::vector<std::stop_source> currentAttempt(workers);

  std::vector<TaskHandle> tasks;
  for (int w = 0; w < workers; ++w) {
    tasks.push_back(TaskHandle::spawnDetached([&, w] {
      for (int attempt = 0; attempt < attemptsPerWorker; ++attempt) {
        std::stop_source source;
        {
          std::lock_guard lock(slotsMutex);
          currentAttempt[static_cast<std::size_t>(w)] = source;
        }
        StopTokenScope scope(source.get_token());
        try {
          AsyncGate::Guard guard = gate.acquireGuard();
          if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
          std::this_thread::yield();
          inside.fetch_sub(1);
          held.fetch_add(1);
        } catch (const CancellationError&) {
          cancelled.fetch_add(1);
        }
      }
      workersDone.fetch_add(1);
    }));
  }
  TaskHandle canceller = TaskHandle::spawnDetached([&] {
    std::mt19937 random(12345);
    while (workersDone.load() < workers) {
      std::lock_guard lock(slotsMutex);
      currentAttempt[random() % workers].request_stop();
    }
  });
  for (auto& task : tasks) task.wait();
  canceller.wait();

  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(held.load() + cancelled.load(), workers * attemptsPerWorker);
  EXPECT_GT(cancelled.load(), 0);
  EXPECT_GT(held.load(), 0);
  EXPECT_FALSE(gate.isBusy());
  EXPECT_EQ(gate.waiterCount(), 0u);
}

// tryAcquire takes only a free gate, and a waiter queued behind a holder keeps its turn: the
// release hands the gate to the waiter, so a later tryAcquire still finds it busy.
TEST(AsyncGateTryAcquire, TakesOnlyAFreeGateAndNeverOvertakesAWaiter) {
  AsyncGate gate;
  ASSERT_TRUE(gate.tryAcquire());
  EXPECT_FALSE(gate.tryAcquire());
  std::atomic<bool> waiterHolds{false};
  TaskHandle waiter = TaskHandle::spawnDetached([&] {
    gate.acquire();
    waiterHolds = true;
  });
  spinUntil([&] { return gate.waiterCount() == 1; });
  gate.release();
  EXPECT_FALSE(gate.tryAcquire());
  waiter.wait();
  EXPECT_TRUE(waiterHolds.load());
  gate.release();
  EXPECT_TRUE(gate.tryAcquire());
  gate.release();
  EXPECT_FALSE(gate.isBusy());
}

}  // namespace
}  // namespace zarodido
