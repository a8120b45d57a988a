/*
 * Checks how bestDate chooses the start of a ticket from lines of mail text, and how routeOf reads
 * a route from the subject or the lines. Each date row gives a zone, the time the mail was sent
 * and the lines; past and far-off dates are judged from the sending time, and the zone turns the
 * written local time into an instant. The last test repeats both readings with two million blanks
 * inside a date or a route.
 */
#include "Desktop/TicketReaders.h"

#include "Support/Time/ISO8601.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido::ticket_dates_and_routes_tests {
namespace {

// Dereferences the parse result without a check, so the text must be a valid ISO 8601 time.
Date at(const char* iso) {
  return *parseISO8601(iso);
}

struct DateCase {
  const char* name;
  const char* zone;
  const char* sent;
  std::vector<std::string> lines;
  // Empty when no date may be chosen. The flag in TicketDate is compared too, so a date at the
  // right instant still fails if it claims a time that the line does not give.
  std::optional<TicketDate> expected;
};

void PrintTo(const DateCase& c, std::ostream* out) {
  *out << c.name;
}

class TicketBestDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(TicketBestDateTest, ChoosesTheStart) {
  const DateCase& c = GetParam();
  EXPECT_EQ(TicketReaders::bestDate(c.lines, at(c.sent), *TimeZone::named(c.zone)), c.expected);
}

// Takes the instant in UTC, not the written local time: 7.30 p.m. on 3 March in New York, five
// hours behind, is 00:30 on 4 March here.
TicketDate timed(const char* iso) {
  return TicketDate{at(iso), true};
}

// A date without a time stands for local midnight, so the UTC text can name the day before: 3
// March in Tokyo, nine hours ahead, begins at 15:00 on 2 March.
TicketDate untimed(const char* iso) {
  return TicketDate{at(iso), false};
}

// A timed date may lie up to twelve hours before the sending time: for mail sent on 10 March at
// 12:00, 02:00 that day is ten hours back and is taken, while 23:00 the day before is thirteen
// hours back and is passed over. If no timed date qualifies, a cued one stands even when past, so
// "Starts: 1 March 2026 10:00" is chosen. An uncued date without a time is not taken. In the
// clock-change rows the skipped 01:30 in London keeps offset zero, and the repeated 01:30 in
// October counts as summer time, 00:30 UTC.
INSTANTIATE_TEST_SUITE_P(
    Lines, TicketBestDateTest,
    ::testing::Values(
        // The three forms and the ways a time is written, in fixed zones.
        DateCase{"dayMonthYearTime",
                 "Europe/London",
                 "2026-01-10T12:00:00Z",
                 {"Departs 3 March 2026 14:05"},
                 timed("2026-03-03T14:05:00Z")},
        DateCase{"monthDayYearPM",
                 "America/New_York",
                 "2026-01-10T12:00:00Z",
                 {"Event date: March 3rd, 2026 - 7.30 p.m."},
                 timed("2026-03-04T00:30:00Z")},
        DateCase{"isoForm",
                 "Asia/Kolkata",
                 "2026-01-10T12:00:00Z",
                 {"2026-03-03 09:30"},
                 timed("2026-03-03T04:00:00Z")},
        DateCase{"noonPM",
                 "UTC",
                 "2026-01-10T12:00:00Z",
                 {"When: 3 Mar 2026, 12:00 pm"},
                 timed("2026-03-03T12:00:00Z")},
        DateCase{"halfPastMidnightAM",
                 "UTC",
                 "2026-01-10T12:00:00Z",
                 {"When: 3 Mar 2026, 12:30 am"},
                 timed("2026-03-03T00:30:00Z")},
        DateCase{"hFormat",
                 "Europe/Paris",
                 "2026-01-10T12:00:00Z",
                 {"Début du concert / Doors open: 3 mars 2026 / 4 April 2026 20h15"},
                 timed("2026-04-04T18:15:00Z")},
        DateCase{"dateWithoutTimeIsLocalMidnight",
                 "Asia/Tokyo",
                 "2026-01-10T12:00:00Z",
                 {"Date: 3 March 2026"},
                 untimed("2026-03-02T15:00:00Z")},
        DateCase{"timeTooFarAfterDate",
                 "UTC",
                 "2026-01-10T12:00:00Z",
                 {"When: 3 March 2026 (gates at the north entrance) 18:00"},
                 untimed("2026-03-03T00:00:00Z")},
        // Clock changes: a skipped time is read with the offset before the change, a repeated
        // one as its first occurrence.
        DateCase{"springForwardLondon",
                 "Europe/London",
                 "2026-03-01T12:00:00Z",
                 {"Departs 29 March 2026 01:30"},
                 timed("2026-03-29T01:30:00Z")},
        DateCase{"fallBackLondon",
                 "Europe/London",
                 "2026-10-01T12:00:00Z",
                 {"Departs 25 October 2026 01:30"},
                 timed("2026-10-25T00:30:00Z")},
        DateCase{"springForwardNewYork",
                 "America/New_York",
                 "2026-03-01T12:00:00Z",
                 {"Departure: Mar 8, 2026 2:30 AM"},
                 timed("2026-03-08T07:30:00Z")},
        DateCase{"summerTimeOffset",
                 "Europe/London",
                 "2026-03-01T12:00:00Z",
                 {"Departs 14 May 2026 09:40"},
                 timed("2026-05-14T08:40:00Z")},
        // Preferences.
        DateCase{"timedBeatsEarlierCuedTimedInThePast",
                 "UTC",
                 "2026-03-10T12:00:00Z",
                 {"Booked on: date: 1 March 2026 10:00", "Flight 20 March 2026 08:15"},
                 timed("2026-03-20T08:15:00Z")},
        DateCase{"cuedUntimedWhenNoTimedQualifies",
                 "UTC",
                 "2026-03-10T12:00:00Z",
                 {"Starts: 1 March 2026 10:00", "Date: 25 March 2026", "Printed 20 March 2026"},
                 timed("2026-03-01T10:00:00Z")},
        DateCase{"graceOfTwelveHours",
                 "UTC",
                 "2026-03-10T12:00:00Z",
                 {"When: 10 March 2026 02:00", "Also 12 March 2026 09:00"},
                 timed("2026-03-10T02:00:00Z")},
        DateCase{"thirteenHoursBeforeIsTooEarly",
                 "UTC",
                 "2026-03-10T12:00:00Z",
                 {"When: 9 March 2026 23:00", "Also 12 March 2026 09:00"},
                 timed("2026-03-12T09:00:00Z")},
        DateCase{"uncuedUntimedIsNeverChosen",
                 "UTC",
                 "2026-03-10T12:00:00Z",
                 {"Thanks for your order of 9 March 2026"},
                 std::nullopt},
        DateCase{"beyondTwoYearsTriesTheNextForm",
                 "UTC",
                 "2026-03-10T12:00:00Z",
                 {"Date: 3 March 2029 or 2026-04-01 10:00"},
                 timed("2026-04-01T10:00:00Z")},
        DateCase{"weekdayCue",
                 "UTC",
                 "2026-03-10T12:00:00Z",
                 {"Sunday 3 May 2026"},
                 untimed("2026-05-03T00:00:00Z")},
        DateCase{"weekdayWithoutDayIsNoCue",
                 "UTC",
                 "2026-03-10T12:00:00Z",
                 {"Sunday brunch on 3 May 2026"},
                 std::nullopt},
        DateCase{"cueWithoutDateReadsTheWholeLineUncued",
                 "UTC",
                 "2026-03-10T12:00:00Z",
                 {"Departure: see below" + std::string(120, ' ') + "12 April 2026 11:00"},
                 timed("2026-04-12T11:00:00Z")},
        DateCase{"windowOf120Units",
                 "UTC",
                 "2026-03-10T12:00:00Z",
                 {"Doors open " + std::string(120, '.') + " 12 April 2026"},
                 std::nullopt},
        DateCase{
            "dayOutOfRange", "UTC", "2026-03-10T12:00:00Z", {"Date: 32 March 2026"}, std::nullopt},
        DateCase{"nothing", "UTC", "2026-03-10T12:00:00Z", {"See you soon"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TicketRoutes, RoutesFromCodesOrTheSubject) {
  struct Row {
    std::string subject;
    std::vector<std::string> lines;
    std::optional<std::string> route;
  };
  // A line needs a code in brackets after each place, while the subject may also name a route as
  // plain "Accra to London". Places must begin with a capital, and in a plain route nothing may
  // follow the second place, so "Accra to London soon" gives nothing. The St. John's row shows
  // that a later line is read too and that the arrow needs no blanks around it.
  for (const Row& row : std::vector<Row>{
           {"Your trip", {"London (LHR) to Accra (ACC)"}, "London → Accra"},
           {"Flights: Accra (ACC) – London (LHR)", {}, "Accra → London"},
           {"Booking for Accra to London", {}, "Accra → London"},
           {"Trip from New York City to San Juan", {}, "New York City → San Juan"},
           {"Your trip", {"Note", "St. John's (YYT)→Halifax (YHZ)"}, "St. John's → Halifax"},
           {"Your trip", {"london (LHR) to accra (ACC)"}, std::nullopt},
           {"Accra to London soon", {}, std::nullopt},
           {"Your trip", {"Accra to London"}, std::nullopt},
       }) {
    EXPECT_EQ(TicketReaders::routeOf(row.subject, row.lines), row.route) << row.subject;
  }
}

TEST(TicketDatesHostile, LongRunsInsideAPatternStillMatch) {
  // Two million blanks where a pattern loops over white space: more than the engine's
  // backtracking stack holds when the loop keeps a frame per character, so a pattern written that
  // way gives up and the date or the route is missed.
  const std::string blanks(2'000'000, ' ');
  const Date sent = at("2026-01-10T12:00:00Z");
  const TimeZone zone = *TimeZone::named("UTC");
  const struct {
    const char* name;
    std::string line;
    // The full instant is compared because a lost "pm" in the last row would not empty the result
    // but turn 19:05 into 07:05.
    std::optional<TicketDate> expected;
  } rows[] = {
      {"blanksAfterTheDay", "Departs 3" + blanks + "March 2026 14:05",
       timed("2026-03-03T14:05:00Z")},
      {"blanksBeforeTheYear", "Departs March 3," + blanks + "2026 14:05",
       timed("2026-03-03T14:05:00Z")},
      {"blanksBeforeTheMeridiem", "Kestrel Hall 2026-03-03 7:05" + blanks + "pm",
       timed("2026-03-03T19:05:00Z")},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(TicketReaders::bestDate({r.line}, sent, zone), r.expected) << r.name;
    // Each line holds the run once. Checking the copy with one blank as well tells a pattern that
    // fails on the plain form apart from one that fails only on the long run.
    const std::string oneBlank =
        std::string(r.line).replace(r.line.find(blanks), blanks.size(), " ");
    EXPECT_EQ(TicketReaders::bestDate({oneBlank}, sent, zone), r.expected)
        << r.name << ", one blank";
  }
  // Here the run lies between the first code and the word that joins the two places.
  EXPECT_EQ(TicketReaders::routeOf("Your trip", {"London (LHR)" + blanks + "to Accra (ACC)"}),
            "London → Accra");
}

} // namespace
} // namespace zarodido::ticket_dates_and_routes_tests
