// The parts of the mail window that are made anew when something changes in the background (the
// sidebar when a card comes, the notice stack when a notice comes or goes) hand the keyboard focus
// of a control of theirs to its successor at once: it never passes to a control elsewhere in the
// window, where the next key typed would land (on the list, "e" archives the open message). A
// change that keeps what the sidebar holds (mail arriving during a sync) changes its rows in place.

#include "Desktop/Notice.h"
#include "MainWindow/BulkSelection.h"
#include "MainWindow/MailView.h"
#include "MainWindow/SidebarRow.h"
#include "Shell/AppStore.h"
#include "Shell/MailboxController.h"
#include "app/support/AppStateTestAccess.h"
#include "app/support/AppTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::shownChild;
using testsupport::StoreFixture;

Notice notice(const std::string& id, const std::string& title) {
  Notice made;
  made.id = id;
  made.kind = Notice::Kind::system;
  made.icon = "exclamationmark.triangle";
  made.title = title;
  made.actions = {{"retry", "Try Again"}};
  made.posted = Date::now();
  return made;
}

/// The mail view alone in `window`, shown and active.
void showMailView(QWidget& window, AppStore& store, SettingsStore& settings) {
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new MailView(store, settings, &window));
  window.resize(1280, 800);
  window.show();
  QApplication::setActiveWindow(&window);
  QApplication::processEvents();
}

TEST(BackgroundFocus, AControlOfAPartMadeAnewInTheBackgroundKeepsTheFocus) {
  StoreFixture fixture;
  BulkSelection::installHooks(fixture.environment.hooks);
  auto store = fixture.make();
  {
    NoticeBoard board;
    board.post(notice("system.first", "The server is busy"));
    store->setNoticeBoard(board);
  }
  QWidget window;
  showMailView(window, *store, *fixture.settings);

  struct Case {
    const char* name;
    /// The control the user tabbed to.
    QString control;
    /// What happens in the background.
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"a sidebar row while an account's sign-in card comes", "sidebar.box.archive",
       [&] {
         AppStateTestAccess::edit(*store, [&](AppState& s) {
           s.reauthAccounts[s.accounts.front().key] = s.accounts.front().name;
         }, AppFields::Reauth);
       }},
      {"a notice's button while another notice comes", "notice.system.first.action.retry",
       [&] {
         NoticeBoard board = store->state().noticeBoard;
         board.post(notice("system.second", "A second account needs attention"));
         store->setNoticeBoard(board);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QPointer<QAbstractButton> before;
    ASSERT_TRUE(testsupport::spinUntil([&] { return (before = shownChild<QAbstractButton>(window, c.control)) != nullptr; }));
    before->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), before.data());
    std::vector<std::string> elsewhere;
    {
      QObject watch;
      QObject::connect(qApp, &QApplication::focusChanged, &watch, [&](QWidget*, QWidget* now) {
        if (now == nullptr || now->objectName() != c.control)
          elsewhere.push_back(now != nullptr ? now->objectName().toStdString() : "nothing");
      });
      c.change();
    }
    auto* after = shownChild<QAbstractButton>(window, c.control);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before.data()) << "the part was made anew";
    EXPECT_EQ(QApplication::focusWidget(), after) << "at once, in the same turn";
    EXPECT_EQ(elsewhere, std::vector<std::string>{}) << "the focus passed elsewhere";
    QApplication::processEvents();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), c.control) << "and it stays there";
  }
}

TEST(BackgroundFocus, MailArrivingChangesTheSidebarsRowsInPlace) {
  StoreFixture fixture;
  BulkSelection::installHooks(fixture.environment.hooks);
  auto store = fixture.make();
  QWidget window;
  showMailView(window, *store, *fixture.settings);
  QPointer<SidebarRow> inbox = shownChild<SidebarRow>(window, "sidebar.box.inbox");
  QPointer<SidebarRow> archive = shownChild<SidebarRow>(window, "sidebar.box.archive");
  ASSERT_TRUE(inbox && archive);
  archive->setFocus(Qt::TabFocusReason);
  const int64_t unread = inbox->spec().badge;
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    AppStateTestAccess::edit(*store, [&](AppState& s) {
      Email arrived = s.emails.front();
      arrived.id = 7000 + i;
      arrived.unread = true;
      arrived.folder = "inbox";
      arrived.acct = s.accounts.front().key;
      arrived.subject = "Just arrived";
      s.emails.insert(s.emails.begin(), arrived);
      // The engine's count of the inbox goes up with it.
      auto inboxCount = std::find_if(s.folderSummaries.begin(), s.folderSummaries.end(),
                                     [](const FolderSummary& folder) { return folder.role == FolderRole::inbox; });
      if (inboxCount == s.folderSummaries.end()) {
        FolderSummary folder;
        folder.id = FolderID(9001);
        folder.accountID = AccountID(s.accounts.front().key);
        folder.name = folder.path = "INBOX";
        folder.role = FolderRole::inbox;
        s.folderSummaries.push_back(folder);
        inboxCount = std::prev(s.folderSummaries.end());
      }
      ++inboxCount->unreadCount;
    }, AppFields::Emails | AppFields::Folders);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(inbox && archive) << "a row was made anew";
    EXPECT_EQ(shownChild<SidebarRow>(window, "sidebar.box.inbox"), inbox.data());
    EXPECT_EQ(inbox->spec().badge, unread + i) << "the count follows the arrival";
    EXPECT_TRUE(inbox->accessibleName().contains(QString::number(unread + i) + " unread"));
    EXPECT_EQ(QApplication::focusWidget(), archive.data()) << "the keyboard stays on the row it was on";
  }
  // Opening another box only moves the selection.
  store->goBox("archive");
  QApplication::processEvents();
  ASSERT_TRUE(inbox && archive);
  EXPECT_TRUE(archive->spec().selected);
  EXPECT_FALSE(inbox->spec().selected);
}

} // namespace
} // namespace brisvane
