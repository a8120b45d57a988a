// Picking messages and acting on them together, over the demo mailbox (no engine): the pick rules
// of ⌘-click, ⇧-click and Command-A, the selection after a bulk move, the toasts, and undo.


#include "Bridge/EngineDriver.h"
#include "Bridge/ListLoader.h"
#include "MainWindow/BulkSelection.h"
#include "app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace brisvane {
namespace {
using brisvane::testsupport::StoreFixture;
using zarodido::Email;

class BulkSelectionTest : public ::testing::Test {
protected:
  BulkSelectionTest() {
    BulkSelection::installHooks(fixture.environment.hooks);
    store = fixture.make();
    rows = store->visible();
  }
  /// Five rows with known ids in a box of their own, so the tests see a list they control.
  void useFiveRows() {
    std::vector<Email> emails;
    for (int64_t id = 1; id <= 5; ++id) {
      Email e = store->state().emails.front();
      e.id = id;
      e.folder = "inbox";
      e.acct = store->state().accounts.front().key;
      e.unread = id % 2 == 0;
      e.starred = id == 1;
      emails.push_back(e);
    }
    store->setEmails(emails);
    store->setSelId(std::nullopt);
    rows = store->visible();
    ASSERT_EQ(rows.size(), 5u);
  }
  std::set<int64_t> picked() const { return store->state().picked; }

  StoreFixture fixture;
  std::unique_ptr<AppStore> store;
  std::vector<Email> rows;
};

TEST_F(BulkSelectionTest, PickingFollowsTheModifierAndTheSelectedAnchor) {
  useFiveRows();
  const Email& r1 = rows[0];
  const Email& r2 = rows[1];
  const Email& r4 = rows[3];
  // ⌘-click with a selected message and nothing picked picks both.
  store->open(r1);
  BulkSelection::pick(*store, r2, false);
  EXPECT_EQ(picked(), (std::set<int64_t>{r1.id, r2.id}));
  // ⇧-click replaces the pick with the range from the selected message.
  BulkSelection::pick(*store, r4, true);
  EXPECT_EQ(picked(), (std::set<int64_t>{r1.id, r2.id, rows[2].id, r4.id}));
  // ⌘-click on one of exactly two picked messages opens the other.
  store->list().setPicked({r1.id, r2.id});
  BulkSelection::pick(*store, r1, false);
  EXPECT_TRUE(picked().empty());
  EXPECT_EQ(store->state().selId, r2.id);
  // ⌘-click on the selected message with nothing picked deselects it.
  BulkSelection::pick(*store, r2, false);
  EXPECT_FALSE(store->state().selId);
  // ⇧-click with nothing selected toggles like ⌘-click (one message: opened).
  BulkSelection::pick(*store, r4, true);
  EXPECT_EQ(store->state().selId, r4.id);
  EXPECT_TRUE(picked().empty());
}

TEST_F(BulkSelectionTest, CommandAPicksEveryVisibleMessageAndSelectsTheFirst) {
  useFiveRows();
  BulkSelection::pickAllVisible(*store);
  EXPECT_EQ(picked().size(), 5u);
  EXPECT_EQ(store->state().selId, rows[0].id);
}

TEST_F(BulkSelectionTest, TheSelectionAfterAMoveIsTheNextUnpickedRow) {
  useFiveRows();
  const std::vector<std::pair<std::set<int64_t>, std::optional<int64_t>>> cases = {
      {{3, 4, 5}, 2}, {{2, 4}, 5}, {{1, 2, 3, 4, 5}, std::nullopt}, {{1}, 2}};
  for (const auto& [pick, next] : cases) EXPECT_EQ(BulkSelection::nextAfterMove(rows, pick), next);
}

TEST_F(BulkSelectionTest, AMoveChangesTheListAtOnceGoesThroughTheEngineAndUndoPutsTheMessagesBack) {
  // The demo mailbox as its engine serves it.
  ASSERT_TRUE(brisvane::testsupport::spinUntil([&] {
    fixture.clock.advance(0.2);
    return store->state().loadedFromEngine && !store->driver().reloading();
  }));
  rows = store->visible();
  ASSERT_GE(rows.size(), 5u);
  const std::size_t shown = rows.size();
  store->open(rows[0]);
  store->list().setPicked({rows[2].id, rows[3].id, rows[4].id});
  BulkSelection::bulkMove(*store, "archive");
  EXPECT_EQ(store->toast(), "Archived 3 messages");
  EXPECT_TRUE(picked().empty());
  EXPECT_EQ(store->state().selId, rows[5 < shown ? 5 : 1].id);
  EXPECT_EQ(store->visible().size(), shown - 3) << "the list changes first";
  ASSERT_TRUE(brisvane::testsupport::spinUntil([&] {
    fixture.clock.advance(0.2);
    return !store->driver().reloading() && store->driver().lists().patchesCompleted() > 0;
  }));
  store->undo();
  EXPECT_TRUE(brisvane::testsupport::spinUntil([&] {
    fixture.clock.advance(0.2);
    return store->visible().size() == shown;
  })) << "the engine put them back and the rows followed";
}

TEST_F(BulkSelectionTest, StarAndReadActOnThePickedVisibleRowsAndKeepThePick) {
  useFiveRows();
  store->list().setPicked({1, 2, 3});
  BulkSelection::bulkStar(*store);
  EXPECT_EQ(store->toast(), "Starred 3 messages");
  BulkSelection::bulkStar(*store);
  EXPECT_EQ(store->toast(), "Unstarred 3 messages");
  BulkSelection::bulkToggleRead(*store);
  EXPECT_EQ(store->toast(), "Marked 3 messages as read") << "one unread among them marks all read";
  BulkSelection::bulkToggleRead(*store);
  EXPECT_EQ(store->toast(), "Marked 3 messages as unread");
  EXPECT_EQ(picked().size(), 3u);
}

TEST_F(BulkSelectionTest, TheSingleMessageOperationsActOnThePickWhileTwoOrMoreArePicked) {
  useFiveRows();
  store->list().setPicked({1, 2});
  store->move("trash", "Moved to Trash");
  EXPECT_EQ(store->toast(), "Moved 2 messages to Trash");
}

TEST_F(BulkSelectionTest, MoveTextsSayHowManyMovedAndWhenTheRestWasRefused) {
  EXPECT_EQ(BulkSelection::moveText("inbox", 2), "Moved 2 messages to Inbox");
  EXPECT_EQ(BulkSelection::partialMoveText("archive", 2, 3),
            "Archived 2 of 3 messages. The others are not available for this account");
  EXPECT_EQ(BulkSelection::partialMoveText("junk", 1, 2),
            "Moved 1 of 2 messages to Junk. The others are not available for this account");
}

} // namespace
} // namespace brisvane
