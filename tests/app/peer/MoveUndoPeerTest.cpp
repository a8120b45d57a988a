// Undo of a move in a big inbox, in the main window over a real engine and Dovecot, with real keys
// and clicks: Ctrl+A then Archive or Delete (or Archive on one opened message), then the toast's
// Undo, before the engine has even made the move or after the server holds it. The rows are
// listed again the moment the user undoes and stay listed while the app's moves and moves back
// run, no row is listed twice, and at the end the server holds what it held before.

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Bridge/ListLoader.h"
#include "MainWindow/BulkSelection.h"
#include "MainWindow/MessageListView.h"
#include "app/peer/BigInbox.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "app/support/EngineStoreFixture.h"
#include "app/support/ShownMainWindow.h"
#include "support/EngineHarness.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace brisvane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::EngineStoreFixture;
using brisvane::testsupport::spinUntil;

struct UndoCase {
  const char* name;
  const char* user;
  /// Ctrl+A first (the whole listed page), else a click on the first row (that message alone).
  bool everyRow;
  /// E archives, Delete moves to the trash.
  Qt::Key key;
  /// Where the rows go: the box key and the folder's name on the server.
  const char* box;
  const char* mailbox;
  const char* toast;
  /// Undone once the server holds the move (else at once, before the engine has even made it).
  bool serverFirst;
};

void PrintTo(const UndoCase& c, std::ostream* out) { *out << c.name; }

class MoveUndoPeerTest : public ::testing::TestWithParam<UndoCase> {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(6); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static EngineServers* servers_;
};

EngineServers* MoveUndoPeerTest::servers_ = nullptr;

TEST_P(MoveUndoPeerTest, UndoneRowsAreListedAtOnceAndTheServerEndsAsItBegan) {
  const UndoCase& c = GetParam();
  constexpr int total = 579;
  servers_->dovecot().doveadm({"mailbox", "create", "-u", c.user, "Archive"});
  brisvane::testsupport::importBigInbox(*servers_, c.user, total);
  // How many messages the server's folder holds.
  const auto holds = [&](const std::string& mailbox) {
    return brisvane::testsupport::mailboxMessages(*servers_, c.user, mailbox);
  };
  ASSERT_EQ(holds("INBOX"), total);
  EngineHarness harness(*servers_);
  harness.engine->start();
  const AccountID account = harness.engine->addAccount(servers_->request(c.user)).config.id;
  EngineStoreFixture fixture(bridgeOver(harness));
  BulkSelection::installHooks(fixture.environment.hooks);
  // A marker event sent through the engine's stream comes back to the app after every event sent
  // before it.
  const AccountID marker("move-undo-test-marker");
  int markersSeen = 0;
  fixture.environment.hooks.publishEvent = [&, previous = fixture.environment.hooks.publishEvent](
                                               const EngineEvent& event) {
    if (previous) previous(event);
    if (const auto* folders = event.as<EngineEvent::FoldersChanged>(); folders && folders->accountID == marker)
      ++markersSeen;
  };
  auto store = fixture.make();
  auto window = brisvane::testsupport::shownMainWindow(*store, *fixture.settings);
  const auto settleUntil = [&](const std::function<bool()>& done) { return fixture.settleUntil(*store, done); };
  const auto listedInbox = [&] {
    std::set<int64_t> ids;
    for (const auto& e : store->visible())
      if (e.folder == "inbox") ids.insert(e.id);
    return ids;
  };
  ASSERT_TRUE(settleUntil([&] { return listedInbox().size() == 200 && store->state().moreToLoad.count("inbox"); }))
      << listedInbox().size() << " listed";

  auto* rows = window->findChild<MessageRowsView*>("list.rows");
  ASSERT_NE(rows, nullptr);
  if (!c.everyRow) {
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(rows->model()->index(0, 0)).center());
    ASSERT_TRUE(store->state().selId);
  }
  rows->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(spinUntil([&] { return rows->hasFocus(); }));
  if (c.everyRow) {
    QTest::keyClick(rows, Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(store->state().picked.size(), 200u);
  }
  std::map<int64_t, std::string> moved;
  for (const auto& e : store->visible())
    if (c.everyRow ? store->state().picked.count(e.id) != 0 : store->state().selId == std::optional<int64_t>(e.id))
      moved.emplace(e.id, e.subject);
  QTest::keyClick(rows, c.key);
  ASSERT_EQ(store->toast(), c.toast);
  for (const auto& [id, subject] : moved) ASSERT_FALSE(listedInbox().count(id)) << subject << " still listed";

  if (c.serverFirst) {
    // The app's clock stands still meanwhile, so the toast stays up while the engine works.
    ASSERT_TRUE(spinUntil([&] {
      return holds(c.mailbox) == static_cast<int>(moved.size()) && harness.store->items(account).empty();
    })) << holds(c.mailbox) << " on the server";
  }
  auto* undo = window->findChild<QPushButton*>("toast.undo");
  ASSERT_NE(undo, nullptr);
  ASSERT_TRUE(undo->isVisible());
  QTest::mouseClick(undo, Qt::LeftButton);

  // What the user sees at once, and at every turn of the event loop until the server has it all
  // back: every undone row listed, none twice.
  int missing = 0;
  int twice = 0;
  const auto shownRight = [&] {
    const auto listed = listedInbox();
    std::map<std::string, int> subjects;
    for (const auto& e : store->visible()) ++subjects[e.subject];
    bool ok = true;
    for (const auto& [id, subject] : moved) {
      if (!listed.count(id) || !rows->indexOfIdentifier(QString("list.row.%1").arg(id)).isValid()) ok = false;
      if (subjects[subject] > 1) ++twice;
    }
    if (!ok) ++missing;
    return ok;
  };
  EXPECT_TRUE(shownRight()) << "the undone rows are listed as the user undoes";
  const auto engineInbox = [&] {
    for (const auto& folder : harness.engine->folders(std::nullopt))
      if (folder.role == FolderRole::inbox) return folder.totalCount;
    return int64_t{-1};
  };
  // Done when the app has seen every move and move back through and the list has nothing left
  // to do (its turns run as the app's clock allows them), and the engine and the server agree.
  const ListLoader& lists = store->driver().lists();
  ASSERT_TRUE(spinUntil([&] {
    // Watched while the app's moves and moves back run (what the app itself shows).
    if (store->driver().movesRunning() > 0) shownRight();
    if (lists.turnScheduled()) fixture.clock.advance(0.13);
    return store->driver().movesRunning() == 0 && lists.idle() && engineInbox() == total &&
           harness.store->items(account).empty() && holds("INBOX") == total && holds(c.mailbox) == 0;
  })) << holds("INBOX") << " in INBOX, " << holds(c.mailbox) << " in " << c.mailbox << "; the engine's inbox holds "
       << engineInbox() << ", " << harness.store->items(account).size() << " queued, "
       << store->driver().movesRunning() << " moves running, list idle " << lists.idle();
  EXPECT_EQ(missing, 0) << "turns of the event loop with an undone row not listed while the moves ran";
  EXPECT_EQ(twice, 0) << "rows listed twice";

  // The engine reads both folders from the server again (as opening them would): each message is
  // still listed once, in the inbox.
  for (const auto& folder : harness.engine->folders(std::nullopt)) {
    if (folder.role == FolderRole::inbox || store->bridge()->adapter().boxKey(folder) == c.box)
      harness.engine->core().sync().syncAndWait(account, SyncScope::folder(folder.id));
  }
  // What those syncs told the app (a copy one of them saw for a moment while the move back ran
  // and a later one removed) has reached the list.
  harness.engine->core().emit(EngineEvent::foldersChanged(marker));
  ASSERT_TRUE(settleUntil([&] { return markersSeen == 1; }));
  std::map<std::string, int> listed;
  for (const auto& e : store->state().emails) {
    ++listed[e.subject];
    if (moved.count(e.id)) {
      EXPECT_EQ(e.folder, "inbox") << e.subject;
    }
  }
  for (const auto& [id, subject] : moved) EXPECT_EQ(listed[subject], 1) << subject;
  EXPECT_TRUE(shownRight());
  window.reset();
  store.reset();
  harness.engine->stop();
}

INSTANTIATE_TEST_SUITE_P(
    Moves, MoveUndoPeerTest,
    ::testing::Values(
        UndoCase{"everyRowArchivedUndoneAtOnce", "u1", true, Qt::Key_E, "archive", "Archive", "Archived 200 messages", false},
        UndoCase{"everyRowArchivedUndoneOnceOnTheServer", "u2", true, Qt::Key_E, "archive", "Archive",
                 "Archived 200 messages", true},
        UndoCase{"everyRowDeletedUndoneAtOnce", "u3", true, Qt::Key_Delete, "trash", "Trash",
                 "Moved 200 messages to Trash", false},
        UndoCase{"everyRowDeletedUndoneOnceOnTheServer", "u4", true, Qt::Key_Delete, "trash", "Trash",
                 "Moved 200 messages to Trash", true},
        UndoCase{"oneArchivedUndoneAtOnce", "u5", false, Qt::Key_E, "archive", "Archive", "Archived", false},
        UndoCase{"oneArchivedUndoneOnceOnTheServer", "u6", false, Qt::Key_E, "archive", "Archive", "Archived", true}),
    [](const ::testing::TestParamInfo<UndoCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisvane
