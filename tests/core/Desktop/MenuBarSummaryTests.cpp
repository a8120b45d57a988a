/*
 * Checks the summary of unread mail for the menu bar and the gate that lets visibility changes
 * through one at a time. The summary is made in one call from all unread items and a limit, and
 * its badge and overflow follow from the total count. The gate keeps state: each accepted begin
 * must be followed by finish before another value can pass.
 */
#include "Desktop/MenuBarSummary.h"
#include "Desktop/VisibilityGate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido::menu_bar_summary_tests {
namespace {

std::vector<TriageItem> unread(int count) {
  std::vector<TriageItem> items;
  for (int i = 0; i < count; ++i)
    items.push_back(TriageItem{i, "Sender", "Subject", Date(1000.0 + (i % 7) * 10), "acct"});
  return items;
}

std::vector<int64_t> ids(const MenuBarSummary& summary) {
  std::vector<int64_t> out;
  for (const TriageItem& item : summary.items)
    out.push_back(item.id);
  return out;
}

TEST(MenuBarSummary, BadgeItemsAndOverflow) {
  struct Row {
    int unread;
    int64_t limit;
    std::optional<std::string> badge;
    std::size_t items;
    int64_t overflow;
  };
  // Overflow is the total minus the items listed, so 250 with a limit of 6 leaves 244. A negative
  // limit works like zero, no mail means no badge, and counts above 99 share one badge.
  for (const Row& row : std::vector<Row>{{0, 6, std::nullopt, 0, 0},
                                         {1, 6, "1", 1, 0},
                                         {10, 6, "10", 6, 4},
                                         {10, 0, "10", 0, 10},
                                         {10, -1, "10", 0, 10},
                                         {99, 6, "99", 6, 93},
                                         {100, 6, "99+", 6, 94},
                                         {250, 6, "99+", 6, 244}}) {
    SCOPED_TRACE(row.unread);
    const MenuBarSummary summary = MenuBarSummary::make(unread(row.unread), row.limit);
    EXPECT_EQ(summary.unreadCount, row.unread);
    EXPECT_EQ(summary.badge(), row.badge);
    EXPECT_EQ(summary.items.size(), row.items);
    EXPECT_EQ(summary.overflow(), row.overflow);
  }
}

TEST(MenuBarSummary, SixNewestFirstEqualDatesByGreaterID) {
  // Dates repeat every seven ids: 6 and 13 share the latest date, then 5 and 12, ...
  const MenuBarSummary summary = MenuBarSummary::make(unread(14), 6);
  // Ids 13 and 6 both have date 1060, 12 and 5 have 1050, and 11 and 4 have 1040.
  EXPECT_EQ(ids(summary), (std::vector<int64_t>{13, 6, 12, 5, 11, 4}));
}

TEST(VisibilityGate, AppliesOnlyChangesOneAtATime) {
  VisibilityGate gate;
  EXPECT_TRUE(gate.begin(false)) << "the first value is applied, hidden included";
  // The first field is the last accepted value and the second is the busy flag.
  EXPECT_EQ(gate, (VisibilityGate{false, true}));
  EXPECT_FALSE(gate.begin(true)) << "busy";
  // A refused value leaves no trace in the gate, so the caller has to offer it again after finish.
  EXPECT_EQ(gate, (VisibilityGate{false, true}));
  gate.finish();
  EXPECT_FALSE(gate.begin(false)) << "unchanged";
  EXPECT_TRUE(gate.begin(true));
  EXPECT_EQ(gate, (VisibilityGate{true, true}));
}

} // namespace
} // namespace zarodido::menu_bar_summary_tests
