#include "AI/MailDate.h"

#include "Support/Text/Unicode.h"

#include <optional>
#include <string>

namespace brisvane {
using namespace zarodido;

namespace {

std::string trimmed(std::string_view text) { return text::trimmingWhiteSpace(text); }

/// Month and day of a "MMMM d" or "MMM d" text, read in UTC so the text's own fields come back.
/// The text is read as a day of a leap year, so that "Feb 29" is a day too.
std::optional<DateComponents> monthAndDay(const std::string& day) {
  static const DateFormatter full("MMMM d yyyy", "en_US_POSIX", TimeZone::utc());
  static const DateFormatter shortName("MMM d yyyy", "en_US_POSIX", TimeZone::utc());
  const std::string dated = day + " 2000";
  std::optional<Date> parsed = full.parse(dated);
  if (!parsed) parsed = shortName.parse(dated);
  if (!parsed) return std::nullopt;
  return Calendar(TimeZone::utc()).components(*parsed);
}

/// The start of the latest day with that month and day that is not after now: this year's, else
/// last year's. A 29 February goes back to the latest year that has one (a common year would
/// carry it over to 1 March). Nothing when the calendar builds no such day.
std::optional<Date> latestDay(int month, int day, Date now, const Calendar& calendar) {
  const int year = calendar.components(now).year;
  for (int candidateYear = year; candidateYear >= year - 8; --candidateYear) {
    const std::optional<Date> candidate = calendar.date(candidateYear, month, day);
    if (!candidate) return std::nullopt;
    const DateComponents got = calendar.components(*candidate);
    if (got.month != month || got.day != day) continue;
    if (candidate->timeIntervalSinceReferenceDate <= now.timeIntervalSinceReferenceDate) return candidate;
  }
  return std::nullopt;
}

std::optional<DateComponents> clockTime(const std::string& time) {
  static const DateFormatter twelveHour("h:mm a", "en_US_POSIX", TimeZone::utc());
  const std::optional<Date> parsed = twelveHour.parse(time);
  if (!parsed) return std::nullopt;
  return Calendar(TimeZone::utc()).components(*parsed);
}

/// `base`'s day at hour:minute:00 in the calendar: a wall-clock time that a daylight-saving change
/// skips gives the first time after the gap, one that it repeats gives its first occurrence.
Date atTime(Date base, int hour, int minute, const Calendar& calendar) {
  const DateComponents day = calendar.components(base);
  const std::optional<Date> found = calendar.date(day.year, day.month, day.day, hour, minute, 0);
  if (!found) return base;
  Date result = *found;
  const DateComponents got = calendar.components(result);
  if (got.hour != hour || got.minute != minute) {
    // Skipped: the calendar read it with the offset before the change; the gap ends on the hour.
    result = result.addingTimeInterval(-60.0 * got.minute - got.second);
  } else {
    const Date earlier = result.addingTimeInterval(-3600);
    const DateComponents before = calendar.components(earlier);
    if (before.hour == hour && before.minute == minute && before.day == got.day) result = earlier;
  }
  return result;
}

} // namespace

Date MailDate::parse(std::string_view text, Date now, const Calendar& calendar) {
  const std::string t = trimmed(text);
  if (text::lowercased(t) == "just now") return now;
  std::string day;
  std::string time;
  std::size_t comma = t.find(',');
  while (comma == 0) comma = t.find(',', comma + 1); // a leading comma has no text before it
  std::string first;
  std::string second;
  if (comma != std::string::npos) {
    first = trimmed(std::string_view(t).substr(0, comma));
    second = trimmed(std::string_view(t).substr(comma + 1));
  }
  if (comma != std::string::npos && !first.empty() && !second.empty()) {
    day = first;
    time = second;
  } else {
    const bool hasColon = t.find(':') != std::string::npos;
    day = hasColon ? "Today" : t;
    time = hasColon ? t : "9:00 AM";
  }
  const std::string lowered = text::lowercased(day);
  Date base = now;
  if (lowered == "today") {
    base = now;
  } else if (lowered == "yesterday") {
    base = calendar.adding(CalendarUnit::day, -1, now).value_or(now);
  } else {
    const std::optional<DateComponents> parsed = monthAndDay(day);
    if (!parsed) return now;
    base = latestDay(parsed->month, parsed->day, now, calendar).value_or(now);
  }
  const std::optional<DateComponents> clock = clockTime(time);
  if (!clock) return base;
  return atTime(base, clock->hour, clock->minute, calendar);
}

} // namespace brisvane
