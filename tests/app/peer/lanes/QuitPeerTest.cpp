// The app's quit (the quit path the program runs once its event loop ends) over a real engine and
// Dovecot, with real keys and clicks: the user archives, undoes, deletes, and quits while the
// engine still owes the server some of it: an archive whose answer the server has not given yet
// (and never gives before the quit), archives queued offline, an undo whose move back sits behind
// an archive the server is answering, an archive that must first create the Archive folder whose
// CREATE the server has not answered. Quit returns without waiting for any answer; the app is
// launched again on the same data folder, and once its outbox is done every message is held once
// where the user last put it, on the server and in the store.

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Main/AppServices.h"
#include "MainWindow/BulkSelection.h"
#include "MainWindow/MessageListView.h"
#include "Shell/EngineCall.h"
#include "app/peer/BigInbox.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "app/support/EngineStoreFixture.h"
#include "app/support/ShownMainWindow.h"
#include "support/EngineFaultyAnswers.h"
#include "support/EngineHarness.h"
#include "support/ServerCopies.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brisvane::quitpeer {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::EngineStoreFixture;
using brisvane::testsupport::folderFree;
using brisvane::testsupport::spinUntil;

struct QuitCase {
  const char* name;
  /// The user's steps before the quit, one letter each:
  ///   o  the network goes away (the engine queues what it cannot send)
  ///   c  click the first row of the inbox
  ///   e  E (archive)     u  the toast's Undo     d  click the message's row, Delete
  ///   h  wait until the archive's MOVE (or `held`) has reached the server, whose answer is kept
  ///      from the engine from then until after the quit
  ///   q  Ctrl+Q in the window while the app's event loop runs (else the quit follows the steps)
  const char* steps;
  /// Where the server and the store hold the message once the next launch is done.
  const char* endsIn;
  /// The command whose first answer "h" keeps (the archive's MOVE unless named).
  const char* held = " UID MOVE ";
  /// The server has no Archive folder at the start: the archive creates it first.
  bool noArchive = false;
};

void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }

class QuitPeerTest : public ::testing::TestWithParam<QuitCase> {
protected:
  const std::string user_ = "u1";
  EngineServers servers_{1};
};

TEST_P(QuitPeerTest, QuitReturnsAndTheNextLaunchHoldsEveryMoveTheUserMade) {
  const QuitCase& c = GetParam();
  constexpr int total = 20;
  if (!c.noArchive) servers_.dovecot().doveadm({"mailbox", "create", "-u", user_, "Archive"});
  brisvane::testsupport::importBigInbox(servers_, user_, total);

  // With "h", the first MOVE (or CREATE) reaches the server, which carries it out; its answer stays
  // with the fault (an untagged line only, then silence) until the test lets it go after the quit.
  // The connection's limits are far beyond any run: only a quit that waits for no answer returns.
  const bool holds = std::string(c.steps).find('h') != std::string::npos;
  const std::string held = c.held;
  auto answers = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [held](const std::string& command) { return command.find(held) != std::string::npos; },
      [holds](int n) { return holds && n == 1; }, "* OK still working", true, false, true});
  EngineHarness::StreamWrapper wrap = [answers](std::shared_ptr<const ByteStreamFactory> inner) {
    return faultyStreams(std::move(inner), answers);
  };
  EngineHarness harness(servers_, EngineTuning(), ConnectionTimeouts{10, 36000, 36000, 36000, 36000}, true, false, wrap);
  harness.engine->start();
  const AccountID account = harness.engine->addAccount(servers_.request(user_)).config.id;
  auto fixture = std::make_unique<EngineStoreFixture>(bridgeOver(harness));
  BulkSelection::installHooks(fixture->environment.hooks);
  auto store = fixture->make();
  auto window = brisvane::testsupport::shownMainWindow(*store, *fixture->settings);
  const auto listedInbox = [&] {
    int listed = 0;
    for (const auto& e : store->visible()) listed += e.folder == "inbox";
    return listed;
  };
  ASSERT_TRUE(fixture->settleUntil(*store, [&] { return listedInbox() == total; })) << listedInbox() << " listed";
  auto* rows = window->findChild<MessageRowsView*>("list.rows");
  ASSERT_NE(rows, nullptr);

  std::optional<int64_t> row;
  std::string subject;
  for (const char* step = c.steps; *step; ++step) {
    SCOPED_TRACE(std::string("step ") + *step + " of " + c.steps);
    switch (*step) {
    case 'o': harness.reachability->set(false); break;
    case 'c':
      QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(rows->model()->index(0, 0)).center());
      ASSERT_TRUE(store->state().selId);
      row = store->state().selId;
      for (const auto& e : store->visible())
        if (e.id == *row) subject = e.subject;
      rows->setFocus(Qt::MouseFocusReason);
      ASSERT_TRUE(spinUntil([&] { return rows->hasFocus(); }));
      break;
    case 'e': QTest::keyClick(rows, Qt::Key_E); break;
    case 'u': {
      auto* undo = window->findChild<QPushButton*>("toast.undo");
      ASSERT_NE(undo, nullptr);
      ASSERT_TRUE(undo->isVisible()) << "toast " << store->toast();
      QTest::mouseClick(undo, Qt::LeftButton);
      break;
    }
    case 'd': {
      ASSERT_TRUE(row);
      ASSERT_TRUE(spinUntil([&] { return rows->indexOfIdentifier(QString("list.row.%1").arg(*row)).isValid(); }));
      const QModelIndex index = rows->indexOfIdentifier(QString("list.row.%1").arg(*row));
      QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(index).center());
      ASSERT_EQ(store->state().selId, row);
      rows->setFocus(Qt::MouseFocusReason);
      QTest::keyClick(rows, Qt::Key_Delete);
      break;
    }
    case 'h':
      ASSERT_TRUE(spinUntil([&] { return answers->faulted() > 0; })) << "the archive never reached the server";
      break;
    case 'q':
      // The program's own event loop, which the window's Quit ends as it does in the app.
      QTimer::singleShot(0, rows, [rows] { QTest::keyClick(rows, Qt::Key_Q, Qt::ControlModifier); });
      QCoreApplication::exec();
      break;
    default: FAIL() << "unknown step " << *step;
    }
  }
  ASSERT_FALSE(subject.empty());

  // The user quits: the event loop has ended, and the program's quit runs. Nothing is told there
  // (no failure: what the quit cut short is carried out later).
  const uint64_t toldBefore = store->state().toastQueue.pushes;
  AppServices::quit(*store, {});
  EXPECT_EQ(store->state().toastQueue.pushes, toldBefore) << "told at the quit: " << store->toast();
  window.reset();
  store.reset();
  fixture.reset();
  answers->release();

  // The next launch on the same folder, online: the app starts again over the engine and carries
  // out what the quit left to it, and the outbox settles the rest. The app's tasks that outlived the
  // quit let the first store go first (the last on a worker).
  const std::weak_ptr<SQLiteMailStore> firstStore = harness.store;
  bool closed = false;
  harness.restart([&] {
    closed = spinUntil([&] { return firstStore.expired() && folderFree(harness.dataFolder / "mail.sqlite"); });
  });
  ASSERT_TRUE(closed) << "the first launch's store was still open";
  harness.reachability->set(true);
  harness.engine->start();
  // A new process has a stop token that has not fired.
  appStopSource() = std::stop_source();
  auto again = std::make_unique<EngineStoreFixture>(bridgeOver(harness));
  auto relaunched = again->make();
  ASSERT_TRUE(spinUntil([&] {
    const bool quiet = relaunched->driver().movesOwed() == 0 && relaunched->driver().movesRunning() == 0 &&
                       harness.store->items(account).empty();
    if (!quiet) harness.clock->advance(0.5);
    return quiet;
  })) << harness.store->items(account).size() << " still queued";
  for (const auto& folder : harness.engine->folders(account))
    harness.engine->core().sync().syncAndWait(account, SyncScope::folder(folder.id));

  std::map<std::string, int> onServer;
  std::map<std::string, int> inStore;
  std::map<FolderID, std::string> paths;
  for (const auto& folder : harness.engine->folders(account)) {
    paths[folder.id] = folder.path;
    onServer[folder.path] = static_cast<int>(serverCopies(servers_.dovecot(), user_, folder.path, subject).size());
  }
  const std::string messageID = "bulk-" + subject.substr(subject.find(' ') + 1) + "@example.test";
  for (const StoredMessage& copy : harness.store->messages(account, InternetMessageID(messageID)))
    ++inStore[paths.count(copy.fields.folderID) ? paths.at(copy.fields.folderID) : "a folder not listed"];
  const std::map<std::string, int> once = {{c.endsIn, 1}};
  std::erase_if(onServer, [](const auto& held) { return held.second == 0; });
  std::erase_if(inStore, [](const auto& held) { return held.second == 0; });
  EXPECT_EQ(onServer, once) << subject << " on the server";
  EXPECT_EQ(inStore, once) << subject << " in the store";
  EXPECT_EQ(relaunched->state().toastQueue.pushes, 0u) << "told at the next launch: " << relaunched->toast();
  AppServices::quit(*relaunched, {});
  relaunched.reset();
  again.reset();
  harness.engine->stop();
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, QuitPeerTest,
    ::testing::Values(QuitCase{"anArchiveWhoseAnswerIsDue", "ceh", "Archive"},
                      QuitCase{"anArchiveQueuedOffline", "oce", "Archive"},
                      QuitCase{"anUndoWhoseArchiveTheServerIsAnswering", "cehu", "INBOX"},
                      QuitCase{"anOfflineArchiveUndone", "oceu", "INBOX"},
                      QuitCase{"anArchiveUndoneAndDeletedWhileTheServerAnswersIt", "cehud", "Trash"},
                      QuitCase{"anArchiveWhoseFolderTheServerIsCreating", "ceh", "Archive", " CREATE ", true},
                      QuitCase{"anArchiveUndoneWhileTheServerCreatesItsFolder", "cehu", "INBOX", " CREATE ", true},
                      QuitCase{"ctrlQWhileTheServerCreatesTheArchiveFolder", "cehq", "Archive", " CREATE ", true},
                      QuitCase{"anArchiveRightBeforeTheQuit", "ce", "Archive"},
                      QuitCase{"aDeleteRightBeforeTheQuit", "cd", "Trash"},
                      QuitCase{"anArchiveUndoneAndDeletedWhileTheServerCreatesItsFolder", "cehud", "Trash", " CREATE ",
                               true}),
    [](const ::testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisvane::quitpeer
