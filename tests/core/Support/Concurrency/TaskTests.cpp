/*
 * Drives task handles, cancellation tokens and task groups with real concurrent tasks. A test
 * usually waits on an atomic until a task has reached a known point, then cancels or releases it,
 * and waits for its end before reading what it recorded. Cancellation must flow from a parent to
 * its linked children, but not upwards, nor into detached tasks or group tasks from the thread
 * that spawned them. Bodies capture the test's locals by reference, so a task has to end before
 * those locals do.
 */
#include "Support/Concurrency/TaskHandle.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/Channel.h"
#include "Support/Concurrency/TaskGroup.h"
#include "core/Support/Concurrency/ConcurrencyTestSupport.h"

namespace zarodido {
namespace {

using conctest::spinUntil;

// Blocks in a cancellable wait until the current task is cancelled.
void blockUntilCancelled() {
  // The channel is local and gets neither a value nor an end, so cancellation is the one way out
  // of next(), by exception.
  Channel<int> never;
  never.next();
}

// A callee that takes no token still sees its task's cancellation.
bool calleeSeesCancellation() { return isCancelled(); }

TEST(TaskHandle, RunsTheBodyAndReportsItsOutcome) {
  std::atomic<int> ran{0};
  TaskHandle ok = TaskHandle::spawnDetached([&] { ran = 1; });
  ok.wait();
  EXPECT_TRUE(ok.isDone());
  EXPECT_EQ(ran.load(), 1);
  EXPECT_NO_THROW(ok.result());

  // The exception stays inside the task until result() rethrows it; error() still returns it
  // afterwards.
  TaskHandle failing = TaskHandle::spawnDetached([] { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing.result(), std::runtime_error);
  EXPECT_NE(failing.error(), nullptr);
}

TEST(TaskHandle, EmptyHandleIsDoneAndHarmless) {
  TaskHandle none;
  // An empty handle tests false yet counts as done, so wait() returns at once, and cancel() leaves
  // no mark on it.
  EXPECT_FALSE(none);
  EXPECT_TRUE(none.isDone());
  none.cancel();
  none.wait();
  EXPECT_FALSE(none.isCancelled());
}

TEST(TaskHandle, CurrentTokenIsTheTasksOwnAndVisibleToCallees) {
  std::atomic<bool> sawCancelled{false};
  std::atomic<bool> started{false};
  TaskHandle task = TaskHandle::spawnDetached([&] {
    started = true;
    while (!calleeSeesCancellation()) std::this_thread::yield();
    sawCancelled = true;
    // Seeing the flag does not end a task with an error. This call turns it into the
    // CancellationError that result() rethrows below.
    checkCancellation();
  });
  ASSERT_TRUE(spinUntil([&] { return started.load(); }));
  EXPECT_FALSE(isCancelled());  // the test thread's token is untouched
  task.cancel();
  EXPECT_THROW(task.result(), CancellationError);
  EXPECT_TRUE(sawCancelled);
  EXPECT_TRUE(task.isCancelled());
}

TEST(TaskHandle, CancellingTheParentCancelsChildrenAndGrandchildren) {
  std::atomic<bool> grandchildCancelled{false};
  std::atomic<int> waiting{0};
  TaskHandle parent = TaskHandle::spawnDetached([&] {
    TaskHandle child = TaskHandle::spawn([&] {
      TaskHandle grandchild = TaskHandle::spawn([&] {
        waiting.fetch_add(1);
        try {
          blockUntilCancelled();
        } catch (const CancellationError&) {
          grandchildCancelled = true;
        }
      });
      waiting.fetch_add(1);
      grandchild.wait();
    });
    child.wait();
  });
  // One count comes from the grandchild and one from the child after it spawned it, so at 2 all
  // three levels exist.
  ASSERT_TRUE(spinUntil([&] { return waiting.load() == 2; }));
  parent.cancel();
  // Each level waits for the one below it, so when the parent is done the grandchild has already
  // set its flag.
  parent.wait();
  EXPECT_TRUE(grandchildCancelled);
}

TEST(TaskHandle, ChildOfAnAlreadyCancelledParentStartsCancelled) {
  std::stop_source parent;
  parent.request_stop();
  // The token is stopped before the spawn, so the body's very first check must throw.
  TaskHandle child = TaskHandle::spawnLinked(parent.get_token(), [] { checkCancellation(); });
  EXPECT_THROW(child.result(), CancellationError);
}

TEST(TaskHandle, CancellingAChildLeavesTheParentAlone) {
  std::stop_source parentSource;
  TaskHandle child = TaskHandle::spawnLinked(parentSource.get_token(), [] { blockUntilCancelled(); });
  // The cancel may land before or after the body blocks; both orders have to end in
  // CancellationError.
  child.cancel();
  EXPECT_THROW(child.result(), CancellationError);
  EXPECT_FALSE(parentSource.stop_requested());
}

TEST(TaskHandle, DetachedTaskIsNotReachedByTheSpawnersCancellation) {
  std::stop_source outer;
  std::atomic<bool> release{false};
  // Starts as true, so the final check passes only if the body really ran and stored false.
  std::atomic<bool> detachedCancelled{true};
  TaskHandle detached;
  {
    // Makes outer's token the current one on this thread during the spawn, which a detached task
    // must not inherit.
    StopTokenScope scope(outer.get_token());
    detached = TaskHandle::spawnDetached([&] {
      while (!release) std::this_thread::yield();
      detachedCancelled = isCancelled();
    });
  }
  // The stop comes before the release, so the body looks at its token only after the spawner's was
  // cancelled.
  outer.request_stop();
  release = true;
  detached.wait();
  EXPECT_FALSE(detachedCancelled);
}

TEST(Uninterruptible, ScopeHidesTheCancellationAndRestoresItAfterwards) {
  // A plain vector is enough: the task alone writes it, and the test reads it after wait().
  std::vector<std::string> seen;
  TaskHandle task = TaskHandle::spawnDetached([&] {
    while (!isCancelled()) std::this_thread::yield();
    seen.push_back(isCancelled() ? "cancelled" : "running");
    {
      Uninterruptible scope;
      seen.push_back(isCancelled() ? "cancelled" : "running");
      Channel<int> values;
      values.yield(1);
      seen.push_back(values.next() ? "wait finished" : "no value");  // does not throw here
    }
    seen.push_back(isCancelled() ? "cancelled" : "running");
    // The function form hides the cancellation for a single call and passes its result back.
    seen.push_back(uninterruptibly([] { return isCancelled(); }) ? "cancelled" : "running");
  });
  task.cancel();
  task.wait();
  // No CancellationError left the body, so a cancelled task can still end without an error.
  EXPECT_EQ(task.error(), nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"cancelled", "running", "wait finished", "cancelled",
                                             "running"}));
}

TEST(TaskGroup, ShutdownCancelsAndAwaitsEveryTask) {
  TaskGroup group;
  std::atomic<int> cancelledCount{0};
  std::atomic<int> waiting{0};
  for (int i = 0; i < 5; ++i) {
    group.spawn([&] {
      waiting.fetch_add(1);
      try {
        blockUntilCancelled();
      } catch (const CancellationError&) {
        cancelledCount.fetch_add(1);
      }
    });
  }
  // A task counts itself just before it blocks. A cancel that falls into that gap is still noticed
  // by next().
  ASSERT_TRUE(spinUntil([&] { return waiting.load() == 5; }));
  EXPECT_EQ(group.runningCount(), 5u);
  group.shutdown();
  EXPECT_EQ(cancelledCount.load(), 5);
  EXPECT_EQ(group.runningCount(), 0u);
}

TEST(TaskGroup, SpawnAfterCancelStartsNothing) {
  TaskGroup group;
  group.cancelAll();
  std::atomic<bool> ran{false};
  TaskHandle handle = group.spawn([&] { ran = true; });
  // A cancelled group refuses the spawn by returning an empty handle rather than by throwing.
  EXPECT_FALSE(handle);
  group.waitAll();
  EXPECT_FALSE(ran);
}

TEST(TaskGroup, TasksAreNotChildrenOfTheSpawningThread) {
  TaskGroup group;
  std::stop_source spawner;
  std::atomic<bool> release{false};
  std::atomic<bool> sawCancel{true};
  {
    StopTokenScope scope(spawner.get_token());
    // The group's task must not pick up the token that is current on this thread, just as a
    // detached task does not.
    group.spawn([&] {
      while (!release) std::this_thread::yield();
      sawCancel = isCancelled();
    });
  }
  spawner.request_stop();
  release = true;
  group.waitAll();
  EXPECT_FALSE(sawCancel);
}

// Tasks keep spawning further tasks of the same group while another thread shuts the group down.
// Shutdown must end with every started task finished, none started after the cancellation, and no
// task left hanging.
TEST(TaskGroupStress, ShutdownRacesWithRunningAndSpawningTasks) {
  for (int round = 0; round < 10; ++round) {
    TaskGroup group;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    // Each call spawns two more down to depth 3, so one root leads to at most 1 + 2 + 4 + 8 = 15
    // tasks and the four roots to 60. The tasks refer to this function object and to the counters
    // by reference, which is sound only because shutdown waits for all of them before the round
    // ends.
    std::function<void(int)> work = [&](int depth) {
      started.fetch_add(1);
      if (depth < 3) {
        for (int i = 0; i < 2; ++i) group.spawn([&work, depth] { work(depth + 1); });
      }
      try {
        Channel<int> never;
        never.next();
      } catch (const CancellationError&) {
      }
      finished.fetch_add(1);
    };
    for (int i = 0; i < 4; ++i) group.spawn([&work] { work(0); });
    // Nothing waits for the roots first, so the shutdown can strike at any depth. Refused spawns
    // never reach work() and so leave both counters alone.
    TaskHandle stopper = TaskHandle::spawnDetached([&] { group.shutdown(); });
    stopper.wait();
    ASSERT_EQ(group.runningCount(), 0u);
    ASSERT_EQ(started.load(), finished.load()) << "round " << round;
    // The group stays closed after a shutdown; it cannot be used again.
    ASSERT_FALSE(group.spawn([] {}));
  }
}

}  // namespace
}  // namespace zarodido
