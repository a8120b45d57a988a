// The reader's toolbar controls of the triage features: the snooze menu (its items snooze the
// selection until the time they show), Unsnooze in the snoozed box, and Edit draft in drafts.

#include "Reader/ReaderView.h"
#include "Triage/SnoozeMenuButton.h"
#include "app/support/AppTestSupport.h"

#include <QAbstractButton>
#include <QMenu>

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using testsupport::StoreFixture;

// Drives the reader's snooze and draft controls against a store built by StoreFixture, finding
// buttons and menu items by object name. In the first test a triggered menu item goes through the
// store and comes back in the fixture's snooze hook, where the wake time is compared. The second
// moves two messages into other folders and checks which buttons a ReaderView offers for the box
// and selection.
TEST(ReaderToolbar, SnoozeMenuSnoozesUntilTheItemsTime) {
  StoreFixture fixture;
  std::vector<std::pair<double, std::optional<int64_t>>> asked;
  fixture.environment.hooks.snooze = [&](double until, std::optional<int64_t> id) { asked.emplace_back(until, id); };
  auto store = fixture.make();
  ReaderView view(*store);
  view.resize(1000, 700);
  ASSERT_NE(view.findChild<QAbstractButton*>("reader.snooze"), nullptr);
  EXPECT_EQ(view.findChild<QAbstractButton*>("reader.unsnooze"), nullptr);
  QMenu menu;
  const zarodido::Calendar calendar(zarodido::TimeZone::utc(), "en_US");
  const zarodido::Date friday = *calendar.date(2026, 12, 18, 9, 20);
  SnoozeMenuButton::fill(&menu, *store, friday, calendar);
  // On a Friday morning the weekend is still ahead, so its item is present beside later today,
  // tomorrow and next week.
  ASSERT_EQ(menu.actions().size(), 4);
  QAction* tomorrow = menu.findChild<QAction*>("reader.snooze.tomorrow");
  ASSERT_NE(tomorrow, nullptr);
  tomorrow->trigger();
  ASSERT_EQ(asked.size(), 1u);
  // Tomorrow means 08:00 on the next calendar day, here 22 h 40 min after 09:20, not 24 hours on.
  EXPECT_EQ(asked[0].first, calendar.date(2026, 12, 19, 8, 0)->unixSeconds());
  EXPECT_FALSE(asked[0].second);
}

TEST(ReaderToolbar, SnoozedAndDraftBoxesOfferTheirOwnButtons) {
  StoreFixture fixture;
  auto store = fixture.make();
  // Both ids are read before any folder changes, since a move may alter what visible() lists.
  const int64_t snoozed = store->visible()[0].id;
  const int64_t draft = store->visible()[1].id;
  store->mailbox().setFolder({snoozed}, "snoozed");
  store->mailbox().setFolder({draft}, "drafts");
  store->goBox("snoozed");
  store->setSelId(snoozed);
  {
    // Each view is built after the box and selection are set, so this checks the buttons a new
    // view starts with, not how an open one updates.
    ReaderView view(*store);
    EXPECT_NE(view.findChild<QAbstractButton*>("reader.unsnooze"), nullptr);
    EXPECT_EQ(view.findChild<QAbstractButton*>("reader.snooze"), nullptr);
  }
  store->goBox("drafts");
  store->setSelId(draft);
  ReaderView view(*store);
  EXPECT_NE(view.findChild<QAbstractButton*>("reader.sendDraft"), nullptr);
  EXPECT_NE(view.findChild<QAbstractButton*>("reader.editDraft"), nullptr);
  EXPECT_EQ(view.findChild<QAbstractButton*>("reader.reply"), nullptr);
}

} // namespace
} // namespace brisvane
