#pragma once

// The times until which a message can be snoozed, their wake times and the sentence that says
// until when a message sleeps. Stateless: every call works from the `now` and the calendar it is
// given (the user's time zone and locale, which decide weekdays, weekends and day boundaries).
// Wall-clock times are read through ICU: an 08:00 that a clock change skips becomes the next
// existing moment, one that occurs twice means its first occurrence. No call fails.

#include "Support/Time/Calendar.h"
#include "Support/Time/Date.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace brisvane {

enum class SnoozeChoice { laterToday, tomorrow, thisWeekend, nextWeek };

struct SnoozeChoices {
  /// The four choices, in menu order.
  static constexpr std::array<SnoozeChoice, 4> allCases = {SnoozeChoice::laterToday, SnoozeChoice::tomorrow,
                                                           SnoozeChoice::thisWeekend, SnoozeChoice::nextWeek};
  /// "laterToday", "tomorrow", "thisWeekend", "nextWeek".
  static std::string toString(SnoozeChoice choice);
  /// Exactly the four raw values (case-sensitive); nothing for any other text.
  static std::optional<SnoozeChoice> fromString(std::string_view raw);

  /// The wake time of the choice: laterToday the end of the clock hour holding now + 3 h;
  /// tomorrow 08:00 tomorrow; thisWeekend 08:00 on the next weekend day still ahead (the
  /// following weekend once every 08:00 of the current one has passed; a Saturday as the last
  /// resort for a locale without weekend); nextWeek the next Monday at 08:00 (always a later day).
  static zarodido::Date date(SnoozeChoice choice, zarodido::Date now, const zarodido::Calendar& calendar);
  /// 08:00 on the next weekend day ahead of now (in the current weekend while one of its 08:00s
  /// lies ahead, else the first day of the next weekend); nothing when every 08:00 of the current
  /// weekend has passed, or the locale has no weekend.
  static std::optional<zarodido::Date> weekendWake(zarodido::Date now, const zarodido::Calendar& calendar);
  /// 08:00 on the first day of the next weekend that starts after now; nothing without one.
  static std::optional<zarodido::Date> nextWeekendWake(zarodido::Date now, const zarodido::Calendar& calendar);

  /// The toast sentence: "Snoozed until 18:00" (same day), "Snoozed until tomorrow, 08:00" or
  /// "Snoozed until Saturday, Dec 19, 08:00" (the date in the locale's order), times in the
  /// locale's short time style.
  static std::string label(zarodido::Date until, zarodido::Date now, const zarodido::Calendar& calendar);
  /// The menu's time: abbreviated weekday, hour (with the locale's day-period marker) and minute.
  static std::string menuTime(zarodido::Date wake, const zarodido::Calendar& calendar);
};

} // namespace brisvane
