// Snooze choices: wake times on the user's calendar (weekends of the locale, clock changes) and
// the toast sentences.

#include "Shell/SnoozeChoice.h"
#include "Triage/SnoozeMenuButton.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using zarodido::Calendar;
using zarodido::Date;
using zarodido::TimeZone;

// Checks the wake times, labels and menu titles of the snooze choices against fixed dates in named
// time zones. The helpers turn a zone, a locale and local clock fields into calendars and dates,
// and the wake table states both the present and the expected time in those local fields. The
// current time is passed in with each call, so results do not depend on when or where the tests
// run.
Calendar calendarIn(const char* zone, const char* locale = "en_GB") {
  return Calendar(*TimeZone::named(zone), locale);
}

// The calendar's result is dereferenced directly, so the fields must name a time it can turn into
// a date.
Date at(const Calendar& c, int y, int mo, int d, int h, int mi = 0) { return *c.date(y, mo, d, h, mi); }

// Both arrays hold year, month, day, hour and minute as local time in the row's zone. The locale
// matters for the weekend rows, where he_IL makes Friday the first weekend day.
struct WakeCase {
  const char* name;
  const char* zone;
  const char* locale;
  SnoozeChoice choice;
  int now[5];
  int wake[5];
};

// 2026-12-14 is a Monday; 2026-12-18 a Friday; 19/20 December the weekend.
const WakeCase wakeCases[] = {
    {"later today from 14:20", "Europe/London", "en_GB", SnoozeChoice::laterToday, {2026, 12, 16, 14, 20}, {2026, 12, 16, 18, 0}},
    {"later today from 14:00", "Europe/London", "en_GB", SnoozeChoice::laterToday, {2026, 12, 16, 14, 0}, {2026, 12, 16, 18, 0}},
    {"later today late at night", "Europe/London", "en_GB", SnoozeChoice::laterToday, {2026, 12, 16, 22, 30}, {2026, 12, 17, 2, 0}},
    {"tomorrow at 23:59", "Europe/London", "en_GB", SnoozeChoice::tomorrow, {2026, 12, 16, 23, 59}, {2026, 12, 17, 8, 0}},
    {"next week from a Monday", "Europe/London", "en_GB", SnoozeChoice::nextWeek, {2026, 12, 14, 9, 0}, {2026, 12, 21, 8, 0}},
    {"next week from a Sunday", "Europe/London", "en_GB", SnoozeChoice::nextWeek, {2026, 12, 20, 9, 0}, {2026, 12, 21, 8, 0}},
    {"weekend from a Wednesday", "Europe/London", "en_GB", SnoozeChoice::thisWeekend, {2026, 12, 16, 9, 0}, {2026, 12, 19, 8, 0}},
    {"weekend early on Saturday", "Europe/London", "en_GB", SnoozeChoice::thisWeekend, {2026, 12, 19, 7, 0}, {2026, 12, 19, 8, 0}},
    {"weekend on Saturday from 08:00", "Europe/London", "en_GB", SnoozeChoice::thisWeekend, {2026, 12, 19, 8, 0}, {2026, 12, 20, 8, 0}},
    {"weekend early on Sunday", "Europe/London", "en_GB", SnoozeChoice::thisWeekend, {2026, 12, 20, 6, 0}, {2026, 12, 20, 8, 0}},
    {"weekend on Sunday afternoon", "Europe/London", "en_GB", SnoozeChoice::thisWeekend, {2026, 12, 20, 15, 0}, {2026, 12, 26, 8, 0}},
    {"Friday and Saturday weekend from a Thursday", "Asia/Jerusalem", "he_IL", SnoozeChoice::thisWeekend, {2026, 12, 17, 9, 0}, {2026, 12, 18, 8, 0}},
    // Clocks go forward at 02:00 on 29 March 2026 in Berlin: the hour after 23:30 + 3 h is 04:00.
    {"later today across the spring change", "Europe/Berlin", "de_DE", SnoozeChoice::laterToday, {2026, 3, 28, 23, 30}, {2026, 3, 29, 4, 0}},
    {"tomorrow across the spring change", "Europe/Berlin", "de_DE", SnoozeChoice::tomorrow, {2026, 3, 28, 20, 0}, {2026, 3, 29, 8, 0}},
    {"tomorrow across the autumn change", "Europe/Berlin", "de_DE", SnoozeChoice::tomorrow, {2026, 10, 24, 20, 0}, {2026, 10, 25, 8, 0}},
    // Santiago skips midnight on 6 September 2026: that day starts at 01:00.
    {"tomorrow when midnight is skipped", "America/Santiago", "es_CL", SnoozeChoice::tomorrow, {2026, 9, 5, 20, 0}, {2026, 9, 6, 8, 0}},
};

TEST(SnoozeChoice, WakeTimes) {
  for (const auto& row : wakeCases) {
    const Calendar c = calendarIn(row.zone, row.locale);
    const Date now = at(c, row.now[0], row.now[1], row.now[2], row.now[3], row.now[4]);
    const Date expected = at(c, row.wake[0], row.wake[1], row.wake[2], row.wake[3], row.wake[4]);
    // Later today is the first full hour strictly after now plus three hours: 14:20 gives 17:20
    // and so 18:00, and 14:00 gives 17:00 and so also 18:00. The morning choices aim at 08:00
    // local time, not at a fixed distance: in Berlin, 20:00 to 08:00 lasts 11 hours over the
    // spring change and 13 over the autumn one.
    const Date wake = SnoozeChoices::date(row.choice, now, c);
    // The difference in seconds helps to read a failure: 3600 either way points at a clock change.
    EXPECT_EQ(wake, expected) << row.name << ": off by " << wake.timeIntervalSince(expected) << " s";
  }
}

// Steps of 17 minutes give each round a different minute of the hour, so starts on, just after and
// just before a full hour are all tried. The ten hours on the clock are eleven real ones here.
TEST(SnoozeChoice, LaterTodayLiesThreeToFourHoursAhead) {
  const Calendar c = calendarIn("Europe/Berlin", "de_DE");
  // Across the autumn change too, where 02:00-03:00 comes twice.
  for (Date now = at(c, 2026, 10, 24, 20, 0); now < at(c, 2026, 10, 25, 6, 0); now = now.addingTimeInterval(17 * 60)) {
    const double ahead = SnoozeChoices::date(SnoozeChoice::laterToday, now, c).timeIntervalSince(now);
    EXPECT_GT(ahead, 3 * 3600.0);
    // Four hours exactly is allowed: from 20:00, three hours on is 23:00, itself a full hour, so
    // the wake moves to 00:00.
    EXPECT_LE(ahead, 4 * 3600.0);
  }
}

TEST(SnoozeChoice, WeekendWakeIsNoneOnceTheWeekendsMorningsHavePassed) {
  const Calendar c = calendarIn("Europe/London");
  // The result is empty here, whereas the thisWeekend choice at this same moment falls through to
  // Saturday the 26th.
  EXPECT_FALSE(SnoozeChoices::weekendWake(at(c, 2026, 12, 20, 15, 0), c));
  EXPECT_EQ(SnoozeChoices::weekendWake(at(c, 2026, 12, 20, 7, 59), c), at(c, 2026, 12, 20, 8, 0));
  // Sunday 08:00 is still to come at this point, but nextWeekendWake skips the rest of the running
  // weekend.
  EXPECT_EQ(SnoozeChoices::nextWeekendWake(at(c, 2026, 12, 19, 9, 0), c), at(c, 2026, 12, 26, 8, 0));
}

TEST(SnoozeChoice, RawValuesAreExact) {
  for (SnoozeChoice choice : SnoozeChoices::allCases)
    EXPECT_EQ(SnoozeChoices::fromString(SnoozeChoices::toString(choice)), choice);
  // Matching is exact: a capital letter, a trailing space, an empty text and a shortened name each
  // give no choice.
  for (const char* text : {"LaterToday", "tomorrow ", "", "weekend"}) EXPECT_FALSE(SnoozeChoices::fromString(text)) << text;
}

TEST(SnoozeChoice, Labels) {
  const Calendar c = calendarIn("Europe/London");
  const Date now = at(c, 2026, 12, 16, 14, 20);
  EXPECT_EQ(SnoozeChoices::label(at(c, 2026, 12, 16, 18, 0), now, c), "Snoozed until 18:00");
  // The wording follows the calendar day, not the distance: 02:00 is only 11 h 40 min away but
  // already counts as tomorrow.
  EXPECT_EQ(SnoozeChoices::label(at(c, 2026, 12, 17, 2, 0), now, c), "Snoozed until tomorrow, 02:00");
  EXPECT_EQ(SnoozeChoices::label(at(c, 2026, 12, 19, 8, 0), now, c), "Snoozed until Saturday, 19 Dec, 08:00");
}

TEST(SnoozeMenu, ItemsFollowTheWeekend) {
  const Calendar c = calendarIn("Europe/London");
  auto titles = [&](Date now) {
    std::vector<std::string> out;
    for (const auto& item : SnoozeMenuButton::items(now, c)) out.push_back(item.title);
    return out;
  };
  // Both weekend mornings have passed, so that item is left out. Tomorrow and Next Week fall on
  // the same Monday 08:00 and both stay, as equal times are not merged.
  EXPECT_EQ(titles(at(c, 2026, 12, 20, 15, 0)),
            (std::vector<std::string>{"Later Today (Sun 19:00)", "Tomorrow (Mon 08:00)", "Next Week (Mon 08:00)"}));
  EXPECT_EQ(titles(at(c, 2026, 12, 18, 10, 0)),
            (std::vector<std::string>{"Later Today (Fri 14:00)", "Tomorrow (Sat 08:00)", "This Weekend (Sat 08:00)",
                                      "Next Week (Mon 08:00)"}));
  // Before 08:00 on Sunday the weekend item is still offered, in third place and aimed at that
  // same morning.
  EXPECT_EQ(titles(at(c, 2026, 12, 20, 7, 0)).at(2), "This Weekend (Sun 08:00)");
}

} // namespace
} // namespace brisvane
