/*
 * Pins how retry delays are picked from a table, spread by jitter and slept through, along with
 * the default tables and the fast preset. A delay comes from a table and an attempt number, and
 * the tests switch applyJitter off wherever they compare exact values. The sleep is checked
 * against a stop token installed for the scope, and the last test fixes which network failure
 * leaves an operation's outcome open.
 */
#include "Engine/EngineTuning.h"

#include "Support/Concurrency/Cancellation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zarodido::tuning_test {

struct DelayCase {
  const char* name;
  std::vector<double> table;
  // Counted from 1: with {5, 15, 45}, attempt 1 takes 5 and attempt 3 takes 45.
  int64_t attempt;
  double expected;
};

TEST(EngineTuningDelay, WithoutJitterTakesTheClampedEntry) {
  // Attempts outside the table take its nearest end, and an empty table gives 0. The lowest
  // int64_t matters because subtracting 1 from it before clamping would overflow.
  const std::vector<DelayCase> cases = {
      {"first", {5, 15, 45}, 1, 5},
      {"last", {5, 15, 45}, 3, 45},
      {"pastTheEnd", {5, 15, 45}, 10, 45},
      {"zero", {5, 15, 45}, 0, 5},
      {"negative", {5, 15, 45}, -4, 5},
      {"hugeAttempt", {5, 15, 45}, std::numeric_limits<int64_t>::max(), 45},
      {"lowestAttempt", {5, 15, 45}, std::numeric_limits<int64_t>::min(), 5},
      {"empty", {}, 3, 0},
  };
  EngineTuning tuning;
  tuning.applyJitter = false;
  for (const DelayCase& c : cases)
    EXPECT_EQ(tuning.delay(c.table, c.attempt), c.expected) << c.name;
}

TEST(EngineTuningDelay, EmptyTableIsZeroWhateverTheJitter) {
  EngineTuning tuning;
  tuning.applyJitter = true;
  EXPECT_EQ(tuning.delay({}, 1), 0);
}

TEST(EngineTuningDelay, JitterStaysWithinEightyToHundredTwentyPercent) {
  EngineTuning tuning;
  tuning.applyJitter = true;
  // Both start outside the range of 8 to 12, so the first draw replaces them.
  double lowest = 100, highest = 0;
  for (int i = 0; i < 20000; ++i) {
    const double value = tuning.delay({10}, 1);
    ASSERT_GE(value, 8.0);
    ASSERT_LE(value, 12.0);
    lowest = std::min(lowest, value);
    highest = std::max(highest, value);
  }
  // The draw is uniform: 20,000 draws come close to both ends.
  EXPECT_LT(lowest, 8.05);
  // The top 0.05 is 1.25% of the 4-wide range; the chance that 20,000 uniform draws all miss it is
  // about e^-251, so this does not fail by bad luck.
  EXPECT_GT(highest, 11.95);
}

TEST(EngineTuningDefaults, TablesAndPresetHoldTheirValues) {
  const EngineTuning tuning;
  EXPECT_EQ(tuning.outboxRetryDelays, (std::vector<double>{5, 15, 45, 120, 300, 900, 1800}));
  EXPECT_EQ(tuning.transportBackoff, (std::vector<double>{30, 60, 120, 300, 900}));
  // The sync run tests wait for these same 2 and 6 seconds, so a change here has to be carried
  // over to them.
  EXPECT_EQ(tuning.syncRetryDelays, (std::vector<double>{2, 6}));
  EXPECT_EQ(tuning.transportRetryDelays, (std::vector<double>{10, 30, 60}));
  EXPECT_EQ(tuning.offlineBodiesRetryDelays, (std::vector<double>{2, 6, 30, 60}));
  EXPECT_EQ(tuning.idleReconnectBackoff, (std::vector<double>{5, 15, 60, 300}));
  EXPECT_EQ(tuning.cachePolicy, (CachePolicy{2'147'483'648, std::nullopt}));
  EXPECT_EQ(tuning.heldSendsOnLaunch, HeldSendLaunchPolicy::send);
  EXPECT_TRUE(tuning.applyJitter);

  const EngineTuning& fast = EngineTuning::fast();
  EXPECT_EQ(fast.reachabilityDebounce, 0);
  EXPECT_EQ(fast.idleDebounce, 0.05);
  EXPECT_EQ(fast.pollInterval, 0.2);
  EXPECT_FALSE(fast.offlineBodies);
  EXPECT_EQ(fast.outboxRetryDelays, std::vector<double>{0.1});
  EXPECT_EQ(fast.idleReconnectBackoff, std::vector<double>{0.1});
  EXPECT_EQ(fast.offlineBodiesRetryDelays, std::vector<double>{0.01});
  EXPECT_FALSE(fast.applyJitter);
  EXPECT_EQ(fast.sentVerifyDelay, 0);
  // The rest as the defaults.
  EXPECT_EQ(fast.bodyFetchMaxBytes, tuning.bodyFetchMaxBytes);
  EXPECT_EQ(fast.networkErrorThreshold, tuning.networkErrorThreshold);
}

TEST(EngineTuningSleep, ZeroNegativeAndNaNReturnAtOnceEvenWhenCancelled) {
  std::stop_source cancelled;
  cancelled.request_stop();
  StopTokenScope scope(cancelled.get_token());
  // NaN compares false with everything, so a guard of the form seconds <= 0 would let it through.
  // These values must return before the stop request is looked at; the long sleep below must
  // notice it.
  for (double seconds : {0.0, -5.0, std::nan("")})
    EXPECT_NO_THROW(EngineTuning::defaultSleep(seconds));
  EXPECT_THROW(EngineTuning::defaultSleep(200'000), CancellationError);
}

TEST(EngineTuningOutcome, OnlyNetworkOutcomeUnknownCounts) {
  EXPECT_TRUE(isOutcomeUnknown(MailError::network(NetworkFailureKind::outcomeUnknown, "x")));
  EXPECT_TRUE(isOutcomeUnknown(MailError::network(NetworkFailureKind::outcomeUnknown, "")));
  EXPECT_FALSE(isOutcomeUnknown(MailError::network(NetworkFailureKind::connectionLost, "x")));
  EXPECT_FALSE(isOutcomeUnknown(MailError::network(NetworkFailureKind::timeout, "x")));
  EXPECT_FALSE(isOutcomeUnknown(MailError::cancelled()));
}

} // namespace zarodido::tuning_test
