#pragma once

// Reads the app's display date texts ("Just now", "9:41 AM", "Yesterday, 3:15 PM", "Mar 3") back
// into a date, relative to a given current time and calendar. The texts are always written with
// English names and a 12-hour clock, whatever the user's locale, so they are read that way too.
// Pure and thread-safe.

#include "Support/Time/Calendar.h"
#include "Support/Time/Date.h"

#include <string_view>

namespace brisvane {

struct MailDate {
  MailDate() = delete;
  /// The date the text stands for; `now` when its day part cannot be read. Never fails.
  static zarodido::Date parse(std::string_view text, zarodido::Date now, const zarodido::Calendar& calendar);
};

} // namespace brisvane
