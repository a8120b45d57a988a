/*
 * Copies the newest few unread messages beside the full count, from which badge() and overflow()
 * are derived on demand.
 */
#include "Desktop/MenuBarSummary.h"

#include <algorithm>

namespace zarodido {

std::optional<std::string> MenuBarSummary::badge() const {
  if (unreadCount < 1)
    return std::nullopt;
  if (unreadCount > 99)
    return "99+";
  return std::to_string(unreadCount);
}

int64_t MenuBarSummary::overflow() const {
  // The cast keeps the subtraction signed, so a negative result reaches the clamp: 12 unread with
  // 5 listed gives 7.
  return std::max<int64_t>(unreadCount - static_cast<int64_t>(items.size()), 0);
}

MenuBarSummary MenuBarSummary::make(const std::vector<TriageItem>& unread, int64_t limit) {
  MenuBarSummary summary;
  summary.unreadCount = static_cast<int64_t>(unread.size());
  // Must precede the cast to size_t below, where a negative limit would become a huge count.
  if (limit <= 0)
    return summary;
  // Pointers are ordered so that only the chosen items are copied.
  std::vector<const TriageItem*> sorted;
  sorted.reserve(unread.size());
  for (const TriageItem& item : unread)
    sorted.push_back(&item);
  const auto newer = [](const TriageItem* a, const TriageItem* b) {
    if (a->date != b->date)
      return a->date > b->date;
    return a->id > b->id;
  };
  const std::size_t count = std::min(sorted.size(), static_cast<std::size_t>(limit));
  std::partial_sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count),
                    sorted.end(), newer);
  for (std::size_t i = 0; i < count; ++i)
    summary.items.push_back(*sorted[i]);
  return summary;
}

} // namespace zarodido
