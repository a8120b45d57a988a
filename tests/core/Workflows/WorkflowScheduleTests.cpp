// Schedule occurrences in fixed zones: daylight-saving gaps and repeats, and a locale whose week
// starts on Saturday (weekday numbers stay 1 = Sunday to 7 = Saturday).

#include "Workflows/WorkflowEngine.h"

#include "WorkflowTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace workflow_schedule_tests {

using namespace workflow_test;

// Both lookups start from the same instant, and the expected results are written as UTC text.
struct Case {
  std::string what;
  // Rows give hour, minute and weekdays in the calendar's local time; an empty weekday list means
  // every day.
  WorkflowSchedule schedule;
  std::string from;
  // Strictly later than from: starting exactly at 08:00 on 3 March, next is 08:00 on 4 March.
  // nullopt means that no occurrence exists.
  std::optional<std::string> next;
  // At or before from, so that same row expects 08:00 on 3 March itself.
  std::optional<std::string> last;
};

void check(const std::vector<Case>& cases, const Calendar& calendar) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing text rather than dates makes a failing row print readable times, and a missing
    // date stays nullopt instead of being dereferenced.
    const auto text = [](std::optional<Date> date) -> std::optional<std::string> {
      if (!date)
        return std::nullopt;
      return formatISO8601(*date);
    };
    EXPECT_EQ(text(WorkflowEngine::nextOccurrence(c.schedule, at(c.from), calendar)), c.next);
    EXPECT_EQ(text(WorkflowEngine::lastOccurrence(c.schedule, at(c.from), calendar)), c.last);
  }
}

// The nearest listed weekday wins in each direction, whatever its place in the list: with {1, 7}
// on Wednesday 5 March, next is Saturday the 8th and last is Sunday the 2nd. Days 0 and 8 match no
// date, so both lookups must end with nullopt.
TEST(WorkflowSchedule, OccurrencesAroundTheTimeOfDayAndTheWeek) {
  // 2025-03-03 is a Monday.
  check(
      {
          {"just before",
           {8, 0, {}},
           "2025-03-03T07:59:59Z",
           "2025-03-03T08:00:00Z",
           "2025-03-02T08:00:00Z"},
          {"exactly at",
           {8, 0, {}},
           "2025-03-03T08:00:00Z",
           "2025-03-04T08:00:00Z",
           "2025-03-03T08:00:00Z"},
          {"a fraction after",
           {8, 0, {}},
           "2025-03-03T08:00:00.5Z",
           "2025-03-04T08:00:00Z",
           "2025-03-03T08:00:00Z"},
          {"Mondays, on a Monday after",
           {8, 0, {2}},
           "2025-03-03T09:00:00Z",
           "2025-03-10T08:00:00Z",
           "2025-03-03T08:00:00Z"},
          {"Mondays, on a Monday before",
           {8, 0, {2}},
           "2025-03-03T07:00:00Z",
           "2025-03-03T08:00:00Z",
           "2025-02-24T08:00:00Z"},
          {"weekends on a Wednesday",
           {8, 0, {1, 7}},
           "2025-03-05T12:00:00Z",
           "2025-03-08T08:00:00Z",
           "2025-03-02T08:00:00Z"},
          {"no real weekday", {8, 0, {0, 8}}, "2025-03-05T12:00:00Z", std::nullopt, std::nullopt},
      },
      utcCalendar());
}

// New York is five hours behind UTC in winter and four in summer. 02:30 on 10 March does not
// exist, so it moves to 03:00 local, 07:00Z, and that instant counts as the day's occurrence. On 3
// November 01:30 comes at 05:30Z and again at 06:30Z; only the first counts, so the day has one
// occurrence.
TEST(WorkflowSchedule, DaylightSavingGapsAndRepeatsInNewYork) {
  // Clocks jump from 02:00 to 03:00 on 2024-03-10 and go back from 02:00 to 01:00 on 2024-11-03.
  check(
      {
          {"a skipped time becomes the end of the gap",
           {2, 30, {}},
           "2024-03-10T05:00:00Z",
           "2024-03-10T07:00:00Z",
           "2024-03-09T07:30:00Z"},
          {"the day after the gap",
           {2, 30, {}},
           "2024-03-10T07:00:00Z",
           "2024-03-11T06:30:00Z",
           "2024-03-10T07:00:00Z"},
          {"08:00 keeps local time across the change",
           {8, 0, {}},
           "2024-03-09T14:00:00Z",
           "2024-03-10T12:00:00Z",
           "2024-03-09T13:00:00Z"},
          {"a repeated time is its first instance",
           {1, 30, {}},
           "2024-11-03T04:00:00Z",
           "2024-11-03T05:30:00Z",
           "2024-11-02T05:30:00Z"},
          {"not again at the second instance",
           {1, 30, {}},
           "2024-11-03T05:30:00Z",
           "2024-11-04T06:30:00Z",
           "2024-11-03T05:30:00Z"},
          {"Sundays only, across the gap",
           {2, 30, {1}},
           "2024-03-04T12:00:00Z",
           "2024-03-10T07:00:00Z",
           "2024-03-03T07:30:00Z"},
      },
      zoneCalendar("America/New_York"));
}

TEST(WorkflowSchedule, AWeekThatStartsOnSaturdayAndAGapAtMidnight) {
  // Tehran, whose calendar week starts on Saturday: on 2021-03-22 clocks went from 00:00 to
  // 01:00 (+03:30 to +04:30), and on 2021-09-22 from 00:00 back to 23:00 the day before.
  const Calendar tehran = zoneCalendar("Asia/Tehran", "fa_IR");
  // 09:00 on Saturday 20 March is 05:30Z; a week later, with the larger offset, it is 04:30Z.
  // 00:30 on 22 March falls in the gap and moves to 01:00 local, which is 20:30Z on the 21st.
  // 23:30 on 21 September comes at 19:00Z and again at 20:00Z, and the first is taken.
  check(
      {
          {"Saturdays are 7",
           {9, 0, {7}},
           "2021-03-17T12:00:00Z",
           "2021-03-20T05:30:00Z",
           "2021-03-13T05:30:00Z"},
          {"Saturdays after the change",
           {9, 0, {7}},
           "2021-03-21T12:00:00Z",
           "2021-03-27T04:30:00Z",
           "2021-03-20T05:30:00Z"},
          {"Sundays are 1",
           {9, 0, {1}},
           "2021-03-17T12:00:00Z",
           "2021-03-21T05:30:00Z",
           "2021-03-14T05:30:00Z"},
          {"a midnight that does not exist",
           {0, 30, {}},
           "2021-03-21T19:00:00Z",
           "2021-03-21T20:30:00Z",
           "2021-03-20T21:00:00Z"},
          {"the first of two 23:30s",
           {23, 30, {}},
           "2021-09-21T12:00:00Z",
           "2021-09-21T19:00:00Z",
           "2021-09-20T19:00:00Z"},
      },
      tehran);
  // The same schedule in another zone is another instant.
  EXPECT_NE(WorkflowEngine::nextOccurrence({9, 0, {}}, at("2021-03-17T00:00:00Z"), tehran),
            WorkflowEngine::nextOccurrence({9, 0, {}}, at("2021-03-17T00:00:00Z"), utcCalendar()));
}

} // namespace workflow_schedule_tests
} // namespace zarodido
