// Probe of the order the app hands a row's moves to the engine in, over a real engine and
// Dovecot, with real keys and clicks: an archive made offline, undone (its move back waits for
// the server to answer the archive), then the row deleted. A local-first delete reaches the
// engine's store at once, offline or not: quit now, the message must not come back where the
// first archive put it.

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "MainWindow/BulkSelection.h"
#include "MainWindow/MessageListView.h"
#include "app/peer/BigInbox.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "app/support/EngineStoreFixture.h"
#include "app/support/ShownMainWindow.h"
#include "support/EngineHarness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace brisvane::reviewmovelane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::EngineStoreFixture;
using brisvane::testsupport::spinUntil;

/// Spins the event loop until done, for at most a minute: a hang guard for a step the app makes
/// without the server (nothing it waits for takes time), not a deadline.
bool spinBriefly(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  QTimer tick;
  tick.start(10);
  while (!done()) {
    if (timer.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

TEST(ReviewMoveLanePeerTest, ADeleteAfterAnOfflineArchiveWasUndoneReachesTheEngineAtOnce) {
  EngineServers servers(1);
  const std::string user = "u1";
  constexpr int total = 20;
  servers.dovecot().doveadm({"mailbox", "create", "-u", user, "Archive"});
  brisvane::testsupport::importBigInbox(servers, user, total);
  EngineHarness harness(servers);
  harness.engine->start();
  const AccountID account = harness.engine->addAccount(servers.request(user)).config.id;
  EngineStoreFixture fixture(bridgeOver(harness));
  BulkSelection::installHooks(fixture.environment.hooks);
  auto store = fixture.make();
  auto window = brisvane::testsupport::shownMainWindow(*store, *fixture.settings);
  const auto listedInbox = [&] {
    int listed = 0;
    for (const auto& e : store->visible()) listed += e.folder == "inbox";
    return listed;
  };
  ASSERT_TRUE(fixture.settleUntil(*store, [&] { return listedInbox() == total; })) << listedInbox() << " listed";
  auto* rows = window->findChild<MessageRowsView*>("list.rows");
  ASSERT_NE(rows, nullptr);

  harness.reachability->set(false);
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(rows->model()->index(0, 0)).center());
  ASSERT_TRUE(store->state().selId);
  const int64_t row = *store->state().selId;
  const MessageID message = store->bridge()->adapter().messageID(row);
  rows->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(spinUntil([&] { return rows->hasFocus(); }));
  QTest::keyClick(rows, Qt::Key_E);
  const auto engineFolderRole = [&]() -> std::optional<FolderRole> {
    const auto stored = harness.store->message(message);
    if (!stored) return std::nullopt;
    for (const auto& folder : harness.engine->folders(account))
      if (folder.id == stored->fields.folderID) return folder.role;
    return std::nullopt;
  };
  // Offline, the archive is made in the engine's store and queued for the server.
  ASSERT_TRUE(spinBriefly([&] {
    return store->driver().movesRunning() == 0 && engineFolderRole() == FolderRole::archive;
  }));

  auto* undo = window->findChild<QPushButton*>("toast.undo");
  ASSERT_NE(undo, nullptr);
  ASSERT_TRUE(undo->isVisible());
  QTest::mouseClick(undo, Qt::LeftButton);
  // The row is listed in the inbox again at once (its move back waits for the server).
  ASSERT_TRUE(spinBriefly([&] {
    const QModelIndex index = rows->indexOfIdentifier(QString("list.row.%1").arg(row));
    return index.isValid();
  }));
  const QModelIndex index = rows->indexOfIdentifier(QString("list.row.%1").arg(row));
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(index).center());
  ASSERT_EQ(store->state().selId, std::optional<int64_t>(row));
  rows->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(rows, Qt::Key_Delete);

  // The user's last act is the delete: the engine holds the message in the trash.
  EXPECT_TRUE(spinBriefly([&] { return engineFolderRole() == FolderRole::trash; }))
      << "the delete has not reached the engine; the engine holds the message in "
      << (engineFolderRole() == FolderRole::archive ? "the archive" : "another folder") << ", "
      << store->driver().movesRunning() << " moves running";
  window.reset();
  store.reset();
  harness.engine->stop();
}

} // namespace
} // namespace brisvane::reviewmovelane
