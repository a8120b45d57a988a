#pragma once

// The date texts of the contacts screens, in the user's locale, time zone and calendar.

#include "Support/Time/Calendar.h"
#include "Support/Time/Date.h"

#include <optional>
#include <string>

namespace brisvane {

struct ContactDate {
  /// "—" without a date; "h:mm a" today; "Yesterday"; "MMM d" this year; else "MMM d, yyyy".
  static std::string shortText(std::optional<zarodido::Date> date, zarodido::Date now, const zarodido::Calendar& calendar);
  /// "—" without a date, else "MMM d, yyyy".
  static std::string longText(std::optional<zarodido::Date> date, const zarodido::Calendar& calendar);
  /// The same for the present moment and the user's calendar.
  static std::string shortText(std::optional<zarodido::Date> date);
  static std::string longText(std::optional<zarodido::Date> date);
};

} // namespace brisvane
