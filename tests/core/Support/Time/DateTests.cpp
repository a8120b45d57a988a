/*
 * Checks conversions between Unix time and a date held as floating-point seconds from a reference
 * moment, 978307200 seconds after the Unix epoch, and the far past and future bounds.
 */
#include "Support/Time/Date.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

TEST(Date, ConvertsBetweenEpochs) {
  struct Case {
    double sinceReference;
    double unixSeconds;
    int64_t unixMilliseconds;
  };
  // The fractions are sums of powers of two, so doubles hold them exactly and the dates can be
  // compared with ==. The last row is -1/1024 s, or -0.9765625 ms, which goes down to -1, not to
  // 0.
  const Case cases[] = {
      {0, 978307200, 978307200000},
      {-978307200, 0, 0},
      {0.5, 978307200.5, 978307200500},
      {-978307200.25, -0.25, -250},
      {-978307200.0009765625, -0.0009765625, -1},  // milliseconds round toward negative infinity
  };
  for (const auto& c : cases) {
    Date d(c.sinceReference);
    EXPECT_DOUBLE_EQ(d.unixSeconds(), c.unixSeconds);
    EXPECT_EQ(d.unixMilliseconds(), c.unixMilliseconds) << c.sinceReference;
    EXPECT_EQ(Date::fromUnixSeconds(c.unixSeconds), d);
  }
  EXPECT_EQ(Date::fromUnixMilliseconds(978307200500), Date(0.5));
}

TEST(Date, KeepsFractionalMilliseconds) {
  // Some wire forms send milliseconds since 1970 as floating-point numbers.
  const Date d = Date::fromFractionalUnixMilliseconds(978307200250.5);
  // 250.5 ms past the reference moment is 0.2505 s; whole milliseconds would lose the half.
  EXPECT_NEAR(d.timeIntervalSinceReferenceDate, 0.2505, 1e-6);
  EXPECT_NEAR(d.fractionalUnixMilliseconds(), 978307200250.5, 1e-3);
}

TEST(Date, DistantPastAndFutureBracketRealDates) {
  EXPECT_LT(Date::distantPast(), Date::fromUnixSeconds(-62135596800.0 + 1));   // after 0001-01-01
  EXPECT_GT(Date::distantFuture(), Date::fromUnixSeconds(64092211200.0 - 1));  // before 4001-01-01
  EXPECT_LT(Date::distantPast(), Date::now());
  EXPECT_GT(Date::distantFuture(), Date::now());
}

}  // namespace
}  // namespace zarodido
