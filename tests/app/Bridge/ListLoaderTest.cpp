// The list loader keeps the rows current by patching what an engine event names: a flag change
// from the server updates its row without any list query, new mail goes in at the top of its box,
// more mail than an event carries reloads that one box, a message gone from the server leaves (the
// next message of its thread taking its place), a move follows the message to its box, and a
// folder count the events do not explain reloads that box. The list view keeps its selection and
// scroll position across patches. Engine: the in-memory engine, with its list calls counted.

#include "MainWindow/MessageListView.h"
#include "app/Bridge/DriverTestKit.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QVBoxLayout>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::DriverKit;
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

} // namespace
} // namespace brisvane
