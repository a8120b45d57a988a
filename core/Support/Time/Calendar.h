#pragma once

// Calendar arithmetic and locale-aware date texts through ICU. A Calendar is the Gregorian
// calendar in one time zone and one locale; it is an immutable value that may be used from any
// thread. Every operation works in the calendar's time zone: days begin at its midnight, adding a
// day keeps the wall-clock time across a daylight-saving change (so a day may be 23 or 25 hours).

#include "Support/Time/Date.h"
#include "Support/Time/TimeZone.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// The fields of a date in a calendar. weekday is 1 for Sunday through 7 for Saturday.
struct DateComponents {
  int year = 0;
  int month = 0;  // 1...12
  int day = 0;    // 1...31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int weekday = 0;

  friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

enum class CalendarUnit { year, month, weekOfYear, day, hour, minute, second };

class Calendar {
public:
  /// The Gregorian calendar in timeZone with the locale's week rules and names. locale is an ICU
  /// or POSIX locale identifier ("en_US_POSIX", "de_DE", "tr"); "" means the root locale.
  explicit Calendar(TimeZone timeZone = TimeZone::current(), std::string locale = "en_US_POSIX");

  /// The Gregorian calendar in the machine's time zone and the user's locale (from the
  /// environment: LC_ALL, LC_TIME, LANG).
  static Calendar current();

  const TimeZone& timeZone() const { return timeZone_; }
  const std::string& locale() const { return locale_; }

  /// The fields of date in this calendar; all zero for a non-finite date.
  DateComponents components(Date date) const;

  /// The date of the given fields. Out-of-range fields carry over (day 32 of January is
  /// 1 February; month 13 is January of the next year). A wall-clock time that a daylight-saving
  /// change skips is read with the offset before the change (02:30 on a spring-forward night is
  /// 03:30). Nothing when the fields cannot form a date.
  std::optional<Date> date(int year, int month, int day, int hour = 0, int minute = 0,
                           double second = 0) const;

  /// The first moment of date's day (midnight, or the first existing moment when a change of
  /// offset skips midnight).
  Date startOfDay(Date date) const;

  /// date moved by value units. Months and years keep the day where they can and otherwise take
  /// the month's last day (31 March minus one month is 28 or 29 February); days and weeks keep the
  /// wall-clock time. Nothing when the result is outside the calendar's range.
  std::optional<Date> adding(CalendarUnit unit, long long value, Date date) const;

  bool isDateInSameDay(Date a, Date b) const;

  /// The locale's full weekday names, Sunday first (seven entries).
  std::vector<std::string> weekdaySymbols() const;
  /// The locale's full month names, January first (twelve entries).
  std::vector<std::string> monthSymbols() const;

  struct Impl;

private:
  TimeZone timeZone_;
  std::string locale_;
  std::shared_ptr<const Impl> impl_;
};

/// Formats and parses dates with a Unicode (UTS #35) date pattern such as "MMM d, yyyy" or
/// "EEE, d MMM yyyy HH:mm:ss Z", in one locale and time zone, on the Gregorian calendar. Built
/// once and reused; safe to use from several threads.
class DateFormatter {
public:
  /// Throws std::invalid_argument when ICU refuses the pattern or the locale.
  DateFormatter(std::string_view pattern, std::string locale = "en_US_POSIX",
                TimeZone timeZone = TimeZone::utc());
  ~DateFormatter();
  DateFormatter(DateFormatter&&) noexcept;
  DateFormatter& operator=(DateFormatter&&) noexcept;

  /// The formatted date; empty for a non-finite date.
  std::string format(Date date) const;
  /// Reads text that must match the pattern entirely (strict: no leniency about fields or
  /// trailing text). Fields the pattern lacks take their values from 1970-01-01 00:00:00 in the
  /// formatter's time zone. Nothing when the text does not match.
  std::optional<Date> parse(std::string_view text) const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarodido
