#pragma once

// How a ticket row tells when a booking starts, and how a booking reference is copied: the day
// ("Yesterday", "Today", "Tomorrow", else weekday, day and month, with the year only when it is
// not the current one) and the time of day in the user's locale, and the clipboard copy with its
// toast. Main thread for the copy; TicketWhen is pure and may run anywhere.

#include "Support/Time/Calendar.h"
#include "Support/Time/Date.h"

#include <optional>
#include <string>

namespace brisvane {

class AppStore;

struct TicketWhen {
  struct Parts {
    std::string day;
    /// None when the start is exactly midnight (seconds are ignored).
    std::optional<std::string> time;
    friend bool operator==(const Parts&, const Parts&) = default;
  };

  /// The day counted between the calendar days of `now` and `date` in `calendar` (its time zone);
  /// the texts formatted for `locale` (an ICU locale identifier) with the locale's own order and
  /// punctuation. Never fails: a locale ICU does not know formats as the root locale.
  static Parts parts(zarodido::Date date, zarodido::Date now, const zarodido::Calendar& calendar,
                     const std::string& locale);
};

struct TicketClipboard {
  /// Clears the clipboard, puts the reference on it unchanged as plain text and shows the toast
  /// "Copied booking reference " and the reference (3.2 s, announced). Never fails.
  static void copy(const std::string& reference, AppStore& store);
};

} // namespace brisvane
