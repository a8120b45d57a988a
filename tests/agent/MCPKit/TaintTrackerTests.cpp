/*
 * Drives a taint tracker through a manual clock and checks what it remembers for each session key.
 * Recorded reads taint a session, while label changes are counted over time windows and answered
 * with allow, confirm or refuse; the caller says with each change whether mail influenced it.
 * Since time moves only when a test moves it, the edges of the windows can be hit exactly.
 */
#include "MCPKit/MCPTaintTracker.h"
#include "Support/Concurrency/Clock.h"

#include <gtest/gtest.h>

namespace mcpkit {
namespace {

using Decision = MCPTaintTracker::LabelDecision;

// Equal numbers give equal reads, which is how the tests produce repeats.
MCPMailRead read(int n) {
  return MCPMailRead{"msg_" + std::to_string(n), "From " + std::to_string(n), "Subject"};
}

struct TaintTest : ::testing::Test {
  // Shared with the tracker, so moving it here moves the tracker's time; it must be declared first
  // because the tracker is built from it.
  std::shared_ptr<zarodido::ManualClock> clock = std::make_shared<zarodido::ManualClock>(Date(0));
  MCPTaintTracker tracker{clock};
};

TEST_F(TaintTest, KeepsTheFirstTwentyDistinctReadsAndCountsAll) {
  std::vector<MCPMailRead> reads;
  for (int i = 0; i < 25; ++i)
    reads.push_back(read(i));
  reads.push_back(read(3)); // the same message twice in one list
  tracker.recordRead("a|all", reads);
  tracker.recordRead("a|all", {read(7)}); // seen before
  const MCPTaintTracker::Snapshot snapshot = tracker.snapshot("a|all");
  EXPECT_TRUE(snapshot.tainted);
  // Of 27 reads handed in, the second 3 and the second 7 add nothing, which leaves 25. The count
  // goes on after the list is full at read(19).
  EXPECT_EQ(snapshot.total, 25);
  ASSERT_EQ(snapshot.reads.size(), 20u);
  EXPECT_EQ(snapshot.reads.front(), read(0));
  EXPECT_EQ(snapshot.reads.back(), read(19));
}

TEST_F(TaintTest, AnUnknownOrEmptySessionStaysCleanAndUncreated) {
  tracker.recordRead("a|all", {});
  EXPECT_EQ(tracker.snapshot("a|all"), MCPTaintTracker::Snapshot{});
  EXPECT_EQ(tracker.taintedSessionCount(), 0u);
}

// The label gate over a sequence of changes: decisions, the hourly cap and the pace window.
TEST_F(TaintTest, MailInfluencedChangesAskFromTheFourthWithinTenMinutesAndStopAtThirty) {
  std::vector<Decision> decisions;
  for (int i = 0; i < 3; ++i)
    decisions.push_back(tracker.labelWrite("a|all", true));
  EXPECT_EQ(decisions, (std::vector<Decision>{Decision::allow, Decision::allow, Decision::allow}));
  EXPECT_EQ(tracker.labelWrite("a|all", true), Decision::confirm);
  // Ten minutes after the last one, the pace window is empty again.
  clock->advance(600);
  EXPECT_EQ(tracker.labelWrite("a|all", true), Decision::allow);
  // These 25 changes bring the total to 30, after three allowed, one to confirm and one allowed
  // again. Changes answered with confirm have to count as well, or the next one would not be
  // refused.
  for (int i = 5; i < 30; ++i) {
    clock->advance(1);
    tracker.labelWrite("a|all", true);
  }
  clock->advance(1);
  EXPECT_EQ(tracker.labelWrite("a|all", true), Decision::refuse) << "the 31st within an hour";
  // Exactly an hour after the first four, they no longer count.
  clock->set(Date(3600));
  EXPECT_NE(tracker.labelWrite("a|all", true), Decision::refuse);
}

TEST_F(TaintTest, ACleanSessionIsNeverAskedAndStopsAtThreeHundred) {
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(tracker.labelWrite("a|all", false), Decision::allow);
  EXPECT_EQ(tracker.labelWrite("a|all", false), Decision::refuse);
  EXPECT_EQ(tracker.labelWrite("a|all", false), Decision::refuse);
  // All 300 changes were made at one instant, so they leave the window together, exactly an hour
  // later.
  clock->advance(3600);
  EXPECT_EQ(tracker.labelWrite("a|all", false), Decision::allow);
}

TEST_F(TaintTest, AChangeExactlySixHundredSecondsOldLeavesThePace) {
  for (int i = 0; i < 3; ++i)
    tracker.labelWrite("a|all", true);
  clock->advance(599.999);
  EXPECT_EQ(tracker.labelWrite("a|all", true), Decision::confirm);
  clock->set(Date(600));
  // The three at 0 left the window; the one at 599.999 is the only earlier one within it.
  EXPECT_EQ(tracker.labelWrite("a|all", true), Decision::allow);
}

TEST_F(TaintTest, SessionsExpireAfterTwelveIdleHours) {
  tracker.recordRead("a|all", {read(1)});
  clock->advance(43199);
  EXPECT_TRUE(tracker.snapshot("a|all").tainted); // renews the session
  // The snapshot at 43199 restarted the idle time, so the session ends 43200 seconds after that
  // look; reaching the limit exactly is enough.
  clock->advance(43200);
  EXPECT_FALSE(tracker.snapshot("a|all").tainted);
}

TEST_F(TaintTest, BeyondTheCapOnlyCleanSessionsAreDropped) {
  for (int i = 0; i < 256; ++i)
    tracker.recordRead("s" + std::to_string(i) + "|all", {read(i)});
  for (int i = 0; i < 3; ++i)
    tracker.labelWrite("clean|all", false); // 257 sessions, one clean
  tracker.snapshot("s0|all");               // the expiry pass
  EXPECT_EQ(tracker.taintedSessionCount(), 256u);
  // Had the three earlier changes been kept, this would be the fourth within ten minutes and the
  // answer would be confirm.
  EXPECT_EQ(tracker.labelWrite("clean|all", true), Decision::allow)
      << "the clean session was dropped, so its three earlier changes no longer count";
  tracker.recordRead("s256|all", {read(999)}); // 258 sessions, all but one tainted
  tracker.snapshot("s0|all");
  EXPECT_EQ(tracker.taintedSessionCount(), 257u) << "sessions that read mail are never dropped";
}

TEST_F(TaintTest, ClearForgetsOneAgentOrAll) {
  tracker.recordRead("editor|all", {read(1)});
  tracker.recordRead("editor|conn-2", {read(1)});
  tracker.recordRead("editorx|all", {read(1)});
  // The agent is the whole part before the bar, so both editor sessions go and editorx stays.
  tracker.clear(std::string("editor"));
  EXPECT_FALSE(tracker.snapshot("editor|all").tainted);
  EXPECT_FALSE(tracker.snapshot("editor|conn-2").tainted);
  EXPECT_TRUE(tracker.snapshot("editorx|all").tainted);
  tracker.clear(std::nullopt);
  EXPECT_EQ(tracker.taintedSessionCount(), 0u);
}

TEST(MCPTaintTrackerKey, KeepsOnlyASCIILettersDigitsAndHyphens) {
  // The blank, the slash, the accented letter and the underscore are dropped. If nothing is left
  // the name becomes default, and longer names are cut to 64 characters; the part before the bar
  // is used as given.
  EXPECT_EQ(MCPTaintTracker::key("h", std::string("ab-C 9/é_x")), "h|ab-C9x");
  EXPECT_EQ(MCPTaintTracker::key("h", std::nullopt), "h|default");
  EXPECT_EQ(MCPTaintTracker::key("h", std::string("///")), "h|default");
  EXPECT_EQ(MCPTaintTracker::key("h", std::string(100, 'a')), "h|" + std::string(64, 'a'));
  EXPECT_EQ(MCPTaintTracker::key("weird id/", std::string("x")), "weird id/|x");
}

} // namespace
} // namespace mcpkit
