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

}  // namespace
}  // namespace zarodido
