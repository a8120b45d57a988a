// Display dates read back into dates, in calendars of several zones and locales and across
// daylight-saving changes; and the dates the message rows show (written by the engine adapter in
// English whatever the user's locale) read back to the minute they show.

#include "AI/MailDate.h"
#include "Engine/EngineStoreAdapter.h"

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
      {"Feb 29", Expected{2024, 2, 29, 9, 0}},
      {"February 29, 6:30 PM", Expected{2024, 2, 29, 18, 30}},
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

TEST(MailDate, TheRowsDatesReadBackToWhatTheyShowInEveryZoneAndLocale) {
  struct Zone {
    const char* zone;
    const char* locale;
  };
  const std::vector<Zone> zones = {{"Europe/Berlin", "de_DE"},   {"America/New_York", "en_US"},
                                   {"Australia/Sydney", "en_AU"}, {"Asia/Tokyo", "ja_JP"},
                                   {"Asia/Kolkata", "hi_IN"},     {"Pacific/Auckland", "en_NZ"},
                                   {"UTC", "fr_FR"}};
  // A row's date, and what its full text and its list text read back as (now: 12 June 2025,
  // 15:00 local). The full text keeps the minute within the year; the list text keeps it only
  // today, and gives 9:00 on the day otherwise. A date of another year reads back as the start of
  // its day (its year is read as the time piece, which is no time).
  struct Case {
    Expected shown;
    Expected full;
    Expected list;
  };
  const std::vector<Case> cases = {
      {{2025, 6, 12, 9, 41}, {2025, 6, 12, 9, 41}, {2025, 6, 12, 9, 41}},
      {{2025, 6, 12, 0, 5}, {2025, 6, 12, 0, 5}, {2025, 6, 12, 0, 5}},
      {{2025, 6, 12, 14, 59}, {2025, 6, 12, 14, 59}, {2025, 6, 12, 14, 59}},
      {{2025, 6, 11, 23, 59}, {2025, 6, 11, 23, 59}, {2025, 6, 11, 9, 0}},
      {{2025, 6, 11, 12, 0}, {2025, 6, 11, 12, 0}, {2025, 6, 11, 9, 0}},
      {{2025, 3, 3, 14, 15}, {2025, 3, 3, 14, 15}, {2025, 3, 3, 9, 0}},
      {{2025, 1, 1, 0, 0}, {2025, 1, 1, 0, 0}, {2025, 1, 1, 9, 0}},
      {{2024, 12, 24, 20, 30}, {2024, 12, 24, 0, 0}, {2024, 12, 24, 0, 0}},
      {{2024, 2, 29, 8, 0}, {2024, 2, 29, 0, 0}, {2024, 2, 29, 0, 0}},
  };
  for (const Zone& zone : zones) {
    const TimeZone timeZone = *TimeZone::named(zone.zone);
    const Calendar calendar(timeZone, zone.locale);
    const EngineStoreAdapter adapter("en_US", timeZone);
    const Date now = *calendar.date(2025, 6, 12, 15, 0);
    const auto at = [&](const Expected& e) { return *calendar.date(e.year, e.month, e.day, e.hour, e.minute); };
    for (const Case& c : cases) {
      const Date shown = at(c.shown).addingTimeInterval(37); // seconds are never shown
      const std::string full = adapter.formatFullTime(shown, now);
      const std::string list = adapter.formatListTime(shown, now);
      EXPECT_EQ(MailDate::parse(full, now, calendar), at(c.full)) << zone.zone << ": " << full;
      EXPECT_EQ(MailDate::parse(list, now, calendar), at(c.list)) << zone.zone << ": " << list;
    }
  }
}

TEST(MailDate, TheRowsDatesAcrossDaylightSavingChanges) {
  const Calendar utc(TimeZone::utc());
  const auto instant = [&](int month, int day, int hour, int minute) { return *utc.date(2025, month, day, hour, minute); };
  // Instants given in UTC: a time on either side of a change, shown on the day of the change or
  // the day after, reads back to the instant shown. A wall-clock time that the change repeats
  // reads back as its first occurrence, so its second occurrence comes back an hour early.
  struct Case {
    const char* zone;
    Date now;
    Date shown;
    Date read;
  };
  const std::vector<Case> cases = {
      // Berlin, 30 March: 02:00 CET becomes 03:00 CEST.
      {"Europe/Berlin", instant(3, 31, 8, 0), instant(3, 30, 0, 30), instant(3, 30, 0, 30)},  // 01:30 CET
      {"Europe/Berlin", instant(3, 31, 8, 0), instant(3, 30, 1, 30), instant(3, 30, 1, 30)},  // 03:30 CEST
      {"Europe/Berlin", instant(3, 30, 10, 0), instant(3, 30, 1, 0), instant(3, 30, 1, 0)},   // today, 03:00
      // Berlin, 26 October: 03:00 CEST becomes 02:00 CET; 02:30 comes twice.
      {"Europe/Berlin", instant(10, 26, 11, 0), instant(10, 26, 0, 30), instant(10, 26, 0, 30)},
      {"Europe/Berlin", instant(10, 26, 11, 0), instant(10, 26, 1, 30), instant(10, 26, 0, 30)},
      {"Europe/Berlin", instant(10, 27, 11, 0), instant(10, 26, 2, 30), instant(10, 26, 2, 30)},  // 03:30 CET
      // New York, 9 March: 02:00 EST becomes 03:00 EDT.
      {"America/New_York", instant(3, 10, 15, 0), instant(3, 9, 6, 30), instant(3, 9, 6, 30)},  // 01:30 EST
      {"America/New_York", instant(3, 10, 15, 0), instant(3, 9, 7, 30), instant(3, 9, 7, 30)},  // 03:30 EDT
      // New York, 2 November: 02:00 EDT becomes 01:00 EST; 01:30 comes twice.
      {"America/New_York", instant(11, 2, 17, 0), instant(11, 2, 5, 30), instant(11, 2, 5, 30)},
      {"America/New_York", instant(11, 2, 17, 0), instant(11, 2, 6, 30), instant(11, 2, 5, 30)},
      // Sydney, 6 April: 03:00 AEDT becomes 02:00 AEST; 2:30 comes twice.
      {"Australia/Sydney", instant(4, 6, 2, 0), instant(4, 5, 15, 30), instant(4, 5, 15, 30)},
      {"Australia/Sydney", instant(4, 6, 2, 0), instant(4, 5, 16, 30), instant(4, 5, 15, 30)},
      // Sydney, 5 October: 02:00 AEST becomes 03:00 AEDT.
      {"Australia/Sydney", instant(10, 5, 2, 0), instant(10, 4, 15, 30), instant(10, 4, 15, 30)},  // 01:30 AEST
      {"Australia/Sydney", instant(10, 5, 2, 0), instant(10, 4, 16, 30), instant(10, 4, 16, 30)},  // 03:30 AEDT
  };
  for (const Case& c : cases) {
    const TimeZone zone = *TimeZone::named(c.zone);
    const Calendar calendar(zone, "en_US");
    const std::string full = EngineStoreAdapter("en_US", zone).formatFullTime(c.shown, c.now);
    EXPECT_EQ(MailDate::parse(full, c.now, calendar), c.read) << c.zone << ": " << full;
  }
}

} // namespace
} // namespace brisvane
