/*
 * Checks calendar arithmetic, time zone lookup and date text in several locales against literal
 * results. Instants are written as ISO 8601 text and zones by name, and two small helpers turn
 * both into values, so these checks also rest on the ISO 8601 parser. Larger tests walk a table of
 * cases and print the failing row. The tests share no mutable state and can run in any order.
 */
#include "Support/Time/Calendar.h"
#include "Support/Time/ISO8601.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zarodido {
namespace {

// A bad text is recorded as a non-fatal failure, and the default date stands in for it. The fatal
// ASSERT macros return without a value, so a helper that returns a date cannot use them.
Date calendarISO(const char* text) {
  auto d = parseISO8601(text, ISO8601Fraction::allowed);
  EXPECT_TRUE(d) << text;
  return d.value_or(Date());
}

// An unknown zone fails here by name and the test goes on in UTC, so wrong offsets reported after
// such a failure are only its consequence.
TimeZone calendarZone(const char* id) {
  auto z = TimeZone::named(id);
  EXPECT_TRUE(z) << id;
  return z.value_or(TimeZone::utc());
}

TEST(TimeZone, KnowsNamedAndFixedZones) {
  EXPECT_FALSE(TimeZone::named("Mars/Olympus_Mons"));
  EXPECT_FALSE(TimeZone::named(""));
  EXPECT_EQ(TimeZone::named("UTC"), TimeZone::utc());
  const TimeZone berlin = calendarZone("Europe/Berlin");
  EXPECT_EQ(berlin.identifier(), "Europe/Berlin");
  // Offsets are seconds east of GMT and depend on the instant asked about: 7200 in July, 3600 in
  // January for the same zone.
  EXPECT_EQ(berlin.secondsFromGMT(calendarISO("2024-07-01T00:00:00Z")), 7200);
  EXPECT_TRUE(berlin.isDaylightSavingTime(calendarISO("2024-07-01T00:00:00Z")));
  EXPECT_EQ(berlin.secondsFromGMT(calendarISO("2024-01-01T00:00:00Z")), 3600);
  EXPECT_FALSE(berlin.isDaylightSavingTime(calendarISO("2024-01-01T00:00:00Z")));
  // The offset is -(10800 + 1800) = -12600 seconds. Hours and minutes in the identifier come from
  // the magnitude, with one sign in front.
  const auto fixed = TimeZone::fixedOffset(-(3 * 3600 + 30 * 60));
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->identifier(), "GMT-03:30");
  EXPECT_EQ(fixed->secondsFromGMT(calendarISO("2024-07-01T00:00:00Z")), -12600);
  EXPECT_FALSE(TimeZone::fixedOffset(19 * 3600));
}

TEST(Calendar, GivesComponentsInItsZone) {
  struct Case {
    const char* zone;
    const char* instant;
    DateComponents expected;
  };
  // Expected values run year, month, day, hour, minute, second, nanosecond, weekday, with Sunday
  // as 1, so Wednesday 1 May 2024 ends in 4. The zoned rows all change the date: 02:30Z less 4
  // hours is 22:30 on the day before, 15:00Z plus 9 hours opens a new year, and 10:00Z plus 14
  // hours reaches the leap day.
  const Case cases[] = {
      {"UTC", "2024-05-01T08:30:15.25Z", {2024, 5, 1, 8, 30, 15, 250000000, 4}},
      {"America/New_York", "2024-05-01T02:30:00Z", {2024, 4, 30, 22, 30, 0, 0, 3}},
      {"Asia/Tokyo", "2023-12-31T15:00:00Z", {2024, 1, 1, 0, 0, 0, 0, 2}},
      {"Pacific/Kiritimati", "2024-02-28T10:00:00Z", {2024, 2, 29, 0, 0, 0, 0, 5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Calendar(calendarZone(c.zone)).components(calendarISO(c.instant)), c.expected)
        << c.zone << " " << c.instant;
  }
  // A date that is not a number has no place in the calendar and yields default components.
  EXPECT_EQ(Calendar(TimeZone::utc()).components(Date(std::nan(""))), DateComponents{});
}

TEST(Calendar, AddsInWallClockTimeAcrossDaylightSavingChanges) {
  const Calendar ny(calendarZone("America/New_York"));
  struct Case {
    const char* name;
    CalendarUnit unit;
    long long value;
    const char* from;
    const char* expected;
  };
  // Days and longer units keep the local clock reading, so one day may last 23 or 25 hours. Hours
  // add elapsed time: 01:30-05:00 is 06:30Z, one hour later is 07:30Z, which reads 03:30-04:00.
  // When the target month is too short, the day drops to its last one.
  const Case cases[] = {
      {"day across spring forward (23 h)", CalendarUnit::day, 1, "2024-03-09T12:00:00-05:00",
       "2024-03-10T12:00:00-04:00"},
      {"day across fall back (25 h)", CalendarUnit::day, 1, "2024-11-02T12:00:00-04:00",
       "2024-11-03T12:00:00-05:00"},
      {"30 days back from 31 March", CalendarUnit::day, -30, "2024-03-31T09:15:00-04:00",
       "2024-03-01T09:15:00-05:00"},
      {"hour across spring forward is absolute", CalendarUnit::hour, 1, "2024-03-10T01:30:00-05:00",
       "2024-03-10T03:30:00-04:00"},
      {"month back from 31 March pins to 29 February", CalendarUnit::month, -1,
       "2024-03-31T10:00:00-04:00", "2024-02-29T10:00:00-05:00"},
      {"month forward from 31 January 2023", CalendarUnit::month, 1, "2023-01-31T10:00:00-05:00",
       "2023-02-28T10:00:00-05:00"},
      {"year from 29 February", CalendarUnit::year, 1, "2024-02-29T10:00:00-05:00",
       "2025-02-28T10:00:00-05:00"},
      {"year back", CalendarUnit::year, -1, "2024-05-01T10:00:00.5-04:00",
       "2023-05-01T10:00:00.5-04:00"},
      {"week", CalendarUnit::weekOfYear, 2, "2024-03-01T10:00:00-05:00",
       "2024-03-15T10:00:00-04:00"},
  };
  for (const auto& c : cases) {
    const auto result = ny.adding(c.unit, c.value, calendarISO(c.from));
    ASSERT_TRUE(result) << c.name;
    EXPECT_NEAR(result->unixSeconds(), calendarISO(c.expected).unixSeconds(), 1e-6) << c.name;
  }
  // 2^40 days must give no result. Its low 32 bits are all zero, so a count cut to 32 bits would
  // add nothing and return the start date as if it had worked.
  EXPECT_FALSE(ny.adding(CalendarUnit::day, 1LL << 40, calendarISO("2024-01-01T00:00:00Z")));
}

TEST(Calendar, FindsTheStartOfTheDay) {
  struct Case {
    const char* zone;
    const char* instant;
    const char* start;
  };
  // The start takes the offset in force at that moment, not the one at the instant given: on 10
  // March 15:00-04:00 goes back to 00:00-05:00, which is 14 hours, not 15.
  const Case cases[] = {
      {"UTC", "2024-05-01T23:59:59.9Z", "2024-05-01T00:00:00Z"},
      {"America/New_York", "2024-03-10T15:00:00-04:00", "2024-03-10T00:00:00-05:00"},
      {"America/New_York", "2024-05-01T01:00:00Z", "2024-04-30T00:00:00-04:00"},
      // Clocks jumped from 00:00 to 01:00 here, so the day began at 01:00.
      {"America/Sao_Paulo", "2018-11-04T12:00:00-02:00", "2018-11-04T01:00:00-02:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Calendar(calendarZone(c.zone)).startOfDay(calendarISO(c.instant)),
              calendarISO(c.start))
        << c.zone << " " << c.instant;
  }
}

TEST(Calendar, BuildsDatesLeniently) {
  const Calendar ny(calendarZone("America/New_York"));
  struct Case {
    int y, mo, d, h, mi;
    double s;
    const char* expected;
  };
  // 02:30 on 10 March does not exist; read with the earlier offset -05:00 it is 07:30Z, which
  // shows as 03:30-04:00. 01:30 on 3 November happens twice, and the -04:00 reading comes first.
  const Case cases[] = {
      {2024, 5, 1, 10, 30, 0, "2024-05-01T10:30:00-04:00"},
      {2024, 1, 32, 0, 0, 0, "2024-02-01T00:00:00-05:00"},  // a day past the month carries over
      {2024, 13, 1, 0, 0, 0, "2025-01-01T00:00:00-05:00"},
      {2024, 3, 10, 2, 30, 0, "2024-03-10T03:30:00-04:00"},  // skipped by spring forward
      {2024, 11, 3, 1, 30, 0, "2024-11-03T01:30:00-04:00"},  // repeated: the first one
      {2024, 5, 1, 10, 30, 15.75, "2024-05-01T10:30:15.75-04:00"},
  };
  for (const auto& c : cases) {
    const auto d = ny.date(c.y, c.mo, c.d, c.h, c.mi, c.s);
    ASSERT_TRUE(d) << c.expected;
    EXPECT_NEAR(d->unixSeconds(), calendarISO(c.expected).unixSeconds(), 1e-6) << c.expected;
  }
}

TEST(Calendar, ComparesDaysInItsOwnZone) {
  // The two instants are an hour apart on either side of midnight UTC, but read 19:30 and 20:30 on
  // 1 May in New York.
  const Date lateUTC = calendarISO("2024-05-01T23:30:00Z");
  const Date earlyUTC = calendarISO("2024-05-02T00:30:00Z");
  EXPECT_FALSE(Calendar(TimeZone::utc()).isDateInSameDay(lateUTC, earlyUTC));
  EXPECT_TRUE(Calendar(calendarZone("America/New_York")).isDateInSameDay(lateUTC, earlyUTC));
}

TEST(Calendar, NamesWeekdaysAndMonthsInItsLocale) {
  // The list starts at Sunday in German too, so the name for weekday number w in the components
  // stands at index w - 1.
  const auto english = Calendar(TimeZone::utc(), "en_US_POSIX").weekdaySymbols();
  ASSERT_EQ(english.size(), 7u);
  EXPECT_EQ(english.front(), "Sunday");
  EXPECT_EQ(english.back(), "Saturday");
  EXPECT_EQ(Calendar(TimeZone::utc(), "de_DE").weekdaySymbols()[1], "Montag");
  const auto months = Calendar(TimeZone::utc(), "en_US_POSIX").monthSymbols();
  ASSERT_EQ(months.size(), 12u);
  EXPECT_EQ(months[2], "March");
}

TEST(DateFormatter, FormatsWithPatternsLocalesAndZones) {
  const Date may1 = calendarISO("2024-05-01T08:05:09Z");
  struct Case {
    const char* pattern;
    const char* locale;
    const char* zone;
    const char* expected;
  };
  // One instant serves all rows, so differences come from pattern, locale and zone alone. Text in
  // single quotes, such as the T, is copied as it stands.
  const Case cases[] = {
      {"h:mm a", "en_US_POSIX", "America/New_York", "4:05 AM"},
      {"MMM d", "en_US_POSIX", "UTC", "May 1"},
      {"MMM d, yyyy", "en_US_POSIX", "Asia/Tokyo", "May 1, 2024"},
      {"EEE, d MMM yyyy HH:mm:ss Z", "en_US_POSIX", "Europe/Berlin",
       "Wed, 1 May 2024 10:05:09 +0200"},
      {"EEEE, d. MMMM yyyy", "de_DE", "UTC", "Mittwoch, 1. Mai 2024"},
      {"yyyy-MM-dd'T'HH:mm:ss", "en_US_POSIX", "UTC", "2024-05-01T08:05:09"},
      // The calendar is Gregorian whatever the locale prefers (Thai would count Buddhist years).
      {"yyyy", "th_TH", "UTC", "2024"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateFormatter(c.pattern, c.locale, calendarZone(c.zone)).format(may1), c.expected)
        << c.pattern << " " << c.locale;
  }
}

TEST(DateFormatter, ParsesStrictly) {
  const DateFormatter monthDay("MMM d", "en_US_POSIX", TimeZone::utc());
  // The pattern has no year, so only month and day are checked.
  const auto parsed = monthDay.parse("Mar 4");
  ASSERT_TRUE(parsed);
  const DateComponents c = Calendar(TimeZone::utc()).components(*parsed);
  EXPECT_EQ(c.month, 3);
  EXPECT_EQ(c.day, 4);
  // The whole text must match: trailing characters, an unknown month name, swapped fields and a
  // missing day are all refused.
  for (const char* bad : {"Mar 4x", "Foo 4", "", "4 Mar", "Mar"}) {
    EXPECT_FALSE(monthDay.parse(bad)) << bad;
  }
  // The text names no zone, so the formatter's own applies: 10:30 in Berlin's summer time is
  // 08:30Z.
  const DateFormatter full("yyyy-MM-dd HH:mm", "en_US_POSIX", calendarZone("Europe/Berlin"));
  EXPECT_EQ(full.parse("2024-05-01 10:30"), calendarISO("2024-05-01T08:30:00Z"));
}

}  // namespace
}  // namespace zarodido
