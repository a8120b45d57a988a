#pragma once

// The reader toolbar's snooze control: a clock button ("reader.snooze") whose menu lists the
// snooze choices with their wake times, worked out when the menu opens ("This Weekend" only while
// an 08:00 of the weekend lies ahead). Picking one snoozes the selection (or the picked messages)
// until exactly the time the item showed. Beside it, for a message in the "snoozed" box, the
// reader shows UnsnoozeButton instead. Main thread only.

#include "Kit/Buttons.h"
#include "Support/Time/Calendar.h"
#include "Shell/SnoozeChoice.h"

#include <functional>
#include <string>
#include <vector>

class QMenu;

namespace brisvane {

class AppStore;

struct SnoozeMenuButton {
  struct Item {
    SnoozeChoice choice;
    /// "Tomorrow (Fri 8:00 AM)".
    std::string title;
    zarodido::Date wake;
  };
  /// The menu's items at `now`, in menu order.
  static std::vector<Item> items(zarodido::Date now, const zarodido::Calendar& calendar);

  /// The button; a click fills its menu ("reader.snooze.menu") afresh from `now` and `calendar`
  /// (the system clock and the user's calendar unless a test sets others) and shows it.
  static IconButton* make(AppStore& store, QWidget* parent,
                          std::function<zarodido::Date()> now = zarodido::Date::now,
                          std::function<zarodido::Calendar()> calendar = zarodido::Calendar::current);
  /// Replaces the menu's actions ("reader.snooze." and the choice's raw value) with the items.
  static void fill(QMenu* menu, AppStore& store, zarodido::Date now, const zarodido::Calendar& calendar);
};

/// "Unsnooze" ("reader.unsnooze"): ends the snooze of the given message early.
struct UnsnoozeButton {
  static IconButton* make(AppStore& store, int64_t emailID, QWidget* parent);
};

} // namespace brisvane
