// Schedule occurrences in the caller's calendar, with the daylight-saving rules: a local time the
// day skips resolves to the first instant after the gap, a repeated one to its first instance.

#include "Workflows/WorkflowEngine.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace zarodido {

namespace {

using LocalTime = std::tuple<int, int, int, int, int, int>;

LocalTime localTime(const Calendar& calendar, Date date) {
  const DateComponents c = calendar.components(date);
  return {c.year, c.month, c.day, c.hour, c.minute, c.second};
}

// The instant at hour:minute:00 local time on the calendar date of `day`.
std::optional<Date> placeTime(const Calendar& calendar, Date day, int hour, int minute) {
  const DateComponents date = calendar.components(day);
  const std::optional<Date> placed =
      calendar.date(date.year, date.month, date.day, hour, minute, 0);
  if (!placed)
    return std::nullopt;
  const LocalTime wanted{date.year, date.month, date.day, hour, minute, 0};
  if (localTime(calendar, *placed) == wanted)
    return placed;
  // The wall time falls into a gap: the calendar read it with the offset before the change, so
  // the instant lies past the change. The first instant after the gap is the change itself: the
  // first second whose local time reads later than the wanted time. Offsets change by at most a
  // day, so the change lies within the day before the placed instant.
  double before = std::floor(placed->timeIntervalSinceReferenceDate) - 86'400;
  double after = std::floor(placed->timeIntervalSinceReferenceDate);
  if (localTime(calendar, Date(before)) > wanted || localTime(calendar, Date(after)) <= wanted)
    return std::nullopt;
  while (after - before > 1) {
    const double middle = std::floor((before + after) / 2);
    (localTime(calendar, Date(middle)) > wanted ? after : before) = middle;
  }
  const DateComponents first = calendar.components(Date(after));
  if (first.year != date.year || first.month != date.month || first.day != date.day)
    return std::nullopt;
  return Date(after);
}

bool onListedDay(const WorkflowSchedule& schedule, const Calendar& calendar, Date candidate) {
  if (schedule.weekdays.empty())
    return true;
  const int64_t weekday = calendar.components(candidate).weekday;
  return std::find(schedule.weekdays.begin(), schedule.weekdays.end(), weekday) !=
         schedule.weekdays.end();
}

std::optional<Date> occurrence(const WorkflowSchedule& schedule, Date from,
                               const Calendar& calendar, int direction) {
  if (schedule.hour < 0 || schedule.hour > 23 || schedule.minute < 0 || schedule.minute > 59)
    return std::nullopt;
  for (int k = 0; k <= 7; ++k) {
    const std::optional<Date> day = calendar.adding(CalendarUnit::day, direction * k, from);
    if (!day)
      continue;
    const std::optional<Date> candidate = placeTime(calendar, *day, static_cast<int>(schedule.hour),
                                                    static_cast<int>(schedule.minute));
    if (!candidate)
      continue;
    const bool inOrder = direction > 0 ? *candidate > from : *candidate <= from;
    if (inOrder && onListedDay(schedule, calendar, *candidate))
      return candidate;
  }
  return std::nullopt;
}

} // namespace

std::optional<Date> WorkflowEngine::nextOccurrence(const WorkflowSchedule& schedule, Date after,
                                                   const Calendar& calendar) {
  return occurrence(schedule, after, calendar, 1);
}

std::optional<Date> WorkflowEngine::lastOccurrence(const WorkflowSchedule& schedule,
                                                   Date atOrBefore, const Calendar& calendar) {
  return occurrence(schedule, atOrBefore, calendar, -1);
}

} // namespace zarodido
