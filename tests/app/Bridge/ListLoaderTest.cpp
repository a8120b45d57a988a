// The list loader keeps the rows current by patching what an engine event names: a flag change
// from the server updates its row without any list query, new mail goes in at the top of its box,
// more mail than an event carries reloads that one box, a message gone from the server leaves (the
// next message of its thread taking its place), a move follows the message to its box, and a
// folder count the events do not explain reloads that box, and a box reloaded while move events
// are still on their way loses no row. The list view keeps its selection and scroll position across
// patches. Engine: the in-memory engine, with its list calls counted.

#include "MainWindow/MessageListView.h"
#include "app/Bridge/DriverTestKit.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QVBoxLayout>

#include <functional>
#include <map>
#include <set>
#include <string>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::DriverKit;
using testsupport::spinUntil;
using System = MessageFlags::System;

TEST(ListLoader, AFlagChangeFromTheServerUpdatesOneRowWithoutReloadingTheList) {
  DriverKit kit(60);
  AppStore& store = kit.start();
  store.setSelId(5);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* list = new MessageListView(store, &window);
  layout->addWidget(list);
  window.resize(420, 400);
  window.show();
  QCoreApplication::processEvents();
  QScrollBar* bar = list->rows()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum() / 2);
  const int scrolled = bar->value();
  const auto before = store.state().emails;
  const int64_t listCalls = kit.engine->listCalls();
  const uint64_t reloads = store.driver().reloadsCompleted();

  kit.engine->serverSetsFlags({MessageID(20)}, System::seen | System::flagged, System());
  ASSERT_TRUE(kit.settle());

  EXPECT_EQ(kit.engine->listCalls(), listCalls) << "no list was read again";
  EXPECT_EQ(store.driver().reloadsCompleted(), reloads);
  ASSERT_EQ(store.state().emails.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    const Email& now = store.state().emails[i];
    if (now.id != 20) {
      EXPECT_EQ(now, before[i]) << "row " << now.id << " is untouched";
      continue;
    }
    EXPECT_FALSE(now.unread);
    EXPECT_TRUE(now.starred);
  }
  EXPECT_EQ(store.state().selId, std::optional<int64_t>(5)) << "the selection stays";
  EXPECT_EQ(bar->value(), scrolled) << "the list stays where it was scrolled";
  int64_t inboxUnread = 0;
  for (const auto& f : store.state().folderSummaries)
    if (f.role == FolderRole::inbox) inboxUnread = f.unreadCount;
  EXPECT_EQ(inboxUnread, 59) << "the folder counts are read again";
}

TEST(ListLoader, NewMailGoesInAtTheTopOfItsBoxAndMoreThanAnEventCarriesReloadsThatBoxOnly) {
  DriverKit kit(10);
  AppStore& store = kit.start();
  int64_t listCalls = kit.engine->listCalls();

  kit.engine->deliver({DriverKit::message(100, "Fresh", FolderRole::inbox, -1)});
  ASSERT_TRUE(kit.settle());
  EXPECT_EQ(kit.engine->listCalls(), listCalls) << "the event's row is enough";
  ASSERT_FALSE(store.visible().empty());
  EXPECT_EQ(store.visible().front().subject, "Fresh");
  EXPECT_EQ(store.toast(), "New message: 1");

  // A sync of more mail than an event carries (it carries the newest 20 rows).
  std::vector<InMemoryMailEngine::Message> many;
  for (int i = 0; i < 30; ++i) many.push_back(DriverKit::message(200 + i, "Batch " + std::to_string(i), FolderRole::inbox, -10 - i));
  listCalls = kit.engine->listCalls();
  kit.engine->deliver(std::move(many));
  ASSERT_TRUE(kit.settle());
  EXPECT_EQ(kit.engine->listCalls() - listCalls, 1) << "one page of the inbox, no other box";
  EXPECT_EQ(store.visible().size(), 41u);
  EXPECT_EQ(store.visible().front().subject, "Batch 29") << "the newest of the batch";
}

TEST(ListLoader, AMessageGoneFromTheServerLeavesAndItsThreadsNextMessageTakesItsPlace) {
  auto contents = DriverKit::mailbox(5);
  // Message 50 is the newest of a thread whose older message 51 is in the inbox too.
  auto newest = DriverKit::message(50, "Thread", FolderRole::inbox, 0.5);
  auto older = DriverKit::message(51, "Thread (earlier)", FolderRole::inbox, 30);
  older.detail.threadID = newest.detail.threadID;
  contents.messages.push_back(newest);
  contents.messages.push_back(older);
  DriverKit kit(std::move(contents));
  AppStore& store = kit.start();
  ASSERT_NE(kit.email(50), nullptr);
  EXPECT_EQ(kit.email(51), nullptr) << "one row per thread";
  const int64_t listCalls = kit.engine->listCalls();

  kit.engine->serverRemoves({MessageID(50), MessageID(3)});
  ASSERT_TRUE(kit.settle());
  EXPECT_EQ(kit.engine->listCalls(), listCalls);
  EXPECT_EQ(kit.email(50), nullptr);
  EXPECT_EQ(kit.email(3), nullptr);
  ASSERT_NE(kit.email(51), nullptr) << "the thread's next message is its row now";
  EXPECT_EQ(kit.email(51)->folder, "inbox");
  EXPECT_EQ(store.visible().size(), 5u);
}

TEST(ListLoader, AnArchivedMessageFollowsToItsBoxAndUndoBringsItBack) {
  DriverKit kit(8);
  AppStore& store = kit.start();
  store.open(*kit.email(2));
  const int64_t listCalls = kit.engine->listCalls();
  store.move("archive", "Archived");
  EXPECT_EQ(kit.email(2)->folder, "archive") << "the list changes first";
  ASSERT_TRUE(kit.settle());
  EXPECT_EQ(kit.engine->message(MessageID(2), BodyFetchPolicy::cachedOnly).folderID, DriverKit::folder(FolderRole::archive));
  EXPECT_EQ(kit.email(2)->folder, "archive");
  EXPECT_EQ(kit.engine->listCalls(), listCalls) << "the move patched its row";

  store.undo();
  ASSERT_TRUE(kit.settle());
  EXPECT_EQ(kit.engine->message(MessageID(2), BodyFetchPolicy::cachedOnly).folderID, DriverKit::folder(FolderRole::inbox));
  ASSERT_NE(kit.email(2), nullptr);
  EXPECT_EQ(kit.email(2)->folder, "inbox");
}

TEST(ListLoader, AFolderCountTheEventsDoNotExplainReloadsThatBox) {
  DriverKit kit(5);
  AppStore& store = kit.start();
  // Stored by a first sync: no new-mail event, only the folder change.
  std::vector<InMemoryMailEngine::Message> quiet = {DriverKit::message(300, "Old sent", FolderRole::sent, 500, true)};
  const int64_t listCalls = kit.engine->listCalls();
  kit.engine->deliver(std::move(quiet));
  ASSERT_TRUE(kit.settle());
  EXPECT_EQ(kit.engine->listCalls() - listCalls, 1) << "the sent box only";
  ASSERT_NE(kit.email(300), nullptr);
  EXPECT_EQ(kit.email(300)->folder, "sent");
  EXPECT_EQ(store.visible().size(), 5u) << "the inbox is as it was";
}

TEST(ListLoader, PagesFollowTheCursorAndTheUnreadRowsJoinThePage) {
  auto contents = DriverKit::mailbox(0);
  for (int i = 1; i <= 25; ++i)
    contents.messages.push_back(DriverKit::message(i, "M" + std::to_string(i), FolderRole::inbox, i, /*seen=*/i != 24));
  InMemoryMailEngine engine(std::move(contents));
  const auto scope = MessageQuery::Scope::role(FolderRole::inbox);
  const auto page = ListLoader::loadRows(engine, scope, 10);
  ASSERT_EQ(page.rows.size(), 10u);
  EXPECT_TRUE(page.more);
  EXPECT_EQ(page.rows.front().id, MessageID(1));
  const auto all = ListLoader::loadRows(engine, scope, 100);
  EXPECT_EQ(all.rows.size(), 25u);
  EXPECT_FALSE(all.more);
  const auto unread = ListLoader::loadUnreadRows(engine, scope, 10);
  ASSERT_EQ(unread.rows.size(), 1u);
  const auto merged = ListLoader::mergingUnread(page.rows, unread.rows);
  EXPECT_EQ(merged.size(), 11u);
  EXPECT_EQ(merged.back().id, MessageID(24));
  EXPECT_EQ(ListLoader::mergingUnread(merged, unread.rows).size(), 11u) << "a row already held is not added again";
}

// A row listed back in its box by an undo, while the engine moves its message back, never leaves
// every list: once the move back has landed, the list turn that lets go of the row may also reload
// the box the row had left (a count the events did not explain, "load more"), and the row the list
// loader held may still name that box. The turn's own answer about the message, or the page of the
// box it is in now that an earlier turn read, says where it is; the row follows it there.
struct HeldRowCase {
  const char* name;
  /// Once the move back has landed: what the user does, then the list work that asks for a list
  /// turn before the one that lets go of the row.
  std::function<void(AppStore&)> after;
  bool unread;
  bool starred;
  /// The turn that lets go of the row hears about the message (the move back's patch); without,
  /// an earlier turn reloaded the box the message went back to while the row was held.
  bool asked = true;
};

void PrintTo(const HeldRowCase& c, std::ostream* out) { *out << c.name; }

class ListLoaderHeldRow : public ::testing::TestWithParam<HeldRowCase> {};

TEST_P(ListLoaderHeldRow, TheUndoneRowStaysListedWhenTheBoxItLeftReloadsAsTheHoldEnds) {
  const HeldRowCase& c = GetParam();
  DriverKit kit(8);
  AppStore& store = kit.start();
  store.open(*kit.email(2));
  store.move("archive", "Archived");
  ASSERT_TRUE(kit.settle());
  ASSERT_EQ(kit.email(2)->folder, "archive");

  store.undo();
  EXPECT_EQ(kit.email(2)->folder, "inbox") << "the list changes first";
  // The move back lands and asks for its patch and for the row's release; the app's clock stands
  // still meanwhile, so that no turn runs.
  ASSERT_TRUE(spinUntil([&] {
    return store.driver().movesRunning() == 0 &&
           store.driver().eventsHandled() >= static_cast<uint64_t>(kit.engine->eventsPublished()) &&
           enginePool().activeThreadCount() == 0;
  }));
  ASSERT_EQ(kit.engine->message(MessageID(2), BodyFetchPolicy::cachedOnly).folderID,
            DriverKit::folder(FolderRole::inbox));
  // The folder counts were taken in after the move back had landed, by a turn that ran while its
  // event was on the way: no count is left that the events do not explain, which would reload the
  // inbox. The work the move back asked for comes again as the case says.
  ListLoader& lists = store.driver().lists();
  lists.dropPending();
  if (c.after) c.after(store);
  if (!c.asked) {
    lists.reloadBoxes({"inbox"});
    ASSERT_TRUE(kit.settle());
    ASSERT_NE(kit.email(2), nullptr);
    EXPECT_EQ(kit.email(2)->folder, "inbox") << "held there";
  } else {
    lists.patchRemoved({MessageID(2)});
  }
  lists.releaseHeld({2});
  lists.reloadBoxes({"archive"});
  ASSERT_TRUE(kit.settle());

  const Email* listed = kit.email(2);
  ASSERT_NE(listed, nullptr) << "the message is listed nowhere";
  EXPECT_EQ(listed->folder, "inbox");
  EXPECT_EQ(listed->unread, c.unread);
  EXPECT_EQ(listed->starred, c.starred);
  // Later turns list it where the engine holds it, too.
  lists.reloadBoxes({"inbox", "archive"});
  ASSERT_TRUE(kit.settle());
  ASSERT_NE(kit.email(2), nullptr);
  EXPECT_EQ(kit.email(2)->folder, "inbox");
}

const auto starTheRow = [](AppStore& store) {
  store.setSelId(2);
  store.toggleStar();
};
const auto markTheRowUnread = [](AppStore& store) { store.toggleRead(2); };

INSTANTIATE_TEST_SUITE_P(
    Shapes, ListLoaderHeldRow,
    ::testing::Values(HeldRowCase{"undoneAlone", nullptr, false, false},
                      // The flag change's patch asks about the same message in the same turn.
                      HeldRowCase{"starredAfterTheUndo", starTheRow, false, true},
                      HeldRowCase{"readToggledAfterTheUndo", markTheRowUnread, true, false},
                      HeldRowCase{"inboxReloadedWhileHeld", nullptr, false, false, false}),
    [](const ::testing::TestParamInfo<HeldRowCase>& info) { return std::string(info.param.name); });


// The engine has moved messages in its store and their move events are still on the way when a
// list turn reloads a box ("load more", more new mail than an event carries): the reloaded page
// no longer lists a row whose message left for a box that is not reloaded, and the event, once
// in, names a message the list no longer holds. Two messages change places between the inbox and
// the archive, so that the folder counts the turn reads explain nothing to reload. Once the events
// are in, every message is listed in the box that holds it, as a full reload lists it.
struct UnheardMoveCase {
  const char* name;
  std::set<std::string> reloaded;
  /// Message 2's thread has an older message that stays in the inbox (the reloaded page lists
  /// that one as the thread's row there).
  bool olderStays = false;
};

void PrintTo(const UnheardMoveCase& c, std::ostream* out) { *out << c.name; }

class ListLoaderUnheardMove : public ::testing::TestWithParam<UnheardMoveCase> {};

TEST_P(ListLoaderUnheardMove, EveryMessageIsListedWhereItsFolderHoldsItOnceTheEventsAreIn) {
  const UnheardMoveCase& c = GetParam();
  auto contents = DriverKit::mailbox(8);
  contents.messages.push_back(DriverKit::message(60, "Filed", FolderRole::archive, 100));
  if (c.olderStays)
    contents.messages.push_back(
        DriverKit::inThread(2, DriverKit::message(61, "Message 2 (earlier)", FolderRole::inbox, 200)));
  DriverKit kit(std::move(contents));
  AppStore& store = kit.start();
  ASSERT_NE(kit.email(2), nullptr);
  ASSERT_NE(kit.email(60), nullptr);

  kit.engine->holdEvents();
  kit.engine->move({MessageID(2)}, DriverKit::folder(FolderRole::archive));
  kit.engine->move({MessageID(60)}, DriverKit::folder(FolderRole::inbox));
  store.driver().lists().reloadBoxes(c.reloaded);
  ASSERT_TRUE(kit.settle());
  kit.engine->releaseEvents();
  ASSERT_TRUE(kit.settle());

  const auto listed = [&] {
    std::map<int64_t, std::string> boxes;
    for (const Email& e : store.state().emails) boxes[e.id] = e.folder;
    return boxes;
  };
  const std::map<int64_t, std::string> patched = listed();
  ASSERT_TRUE(patched.count(2)) << "message 2 is listed nowhere";
  EXPECT_EQ(patched.at(2), "archive");
  ASSERT_TRUE(patched.count(60)) << "message 60 is listed nowhere";
  EXPECT_EQ(patched.at(60), "inbox");
  if (c.olderStays) {
    ASSERT_TRUE(patched.count(61));
    EXPECT_EQ(patched.at(61), "inbox");
  }
  store.driver().lists().scheduleReload();
  ASSERT_TRUE(kit.settle());
  EXPECT_EQ(patched, listed()) << "a full reload lists the same";
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ListLoaderUnheardMove,
    ::testing::Values(UnheardMoveCase{"inboxReloaded", {"inbox"}},
                      UnheardMoveCase{"archiveReloaded", {"archive"}},
                      UnheardMoveCase{"bothReloaded", {"inbox", "archive"}},
                      UnheardMoveCase{"inboxReloadedThreadStays", {"inbox"}, true}),
    [](const ::testing::TestParamInfo<UnheardMoveCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisvane
