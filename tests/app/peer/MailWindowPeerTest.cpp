// The three-pane window over a real engine and Dovecot (tests/support/EngineHarness.h): a real
// account's rows in the list with their identifiers and account line, picking two of them, and a
// bulk move that the engine refuses for one of the two accounts: what moved stays moved on the
// server and in the list, the toast says how many moved, and the refused message stays picked.
// And a big inbox: Ctrl+A and Delete in the list move the whole listed page to the trash, and the
// list goes on with the next page of what the inbox still holds, to its last message.

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Bridge/ListLoader.h"
#include "Engine/DefaultAppModelAdapter.h"
#include "Engine/EngineStoreAdapter.h"
#include "MainWindow/AccountMarkViews.h"
#include "MainWindow/AccountMarkers.h"
#include "MainWindow/BulkSelection.h"
#include "MainWindow/MailView.h"
#include "MainWindow/MessageListModel.h"
#include "MainWindow/MessageListView.h"
#include "MainWindow/SidebarRow.h"
#include "app/peer/BigInbox.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"
#include "app/support/EngineStoreFixture.h"
#include "app/support/ShownMainWindow.h"
#include "support/EngineHarness.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

namespace brisvane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::spinUntil;
using brisvane::testsupport::datedMessage;
using brisvane::testsupport::EngineStoreFixture;

class MailWindowPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(3); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static EngineServers* servers_;
};

EngineServers* MailWindowPeerTest::servers_ = nullptr;

TEST_F(MailWindowPeerTest, RealRowsAndABulkMoveRefusedForOneAccountKeepListAndServerInStep) {
  // u1 has a Junk folder, u2 has none; u1's message is the newer one, so it comes first.
  servers_->dovecot().doveadm({"mailbox", "create", "-u", "u1", "Junk"});
  servers_->deliver("u1", datedMessage("Old spam", "spam-0@example.test", "Mon, 4 Mar 2024 09:00:00 +0000"), "Junk");
  servers_->deliver("u1", datedMessage("Newer offer", "offer-1@example.test", "Wed, 6 Mar 2024 10:00:00 +0000"));
  servers_->deliver("u2", datedMessage("Older offer", "offer-2@example.test", "Fri, 1 Mar 2024 10:00:00 +0000"));
  EngineHarness harness(*servers_);
  harness.engine->start();
  (void)harness.engine->addAccount(servers_->request("u1"));
  (void)harness.engine->addAccount(servers_->request("u2"));
  EngineStoreFixture fixture(bridgeOver(harness));
  BulkSelection::installHooks(fixture.environment.hooks);
  AccountMarkers markers(fixture.defaults);
  brisvane::testsupport::ScopedHook markersHook(AccountMarkers::shared(), &markers);
  auto store = fixture.make();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* view = new MailView(*store, *fixture.settings, &window);
  layout->addWidget(view);
  window.resize(1280, 800);
  window.show();

  auto subjects = [&] {
    std::vector<std::string> out;
    for (const auto& e : store->visible()) out.push_back(e.subject);
    return out;
  };
  const auto settleUntil = [&](const std::function<bool()>& done) { return fixture.settleUntil(*store, done); };
  ASSERT_TRUE(settleUntil([&] { return subjects() == std::vector<std::string>{"Newer offer", "Older offer"}; }));
  auto* model = &view->list()->model();
  const auto rows = store->visible();
  EXPECT_TRUE(view->list()->rows()->indexOfIdentifier(QString("list.row.%1").arg(rows[0].id)).isValid());
  // Two accounts: each has its row in the sidebar, with its marker once it has one.
  ASSERT_EQ(store->state().accounts.size(), 2u);
  const std::string u1Key = rows[0].acct;
  markers.set(AccountMarker::emoji("\U0001F4BC"), u1Key, 1'700'000'000);
  EXPECT_TRUE(AccountMark(u1Key, 13, AccountMark::Fallback::nothing).showsMarker());
  EXPECT_EQ(model->account(rows[0]).email, "u1@example.test");

  view->list()->rows()->clickRow(0, Qt::NoModifier);
  view->list()->rows()->clickRow(1, Qt::ControlModifier);
  ASSERT_EQ(store->state().picked.size(), 2u);
  store->move("junk", "Moved to Junk");
  EXPECT_EQ(store->toast(), "Moved 1 of 2 messages to Junk. The others are not available for this account");
  EXPECT_EQ(store->state().picked, std::set<int64_t>{rows[1].id}) << "the refused message stays picked";
  EXPECT_EQ(subjects(), std::vector<std::string>{"Older offer"});
  // The server agrees. The engine carries the move to Dovecot in the background and may hold no
  // copy of the message in Junk until it next reads that folder (its own timers run on a clock
  // that stands still here), so once its outbox has carried the move out it reads Junk, as opening
  // the folder would, and the row must come back from what the server holds.
  std::optional<FolderSummary> junk;
  for (const auto& folder : harness.engine->folders(std::nullopt))
    if (folder.role == FolderRole::junk) junk = folder;
  ASSERT_TRUE(junk);
  // The engine queues the move only after it has read the conversation, so an empty outbox alone
  // says nothing yet: the message must be in Dovecot's Junk and the engine done with the move.
  const auto inJunkOnServer = [&] {
    return !servers_->dovecot().doveadm({"search", "-u", "u1", "mailbox", "Junk", "subject", "Newer offer"}).empty();
  };
  ASSERT_TRUE(spinUntil([&] { return inJunkOnServer() && harness.store->items(junk->accountID).empty(); }))
      << "the move reached the server";
  harness.engine->core().sync().syncAndWait(junk->accountID, SyncScope::folder(junk->id));
  ASSERT_TRUE(settleUntil([&] {
    for (const auto& e : store->state().emails)
      if (e.subject == "Newer offer" && e.folder == "junk") return true;
    return false;
  }));
  fixture.clock.advance(1);
  EXPECT_EQ(subjects(), std::vector<std::string>{"Older offer"});
  window.hide();
  store.reset();
  harness.engine->stop();
}

TEST_F(MailWindowPeerTest, SelectAllAndDeleteInABigInboxListsWhatItStillHolds) {
  constexpr int total = 579;
  ASSERT_NO_FATAL_FAILURE(brisvane::testsupport::importBigInbox(*servers_, "u3", total));
  const auto count = [&](const std::string& mailbox) {
    return servers_->dovecot().doveadm({"-f", "flow", "mailbox", "status", "-u", "u3", "messages", mailbox});
  };
  const auto holds = [](const std::string& mailbox, int n) { return mailbox + " messages=" + std::to_string(n) + "\n"; };
  ASSERT_EQ(count("INBOX"), holds("INBOX", total));
  EngineHarness harness(*servers_);
  harness.engine->start();
  const AccountID account = harness.engine->addAccount(servers_->request("u3")).config.id;
  EngineStoreFixture fixture(bridgeOver(harness));
  BulkSelection::installHooks(fixture.environment.hooks);
  auto store = fixture.make();
  auto window = brisvane::testsupport::shownMainWindow(*store, *fixture.settings);
  const auto settleUntil = [&](const std::function<bool()>& done) { return fixture.settleUntil(*store, done); };
  const auto inbox = [&] {
    std::set<int64_t> ids;
    for (const auto& e : store->visible())
      if (e.folder == "inbox") ids.insert(e.id);
    return ids;
  };
  ASSERT_TRUE(settleUntil([&] { return inbox().size() == 200 && store->state().moreToLoad.count("inbox"); }))
      << inbox().size() << " listed";
  const std::set<int64_t> firstPage = inbox();

  auto* rows = window->findChild<MessageRowsView*>("list.rows");
  ASSERT_NE(rows, nullptr);
  rows->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(spinUntil([&] { return rows->hasFocus(); }));
  QTest::keyClick(rows, Qt::Key_A, Qt::ControlModifier);
  ASSERT_EQ(store->state().picked.size(), 200u);
  QTest::keyClick(rows, Qt::Key_Delete);
  EXPECT_EQ(store->toast(), "Moved 200 messages to Trash");
  // The list is patched once the engine holds the moves (the app's clock stands still meanwhile),
  // as when the engine moves faster than the list's turns come: every event then tallies with the
  // folders' counts, and nothing but the list's own rule reloads the inbox.
  ASSERT_TRUE(spinUntil([&] {
    for (const auto& folder : harness.engine->folders(std::nullopt))
      if (folder.role == FolderRole::inbox) return folder.totalCount == total - 200;
    return false;
  }));
  for (int i = 0; i < 50; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);

  // The next page of what the inbox holds, without a refresh, a folder switch or a scroll.
  ASSERT_TRUE(settleUntil([&] { return inbox().size() == 200; })) << inbox().size() << " listed";
  for (int64_t id : inbox()) EXPECT_FALSE(firstPage.count(id)) << "row " << id << " was moved to the trash";
  // Scrolled to its end, the list loads what is left: every message the inbox still holds.
  ASSERT_TRUE(settleUntil([&] {
    rows->verticalScrollBar()->setValue(rows->verticalScrollBar()->maximum());
    return inbox().size() == total - 200;
  })) << inbox().size() << " listed";
  ASSERT_TRUE(spinUntil([&] { return harness.store->items(account).empty(); }));
  ASSERT_TRUE(spinUntil([&] { return count("Trash") == holds("Trash", 200); })) << count("Trash");
  EXPECT_EQ(count("INBOX"), holds("INBOX", total - 200));
  window.reset();
  store.reset();
  harness.engine->stop();
}

} // namespace
} // namespace brisvane
