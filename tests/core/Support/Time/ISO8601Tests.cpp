/*
 * Checks ISO 8601 text in both directions: formatting in UTC and in named zones, a plain UTC
 * description, and strict parsing under three rules for fractional seconds. Expected instants are
 * given in Unix seconds, mostly as offsets from one shared moment. The last test feeds formatted
 * text back to the parser, tying the two halves together.
 */
#include "Support/Time/ISO8601.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zarodido {
namespace {

// 2024-05-01T08:30:00Z
constexpr double kISOMay1 = 1714552200;

TEST(ISO8601, FormatsInUTCAndInAZone) {
  const TimeZone berlin = *TimeZone::named("Europe/Berlin");
  const TimeZone newYork = *TimeZone::named("America/New_York");
  const TimeZone kolkata = *TimeZone::named("Asia/Kolkata");
  struct Case {
    double unixSeconds;
    bool fraction;
    TimeZone zone;
    std::string expected;
  };
  // Fractions are cut downward in time, also before 1970: -0.5 lies in second -1, so it prints as
  // 23:59:59 with .500. Going back 120 days reaches 2 January, when Berlin is at +01:00, so 08:30Z
  // prints as 09:30. A date that is not a number prints as the Unix epoch.
  const Case cases[] = {
      {kISOMay1, false, TimeZone::utc(), "2024-05-01T08:30:00Z"},
      {kISOMay1 + 0.123, true, TimeZone::utc(), "2024-05-01T08:30:00.123Z"},
      {kISOMay1 + 0.9999, false, TimeZone::utc(), "2024-05-01T08:30:00Z"},  // never rounds up
      {kISOMay1 + 0.9999, true, TimeZone::utc(), "2024-05-01T08:30:00.999Z"},
      {kISOMay1, false, berlin, "2024-05-01T10:30:00+02:00"},  // summer time
      {kISOMay1 - 120 * 86400, false, berlin, "2024-01-02T09:30:00+01:00"},
      {kISOMay1, false, newYork, "2024-05-01T04:30:00-04:00"},
      {kISOMay1, false, kolkata, "2024-05-01T14:00:00+05:30"},
      {0, false, TimeZone::utc(), "1970-01-01T00:00:00Z"},
      {-0.5, true, TimeZone::utc(), "1969-12-31T23:59:59.500Z"},
      {951782400, false, TimeZone::utc(), "2000-02-29T00:00:00Z"},
      {std::nan(""), true, TimeZone::utc(), "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatISO8601(Date::fromUnixSeconds(c.unixSeconds), {c.fraction, c.zone}),
              c.expected);
  }
}

TEST(ISO8601, UTCDescriptionRoundsSecondsDown) {
  struct Case {
    double unixSeconds;
    std::string expected;
  };
  // The year has at least four digits but may grow: year 1 is padded to 0001, while 10000 takes
  // five.
  const Case cases[] = {
      {kISOMay1, "2024-05-01 08:30:00 +0000"},
      {kISOMay1 + 59.999, "2024-05-01 08:30:59 +0000"},
      {-0.5, "1969-12-31 23:59:59 +0000"},
      {951782400, "2000-02-29 00:00:00 +0000"},
      {-62135596800.0, "0001-01-01 00:00:00 +0000"},
      {253402300800.0, "10000-01-01 00:00:00 +0000"},
      {std::nan(""), "1970-01-01 00:00:00 +0000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatUTCDescription(Date::fromUnixSeconds(c.unixSeconds)), c.expected)
        << c.unixSeconds;
}

TEST(ISO8601, ParsesTheInternetForms) {
  using F = ISO8601Fraction;
  struct Case {
    std::string text;
    F fraction;
    std::optional<double> unixSeconds;
  };
  // A numeric offset is subtracted to reach UTC: 08:30:00.5+01:00 is 07:30:00.5Z, hence 3600
  // seconds less. Fields out of range are refused, not carried over, including hour 24, second 60
  // and 29 February in a common year. A result of -1 is a valid instant, so failure shows only as
  // an empty optional.
  const Case cases[] = {
      {"2024-05-01T08:30:00Z", F::forbidden, kISOMay1},
      {"2024-05-01t08:30:00z", F::forbidden, kISOMay1},
      {"2024-05-01T10:30:00+02:00", F::forbidden, kISOMay1},
      {"2024-05-01T04:30:00-04:00", F::forbidden, kISOMay1},
      {"2024-05-01T08:30:00.123Z", F::forbidden, std::nullopt},
      {"2024-05-01T08:30:00.123Z", F::allowed, kISOMay1 + 0.123},
      {"2024-05-01T08:30:00.5+01:00", F::allowed, kISOMay1 - 3600 + 0.5},
      {"2024-05-01T08:30:00Z", F::allowed, kISOMay1},
      {"2024-05-01T08:30:00Z", F::required, std::nullopt},
      {"2024-05-01T08:30:00.25Z", F::required, kISOMay1 + 0.25},
      {"2024-05-01T08:30:00.Z", F::allowed, std::nullopt},
      {"2024-05-01T08:30:00", F::forbidden, std::nullopt},  // no zone designator
      {"2024-05-01 08:30:00Z", F::forbidden, std::nullopt},
      {"2024-05-01T08:30:00Z ", F::forbidden, std::nullopt},
      {"2024-05-01T08:30:00+0200", F::forbidden, std::nullopt},
      {"2024-05-01T08:30Z", F::forbidden, std::nullopt},
      {"2024-13-01T08:30:00Z", F::forbidden, std::nullopt},
      {"2023-02-29T08:30:00Z", F::forbidden, std::nullopt},
      {"2024-02-29T00:00:00Z", F::forbidden, 1709164800},
      {"2024-05-01T24:00:00Z", F::forbidden, std::nullopt},
      {"2024-05-01T08:60:00Z", F::forbidden, std::nullopt},
      {"2024-05-01T08:30:60Z", F::forbidden, std::nullopt},
      {"2024-05-01T08:30:00+24:00", F::forbidden, std::nullopt},
      {"1969-12-31T23:59:59Z", F::forbidden, -1},
      {"", F::allowed, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parseISO8601(c.text, c.fraction);
    // Stopping on a mismatch here also guarantees that the expected value exists whenever the
    // parsed one is read below.
    ASSERT_EQ(parsed.has_value(), c.unixSeconds.has_value()) << c.text;
    if (parsed) {
      EXPECT_NEAR(parsed->unixSeconds(), *c.unixSeconds, 1e-6) << c.text;
    }
  }
}

TEST(ISO8601, RoundTripsWithAndWithoutFraction) {
  const TimeZone tokyo = *TimeZone::named("Asia/Tokyo");
  for (double s :
       {kISOMay1, kISOMay1 + 0.001, kISOMay1 + 0.123, kISOMay1 + 0.999, -86400.25, 4102444799.5}) {
    for (const TimeZone& zone : {TimeZone::utc(), tokyo}) {
      const Date date = Date::fromUnixSeconds(s);
      const std::string withFraction = formatISO8601(date, {true, zone});
      const auto back = parseISO8601(withFraction, ISO8601Fraction::required);
      ASSERT_TRUE(back) << withFraction;
      // Formatting cuts downward, so a parsed .123 that landed slightly too low would print as
      // .122. Comparing the texts catches that.
      EXPECT_EQ(formatISO8601(*back, {true, zone}), withFraction);
      // Digits past the millisecond are not written, so the instant may come back up to a
      // millisecond earlier.
      EXPECT_NEAR(back->unixSeconds(), s, 0.001);

      const std::string whole = formatISO8601(date, {false, zone});
      const auto wholeBack = parseISO8601(whole);
      ASSERT_TRUE(wholeBack) << whole;
      // Without the fraction the result is the floor, not the nearest second: -86400.25 comes back
      // as -86401. Whole seconds of this size are exact in a double, so no tolerance is needed.
      EXPECT_EQ(wholeBack->unixSeconds(), std::floor(s));
    }
  }
}

}  // namespace
}  // namespace zarodido
