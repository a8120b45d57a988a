// The order the app hands a row's moves to the engine in, over a real engine and Dovecot, with
// real keys and clicks: an archive made offline, undone (the server has not had the archive),
// then the row deleted. A local-first delete reaches the engine's store at once, offline or not:
// quit now, the message must not come back where the first archive put it. And the moves made
// the moment before quit reach the engine's store before it stops.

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
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brisvane::movelane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::EngineStoreFixture;
using brisvane::testsupport::spinUntil;

/// The app over a real engine and Dovecot, its main window shown with the inbox listed.
class MoveLanePeerTest : public ::testing::Test {
protected:
  static constexpr int total = 20;

  void SetUp() override {
    servers_.dovecot().doveadm({"mailbox", "create", "-u", user_, "Archive"});
    brisvane::testsupport::importBigInbox(servers_, user_, total);
    for (const std::string& message : moreMail_) servers_.deliver(user_, message);
    harness_.engine->start();
    account_ = harness_.engine->addAccount(servers_.request(user_)).config.id;
    fixture_.emplace(bridgeOver(harness_));
    BulkSelection::installHooks(fixture_->environment.hooks);
    store_ = fixture_->make();
    window_ = brisvane::testsupport::shownMainWindow(*store_, *fixture_->settings);
    const auto listedInbox = [&] {
      int listed = 0;
      for (const auto& e : store_->visible()) listed += e.folder == "inbox";
      return listed;
    };
    const int rows = total + (moreMail_.empty() ? 0 : 1);
    ASSERT_TRUE(fixture_->settleUntil(*store_, [&] { return listedInbox() == rows; })) << listedInbox() << " listed";
    rows_ = window_->findChild<MessageRowsView*>("list.rows");
    ASSERT_NE(rows_, nullptr);
  }

  void TearDown() override {
    window_.reset();
    store_.reset();
    harness_.engine->stop();
  }

  /// Clicks the first row and gives the list the keys; the message it shows.
  MessageID clickFirstRow() {
    QTest::mouseClick(rows_->viewport(), Qt::LeftButton, {}, rows_->visualRect(rows_->model()->index(0, 0)).center());
    EXPECT_TRUE(store_->state().selId);
    row_ = store_->state().selId.value_or(0);
    rows_->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(spinUntil([&] { return rows_->hasFocus(); }));
    return store_->bridge()->adapter().messageID(row_);
  }

  /// The role of the folder the engine's store holds the message in.
  std::optional<FolderRole> engineFolderRole(const MessageID& message) {
    const auto stored = harness_.store->message(message);
    if (!stored) return std::nullopt;
    for (const auto& folder : harness_.engine->folders(account_))
      if (folder.id == stored->fields.folderID) return folder.role;
    return std::nullopt;
  }

  /// The engine's message of this Message-ID in the store, if it holds one.
  std::optional<MessageID> storedMessage(const std::string& messageID) {
    const auto copies = harness_.store->messages(account_, InternetMessageID(messageID));
    if (copies.empty()) return std::nullopt;
    EXPECT_EQ(copies.size(), 1u) << "copies of " << messageID << " in the store";
    return copies.front().id;
  }
  /// The Message-ID of the big inbox's message of this subject ("Bulk N").
  static std::string bulkID(const std::string& subject) {
    return "bulk-" + subject.substr(subject.find(' ') + 1) + "@example.test";
  }

  /// Mail delivered to the inbox beside the big inbox, before the account is added; it is one
  /// conversation, listed as one row.
  std::vector<std::string> moreMail_;
  const std::string user_ = "u1";
  EngineServers servers_{1};
  EngineHarness harness_{servers_};
  AccountID account_;
  std::optional<EngineStoreFixture> fixture_;
  std::unique_ptr<AppStore> store_;
  std::unique_ptr<MainWindow> window_;
  MessageRowsView* rows_ = nullptr;
  int64_t row_ = 0;
};

TEST_F(MoveLanePeerTest, ADeleteAfterAnOfflineArchiveWasUndoneReachesTheEngineAtOnce) {
  harness_.reachability->set(false);
  const MessageID message = clickFirstRow();
  const int64_t row = row_;
  QTest::keyClick(rows_, Qt::Key_E);
  // Offline, the archive is made in the engine's store and queued for the server.
  ASSERT_TRUE(spinUntil([&] {
    return store_->driver().movesRunning() == 0 && engineFolderRole(message) == FolderRole::archive;
  }));

  auto* undo = window_->findChild<QPushButton*>("toast.undo");
  ASSERT_NE(undo, nullptr);
  ASSERT_TRUE(undo->isVisible());
  QTest::mouseClick(undo, Qt::LeftButton);
  // The row is listed in the inbox again at once.
  ASSERT_TRUE(spinUntil([&] {
    const QModelIndex index = rows_->indexOfIdentifier(QString("list.row.%1").arg(row));
    return index.isValid();
  }));
  const QModelIndex index = rows_->indexOfIdentifier(QString("list.row.%1").arg(row));
  QTest::mouseClick(rows_->viewport(), Qt::LeftButton, {}, rows_->visualRect(index).center());
  ASSERT_EQ(store_->state().selId, std::optional<int64_t>(row));
  rows_->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(rows_, Qt::Key_Delete);

  // The user's last act is the delete: the engine holds the message in the trash.
  EXPECT_TRUE(spinUntil([&] { return engineFolderRole(message) == FolderRole::trash; }))
      << "the delete has not reached the engine; the engine holds the message in "
      << (engineFolderRole(message) == FolderRole::archive ? "the archive" : "another folder") << ", "
      << store_->driver().movesRunning() << " moves running";
}

// The user archives and quits at once: the event loop of the app ends before the archive's
// engine call came back. The quit path hands it over before the engine stops, or, when the
// engine was still asking the server for the archive folder (this server's Archive is not marked
// as one, so the first archive always asks), the app notes it and its next start hands it over.
TEST_F(MoveLanePeerTest, AnArchiveMadeTheMomentBeforeQuitReachesTheEngine) {
  const MessageID message = clickFirstRow();
  QTest::keyClick(rows_, Qt::Key_E);
  store_->driver().finishMoves();
  if (engineFolderRole(message) != std::optional<FolderRole>(FolderRole::archive)) {
    EXPECT_EQ(store_->driver().movesOwed(), 1) << "neither archived nor owed";
    window_.reset();
    store_ = fixture_->make();
    ASSERT_TRUE(spinUntil([&] { return store_->driver().movesOwed() == 0 && store_->driver().movesRunning() == 0; }));
  }
  EXPECT_EQ(engineFolderRole(message), std::optional<FolderRole>(FolderRole::archive))
      << store_->driver().movesRunning() << " moves running";
}

// Three picked messages archived, one of them then deleted for good by another client, and the
// archive undone: the two left come back to the inbox, and the user hears which one could not.
TEST_F(MoveLanePeerTest, TheUndoOfABulkArchiveBringsBackTheRestAndNamesTheMessageGoneMeanwhile) {
  const auto clickRow = [&](int row, Qt::KeyboardModifiers mods) {
    QTest::mouseClick(rows_->viewport(), Qt::LeftButton, mods, rows_->visualRect(rows_->model()->index(row, 0)).center());
  };
  for (int row = 0; row < 3; ++row) clickRow(row, Qt::ControlModifier);
  std::vector<std::string> picked;
  for (const auto& e : store_->visible())
    if (store_->state().picked.count(e.id) != 0) picked.push_back(e.subject);
  ASSERT_EQ(picked.size(), 3u);
  rows_->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(rows_, Qt::Key_E);
  ASSERT_TRUE(spinUntil([&] {
    return brisvane::testsupport::mailboxMessages(servers_, user_, "Archive") == 3 &&
           harness_.store->items(account_).empty() && store_->driver().movesRunning() == 0;
  })) << brisvane::testsupport::mailboxMessages(servers_, user_, "Archive") << " in the server's Archive";

  // Another client deletes the first of them for good, and the engine reads the Archive again.
  const std::string gone = picked.front();
  servers_.dovecot().doveadm({"expunge", "-u", user_, "mailbox", "Archive", "header", "Subject", gone});
  ASSERT_EQ(brisvane::testsupport::mailboxMessages(servers_, user_, "Archive"), 2);
  for (const auto& folder : harness_.engine->folders(account_))
    if (folder.role == FolderRole::archive) harness_.engine->core().sync().syncAndWait(account_, SyncScope::folder(folder.id));
  ASSERT_FALSE(storedMessage(bulkID(gone))) << "the engine still holds " << gone;

  auto* undo = window_->findChild<QPushButton*>("toast.undo");
  ASSERT_NE(undo, nullptr);
  ASSERT_TRUE(undo->isVisible()) << store_->toast();
  const auto announcedBefore = fixture_->announced.size();
  QTest::mouseClick(undo, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return store_->driver().movesRunning() == 0; }));

  // What the toasts said since the undo (another may follow the one of the undo).
  const std::string told = fixture_->announced.mid(announcedBefore).join(" | ").toStdString();
  EXPECT_NE(told.find("Could not bring back \u201C" + gone + "\u201D"), std::string::npos) << "told: " << told;
  EXPECT_EQ(told.find("Could not undo"), std::string::npos) << "told: " << told;
  for (const std::string& other : {picked[1], picked[2]}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(told.find(other), std::string::npos) << "told: " << told;
    const auto message = storedMessage(bulkID(other));
    ASSERT_TRUE(message);
    EXPECT_EQ(engineFolderRole(*message), std::optional<FolderRole>(FolderRole::inbox));
  }
  EXPECT_TRUE(spinUntil([&] {
    return brisvane::testsupport::mailboxMessages(servers_, user_, "INBOX") == total - 1 &&
           harness_.store->items(account_).empty();
  })) << brisvane::testsupport::mailboxMessages(servers_, user_, "INBOX") << " in the server's INBOX";
}

/// The inbox holds a conversation of two messages besides the big inbox, listed as one row on top.
class ConversationLanePeerTest : public MoveLanePeerTest {
protected:
  void SetUp() override {
    const std::string talk = "From: Bo <bo@example.test>\r\nTo: someone@example.test\r\nSubject: Talk\r\n"
                             "Message-ID: <talk-1@example.test>\r\nDate: Thu, 7 Mar 2024 09:00:00 +0000\r\n\r\nShall we?\r\n";
    const std::string reply = "From: Ann <ann@example.test>\r\nTo: bo@example.test\r\nSubject: Re: Talk\r\n"
                              "Message-ID: <talk-2@example.test>\r\nIn-Reply-To: <talk-1@example.test>\r\n"
                              "References: <talk-1@example.test>\r\nDate: Thu, 7 Mar 2024 10:00:00 +0000\r\n\r\nYes.\r\n";
    moreMail_ = {talk, reply};
    MoveLanePeerTest::SetUp();
  }
};

// The user deletes the conversation, and at once archives its first message from its
// notification (that message alone; no list shows it, its conversation's row is the reply's).
// The user's last act for it is the archive: it ends in the archive, the reply in the trash.
TEST_F(ConversationLanePeerTest, AMessageArchivedRightAfterItsConversationWasDeletedEndsInTheArchive) {
  const MessageID reply = clickFirstRow();
  ASSERT_EQ(storedMessage("talk-2@example.test"), std::optional<MessageID>(reply)) << "the first row is the conversation's";
  const auto first = storedMessage("talk-1@example.test");
  ASSERT_TRUE(first);
  QTest::keyClick(rows_, Qt::Key_Delete);
  store_->quickArchive(store_->bridge()->adapter().emailID(*first));
  ASSERT_TRUE(spinUntil([&] { return store_->driver().movesRunning() == 0; }));
  EXPECT_EQ(engineFolderRole(reply), std::optional<FolderRole>(FolderRole::trash));
  EXPECT_EQ(engineFolderRole(*first), std::optional<FolderRole>(FolderRole::archive))
      << "the conversation's delete took the message along after its archive";
}

} // namespace
} // namespace brisvane::movelane
