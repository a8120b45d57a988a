#pragma once

// The menu-bar item's unread badge and the few newest unread messages its popover lists.

#include "Support/Time/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// One unread message in the popover. Equal when all fields are equal; identified by `id`.
struct TriageItem {
  /// The message's id; breaks ties of the order.
  int64_t id = 0;
  std::string sender;
  std::string subject;
  /// The order key, latest first.
  Date date;
  std::string accountKey;

  friend bool operator==(const TriageItem&, const TriageItem&) = default;
};

struct MenuBarSummary {
  /// The number of unread messages given to make.
  int64_t unreadCount = 0;
  /// The newest of them, latest first (equal dates: greater id first), at most the limit.
  std::vector<TriageItem> items;

  /// Nothing below 1; "99+" above 99; else the count.
  std::optional<std::string> badge() const;
  /// Unread messages not listed; 0 when none.
  int64_t overflow() const;

  /// Pure; linear apart from one sort. A limit of 0 or less lists nothing.
  static MenuBarSummary make(const std::vector<TriageItem>& unread, int64_t limit);

  friend bool operator==(const MenuBarSummary&, const MenuBarSummary&) = default;
};

} // namespace zarodido
