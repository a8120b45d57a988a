/*
 * Checks the rate limiter, which allows a key a number of events within sixty seconds. Most tests
 * drive a manual clock and ask allow() at chosen times; the last one calls it from several threads
 * while the clock stands still.
 */
#include "MCPKit/MCPRateLimiter.h"
#include "Support/Concurrency/Clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace mcpkit {
namespace {

TEST(MCPRateLimiter, SlidesAWindowOfSixtySecondsOnTheClock) {
  auto clock = std::make_shared<zarodido::ManualClock>(Date(0));
  MCPRateLimiter limiter(clock);
  struct Step {
    double at;
    bool allowed;
  };
  // With a cap of 2: the event at 0 ages out exactly at 60; the ones at 1 and 60 fill the window.
  const std::vector<Step> steps = {{0, true},  {1, true},     {30, false}, {59.999, false},
                                   {60, true}, {60.5, false}, {61, true}};
  // Refused calls leave no event: had those at 30 and 59.999 been counted, the call at 60 would
  // find the window full.
  for (const Step& step : steps) {
    clock->set(Date(step.at));
    EXPECT_EQ(limiter.allow("agent", 2), step.allowed) << "at " << step.at;
  }
}

TEST(MCPRateLimiter, ACapBelowOneAllowsOneEventAMinute) {
  // Both caps act as 1, so a zero or negative setting slows an agent down but does not lock it
  // out.
  for (int64_t cap : {0, -5}) {
    auto clock = std::make_shared<zarodido::ManualClock>(Date(0));
    MCPRateLimiter limiter(clock);
    EXPECT_TRUE(limiter.allow("k", cap));
    EXPECT_FALSE(limiter.allow("k", cap));
    clock->advance(60);
    EXPECT_TRUE(limiter.allow("k", cap));
  }
}

TEST(MCPRateLimiter, KeysAreIndependentAndRefusalsDoNotProlongTheWait) {
  auto clock = std::make_shared<zarodido::ManualClock>(Date(0));
  MCPRateLimiter limiter(clock);
  EXPECT_TRUE(limiter.allow("a", 1));
  EXPECT_TRUE(limiter.allow("b", 1));
  // If these 59 refusals counted, the one at 59 would block the key until 119.
  for (int i = 1; i < 60; ++i) {
    clock->set(Date(i));
    EXPECT_FALSE(limiter.allow("a", 1));
  }
  clock->set(Date(60));
  EXPECT_TRUE(limiter.allow("a", 1));
}

TEST(MCPRateLimiter, AClockThatWentBackKeepsItsTimes) {
  auto clock = std::make_shared<zarodido::ManualClock>(Date(100));
  MCPRateLimiter limiter(clock);
  EXPECT_TRUE(limiter.allow("a", 1));
  clock->set(Date(10));
  // The event at 100 now lies ahead of the clock. It still fills the one place, so setting the
  // clock back frees nothing.
  EXPECT_FALSE(limiter.allow("a", 1));
  // Out of order after the jump: events at 100, then 10 and 50. At 70 the one at 10 is 60 s old
  // and leaves, although it is not the first.
  clock->set(Date(100));
  EXPECT_TRUE(limiter.allow("b", 3));
  clock->set(Date(10));
  EXPECT_TRUE(limiter.allow("b", 3));
  clock->set(Date(50));
  EXPECT_TRUE(limiter.allow("b", 3));
  EXPECT_FALSE(limiter.allow("b", 3));
  clock->set(Date(70));
  EXPECT_TRUE(limiter.allow("b", 3));
  // The events at 100, 50 and 70 fill the three places again.
  EXPECT_FALSE(limiter.allow("b", 3));
}

TEST(MCPRateLimiter, ConcurrentCallersNeverBothTakeTheLastPlace) {
  auto clock = std::make_shared<zarodido::ManualClock>(Date(0));
  MCPRateLimiter limiter(clock);
  std::atomic<int> allowed = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i)
        if (limiter.allow("shared", 250))
          ++allowed;
    });
  for (auto& thread : threads)
    thread.join();
  // 8 threads make 800 calls and no event ages out at time 0. More than 250 would mean two callers
  // took one place, fewer that a place was lost.
  EXPECT_EQ(allowed, 250);
}

} // namespace
} // namespace mcpkit
