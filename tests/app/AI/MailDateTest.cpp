// Display dates read back into dates, in calendars of several zones and locales and across
// daylight-saving changes.

#include "AI/MailDate.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using namespace zarodido;

struct Expected {
  int year, month, day, hour, minute;
};

TEST(MailDate, DisplayDatesInSeveralZonesAndLocales) {
  struct Zone {
    const char* zone;
    const char* locale;
  };
  const std::vector<Zone> zones = {{"Europe/Berlin", "de_DE"}, {"America/New_York", "en_US"},
                                   {"Australia/Sydney", "en_AU"}, {"Asia/Tokyo", "ja_JP"}, {"UTC", "fr_FR"}};
  // now: Thursday 12 June 2025, 15:00 local.
  const std::vector<std::pair<std::string, std::optional<Expected>>> cases = {
      {"Just now", std::nullopt},
      {"  just NOW\t", std::nullopt},
      {"9:41 AM", Expected{2025, 6, 12, 9, 41}},
      {"11:05 PM", Expected{2025, 6, 12, 23, 5}},
      {"Today", Expected{2025, 6, 12, 9, 0}},
      {"Yesterday", Expected{2025, 6, 11, 9, 0}},
      {"Yesterday, 3:15 PM", Expected{2025, 6, 11, 15, 15}},
      {"Mar 3", Expected{2025, 3, 3, 9, 0}},
      {"March 3, 2:15 PM", Expected{2025, 3, 3, 14, 15}},
      {"Dec 24, 8:00 AM", Expected{2024, 12, 24, 8, 0}},
      {"Jun 12", Expected{2025, 6, 12, 9, 0}},
      {"Mar 3, 2024", Expected{2025, 3, 3, 0, 0}},
      {"Mon, 9:41 AM", std::nullopt},
      {"", std::nullopt},
      {"tomorrow", std::nullopt},
      {"Today, 14:30", std::nullopt},
  };
  for (const Zone& zone : zones) {
    const Calendar calendar(*TimeZone::named(zone.zone), zone.locale);
    const Date now = *calendar.date(2025, 6, 12, 15, 0);
    for (const auto& [text, expected] : cases) {
      SCOPED_TRACE(std::string(zone.zone) + ": " + text);
      const Date got = MailDate::parse(text, now, calendar);
      if (!expected) {
        EXPECT_EQ(got, now);
        continue;
      }
      EXPECT_EQ(got, *calendar.date(expected->year, expected->month, expected->day, expected->hour, expected->minute));
    }
  }
}

TEST(MailDate, AcrossDaylightSavingChanges) {
  const Calendar berlin(*TimeZone::named("Europe/Berlin"), "de_DE");
  // 30 March 2025: 02:00 becomes 03:00. A skipped 2:30 AM is the first time after the gap.
  const Date spring = *berlin.date(2025, 3, 30, 12, 0);
  const Date skipped = MailDate::parse("2:30 AM", spring, berlin);
  EXPECT_EQ(skipped, *berlin.date(2025, 3, 30, 3, 0));
  // The day before the change, "Yesterday" keeps its wall-clock time.
  const Date after = *berlin.date(2025, 3, 31, 10, 0);
  EXPECT_EQ(MailDate::parse("Yesterday, 2:15 PM", after, berlin), *berlin.date(2025, 3, 30, 14, 15));
  // 26 October 2025: 03:00 becomes 02:00 again. A repeated 2:30 AM is its first occurrence.
  const Date autumn = *berlin.date(2025, 10, 26, 12, 0);
  const Date repeated = MailDate::parse("2:30 AM", autumn, berlin);
  EXPECT_EQ(berlin.components(repeated).hour, 2);
  EXPECT_EQ(berlin.components(repeated.addingTimeInterval(3600)).hour, 2);
  // A month and day across the change: the start of that day.
  EXPECT_EQ(MailDate::parse("Mar 30, 2025", autumn, berlin), berlin.startOfDay(spring));
}

} // namespace
} // namespace brisvane
