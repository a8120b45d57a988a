/*
 * Runs the lock-level rule against real primitives: inside an actor mutex a thread may use a leaf
 * primitive but may not block, and under a leaf lock it may neither block nor enter an actor
 * mutex. The permitted nesting runs in the test's own process and ends by reading the counts of
 * held locks. The forbidden cases exist only without NDEBUG and match the abort message, so that
 * an unrelated crash does not pass.
 */
#include "Support/Concurrency/LockLevels.h"

#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "Support/Concurrency/AsyncGate.h"
#include "Support/Concurrency/Broadcaster.h"
#include "Support/Concurrency/Channel.h"
#include "Support/Concurrency/TaskGroup.h"

namespace zarodido {
namespace {

// A helper that needs the actor's mutex held says so with the witness.
int readCounterLocked(const ActorMutex::Held&, const int& counter) { return counter; }

TEST(ActorMutex, IsolatedStretchMayHandValuesToLeafPrimitivesAndReturnsItsResult) {
  ActorMutex mutex;
  Broadcaster<int> events(4, false);
  auto stream = events.stream();
  int counter = 0;
  const int seen = mutex.isolated([&](const ActorMutex::Held& held) {
    ++counter;
    events.yield(counter);  // allowed: a leaf that only appends to buffers
    return readCounterLocked(held, counter);
  });
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(stream->tryNext(), 1);
  // A callable without the witness parameter is accepted too; counter is still 1, so the result is
  // 10.
  EXPECT_EQ(mutex.isolated([&] { return counter * 10; }), 10);
  EXPECT_EQ(locklevels::actorLocksHeld(), 0);
  EXPECT_EQ(locklevels::leafLocksHeld(), 0);
}

#ifndef NDEBUG
// The debug checks of the lock-level rule abort the process; each case runs in a child process.
class LockLevelsDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style starts the test binary afresh for each child instead of continuing from a
  // plain fork.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LockLevelsDeathTest, BlockingUnderAnActorMutexAborts) {
  EXPECT_DEATH(
      {
        ActorMutex mutex;
        AsyncGate gate;
        mutex.isolated([&] { gate.acquire(); });
      },
      "blocking wait under an actor mutex");
}

TEST_F(LockLevelsDeathTest, BlockingUnderALeafLockAborts) {
  // The value is queued before the leaf lock is taken, so next() would find one ready: the call
  // itself is forbidden, even when it need not block.
  EXPECT_DEATH(
      {
        LeafMutex leaf;
        Channel<int> channel;
        channel.yield(1);
        std::lock_guard lock(leaf);
        channel.next();
      },
      "blocking wait under a leaf lock");
}

TEST_F(LockLevelsDeathTest, ActorMutexTakenUnderALeafLockAborts) {
  EXPECT_DEATH(
      {
        LeafMutex leaf;
        ActorMutex actor;
        std::lock_guard lock(leaf);
        actor.isolated([] {});
      },
      "actor mutex taken under a leaf lock");
}

TEST_F(LockLevelsDeathTest, TaskGroupDestroyedWithoutItsOwnerWaitingAborts) {
  EXPECT_DEATH(
      {
        TaskGroup group;
        group.spawn([] {
          // Nothing is ever yielded here, so the task cannot have finished when the group is
          // destroyed at the end of the block.
          Channel<int> never;
          never.next();
        });
      },
      "owner did not wait");
}
#endif

}  // namespace
}  // namespace zarodido
