// The parts of the mail window that are made anew when something changes in the background (the
// sidebar when a card comes, the notice stack when a notice comes or goes) hand the keyboard focus
// of a control of theirs to its successor at once: it never passes to a control elsewhere in the
// window, where the next key typed would land (on the list, "e" archives the open message). The
// sidebar changes its rows in place: counts as mail arrives during a sync, and rows added and
// taken out where they stand as an account and its folders arrive or go.

#include "Desktop/Notice.h"
#include "MainWindow/BulkSelection.h"
#include "MainWindow/MailView.h"
#include "MainWindow/SidebarRow.h"
#include "Shell/AppStore.h"
#include "Shell/MailboxController.h"
#include "app/Bridge/DriverTestKit.h"
#include "app/support/AppStateTestAccess.h"
#include "app/support/AppTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::shownChild;
using testsupport::StoreFixture;

// The id and the action id end up in the button's object name: "system.first" with "retry" is
// found as notice.system.first.action.retry.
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
  // The layout and the view belong to the window and go with it. The window is made active because
  // QApplication::focusWidget() reports a widget of the active window, and the focus checks below
  // depend on it. The caller must keep the store and settings alive longer than the window.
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
  // The first account's password was rejected: its card shows.
  AppStateTestAccess::edit(*store, [&](AppState& s) {
    // The map is keyed by account, so the case below that adds the back account's key leaves this
    // card's entry in place.
    s.reauthAccounts[s.accounts.front().key] = s.accounts.front().name;
  }, AppFields::Reauth);

  struct Case {
    const char* name;
    /// The control the user tabbed to.
    QString control;
    /// What happens in the background.
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"a sidebar card's button while another account's sign-in card comes", "sidebar.reauth.password",
       [&] {
         // Touches entries of the last account alone; the card whose button has the focus belongs
         // to the first one and has no change of its own.
         AppStateTestAccess::edit(*store, [&](AppState& s) {
           s.reauthAccounts[s.accounts.back().key] = s.accounts.back().name;
           s.oauthAccounts[s.accounts.back().key] = s.accounts.back().name;
         }, AppFields::Reauth);
       }},
      {"a notice's button while another notice comes", "notice.system.first.action.retry",
       [&] {
         // Starts from the board the store holds. A new board with just the second notice would
         // drop system.first, and with it the button that is to keep the focus.
         NoticeBoard board = store->state().noticeBoard;
         board.post(notice("system.second", "A second account needs attention"));
         store->setNoticeBoard(board);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A QPointer turns null when its widget is deleted, so the old button can be compared later
    // without touching freed memory.
    QPointer<QAbstractButton> before;
    // Waits for the control to show, and stores it in the same step.
    ASSERT_TRUE(testsupport::spinUntil([&] { return (before = shownChild<QAbstractButton>(window, c.control)) != nullptr; }));
    before->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), before.data());
    std::vector<std::string> elsewhere;
    {
      // The connection lives as long as this object, so it records what happens during the change
      // and ends with the block. A move to a widget with the control's own name is the wanted
      // handover and is left out; losing the focus altogether is recorded as "nothing".
      QObject watch;
      QObject::connect(qApp, &QApplication::focusChanged, &watch, [&](QWidget*, QWidget* now) {
        if (now == nullptr || now->objectName() != c.control)
          elsewhere.push_back(now != nullptr ? now->objectName().toStdString() : "nothing");
      });
      c.change();
    }
    // Looked up before events are processed, so a successor that is made or focused later through
    // a posted event fails the test.
    auto* after = shownChild<QAbstractButton>(window, c.control);
    ASSERT_NE(after, nullptr);
    // If the old button is already deleted, before.data() is null, and the non-null successor
    // still differs from it.
    EXPECT_NE(after, before.data()) << "the part was made anew";
    EXPECT_EQ(QApplication::focusWidget(), after) << "at once, in the same turn";
    EXPECT_EQ(elsewhere, std::vector<std::string>{}) << "the focus passed elsewhere";
    // Lets posted work run, which could still take the focus away. From here the name is compared
    // and not the pointer.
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
  // Both rows are held by QPointer: a sidebar that replaced its rows would leave these null, even
  // if the new rows looked the same.
  QPointer<SidebarRow> inbox = shownChild<SidebarRow>(window, "sidebar.box.inbox");
  QPointer<SidebarRow> archive = shownChild<SidebarRow>(window, "sidebar.box.archive");
  ASSERT_TRUE(inbox && archive);
  // The focus goes to a row other than the inbox, whose count is about to change.
  archive->setFocus(Qt::TabFocusReason);
  // The demo mailbox decides the starting count, so the checks are relative to it: from 5 unread,
  // the three passes expect 6, 7 and 8.
  const int64_t unread = inbox->spec().badge;
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    AppStateTestAccess::edit(*store, [&](AppState& s) {
      // Copies a complete message and overwrites what matters. From the second pass on the front
      // message is the previous arrival, so the id must be set anew: 7001, 7002, 7003.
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
      // Without an inbox summary there is nothing to count up, so one is added. push_back may move
      // the vector's storage and invalidate the iterator, which is why it is taken again from the
      // end.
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
    // processEvents does not deliver deferred deletes here, as no event loop is running. Sending
    // them by hand really destroys a row dropped with deleteLater, so that its QPointer turns null
    // and the next check can see it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(inbox && archive) << "a row was made anew";
    EXPECT_EQ(shownChild<SidebarRow>(window, "sidebar.box.inbox"), inbox.data());
    EXPECT_EQ(inbox->spec().badge, unread + i) << "the count follows the arrival";
    // The spoken name must follow the count as well, or a screen reader would announce the old
    // number.
    EXPECT_TRUE(inbox->accessibleName().contains(QString::number(unread + i) + " unread"));
    EXPECT_EQ(QApplication::focusWidget(), archive.data()) << "the keyboard stays on the row it was on";
  }
  // Opening another box only moves the selection.
  store->goBox("archive");
  QApplication::processEvents();
  ASSERT_TRUE(inbox && archive);
  // The same two row objects must swap the selected mark; the check before this shows that neither
  // was replaced.
  EXPECT_TRUE(archive->spec().selected);
  EXPECT_FALSE(inbox->spec().selected);
}

// Name and path are the same string, and the path is what the row identifiers below end in:
// "Projects" shows as sidebar.box.Projects. The ids passed in must differ from each other.
FolderSummary accountFolder(const std::string& account, int64_t id, const std::string& path, FolderRole role) {
  FolderSummary folder;
  folder.id = FolderID(id);
  folder.accountID = AccountID(account);
  folder.name = folder.path = path;
  folder.role = role;
  return folder;
}

/// The sidebar's rows the window shows, top to bottom, by name: the scrolling column's (wherever
/// it is scrolled to), then the fixed rows under it.
std::vector<std::string> rowsShown(QWidget& sidebar) {
  std::vector<SidebarRow*> rows;
  // findChildren follows the object tree and not the screen, so the rows are collected first and
  // sorted by position below.
  for (SidebarRow* row : sidebar.findChildren<SidebarRow*>())
    if (row->isVisibleTo(&sidebar)) rows.push_back(row);
  // Gives a sort key: 0 and the height within the scrolled content for a row in a scroll area, 1
  // and the height within the sidebar for a fixed one. Pairs compare by their first part, so a
  // scrolled row at (0, 900) still comes before a fixed row at (1, 500). Measuring in the content
  // widget makes the scroll position irrelevant.
  const auto place = [&](SidebarRow* row) {
    for (QWidget* at = row->parentWidget(); at != &sidebar; at = at->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(at)) return std::pair(0, row->mapTo(area->widget(), QPoint()).y());
    return std::pair(1, row->mapTo(&sidebar, QPoint()).y());
  };
  std::stable_sort(rows.begin(), rows.end(), [&](SidebarRow* a, SidebarRow* b) { return place(a) < place(b); });
  std::vector<std::string> names;
  for (SidebarRow* row : rows) names.push_back(row->objectName().toStdString());
  return names;
}

/// The same rows in the order Tab reaches them, from the first one on.
std::vector<std::string> rowsInTabOrder(QWidget& sidebar) {
  std::vector<std::string> names;
  const std::vector<std::string> shown = rowsShown(sidebar);
  // Needs at least one shown row, since front() of an empty vector is undefined.
  QWidget* first = shownChild<SidebarRow>(sidebar, QString::fromStdString(shown.front()));
  QWidget* at = first;
  do {
    // The focus chain is a ring through the whole window, including hidden widgets and ones that
    // take no focus. Other widgets are stepped over, so what remains is the order of the sidebar's
    // visible rows.
    if (auto* row = qobject_cast<SidebarRow*>(at); row && row->isVisibleTo(&sidebar) && sidebar.isAncestorOf(row))
      names.push_back(row->objectName().toStdString());
    // The loop ends after a full turn, or as soon as it has as many names as there are rows shown.
    at = at->nextInFocusChain();
  } while (at != first && names.size() < shown.size());
  return names;
}

TEST(BackgroundFocus, AnAccountAndItsFoldersArrivingAddTheirRowsBesideTheShownOnes) {
  testsupport::DriverKit kit(3);
  AppStore& store = kit.start();
  BulkSelection::installHooks(kit.fixture.environment.hooks);
  QWidget window;
  showMailView(window, store, *kit.fixture.settings);
  QWidget* sidebar = shownChild(window, "sidebar.root");
  ASSERT_NE(sidebar, nullptr);
  // A copy, because the accounts vector is changed later and a reference into it could dangle.
  const std::string first = store.state().accounts.front().key;

  struct Case {
    const char* name;
    std::function<void(AppState&)> change;
    /// The rows that show afterwards and those that must be gone.
    std::vector<std::string> shown, gone;
  };
  // The cases run in this order on one store and build on each other: the second puts Quotes
  // between folders the first one added, and the third takes the first one's account away again
  // while Quotes stays.
  const std::vector<Case> cases = {
      {"a second account arrives with its folders and All Mail",
       [](AppState& s) {
         s.accounts.push_back(AccountDef{"acct-2", "Work", "work@example.test"});
         s.folderSummaries.push_back(accountFolder("acct-2", 201, "INBOX", FolderRole::inbox));
         s.folderSummaries.push_back(accountFolder("acct-2", 202, "Projects", FolderRole::custom));
         s.folderSummaries.push_back(accountFolder("acct-2", 203, "Receipts", FolderRole::custom));
         s.folderSummaries.push_back(accountFolder("acct-2", 204, "All Mail", FolderRole::all));
       },
       {"sidebar.account.acct-2", "sidebar.box.Projects", "sidebar.box.Receipts", "sidebar.box.all"},
       {}},
      {"a folder of the first account arrives between them",
       [&](AppState& s) { s.folderSummaries.push_back(accountFolder(first, 101, "Quotes", FolderRole::custom)); },
       {"sidebar.box.Projects", "sidebar.box.Quotes", "sidebar.box.Receipts"},
       {}},
      {"the second account goes with its folders",
       [](AppState& s) {
         // The folders go in the same edit as their account, so the sidebar never sees folders
         // whose account is missing.
         std::erase_if(s.accounts, [](const AccountDef& a) { return a.key == "acct-2"; });
         std::erase_if(s.folderSummaries, [](const FolderSummary& f) { return f.accountID == AccountID("acct-2"); });
       },
       {"sidebar.box.Quotes"},
       {"sidebar.account.acct-2", "sidebar.box.Projects", "sidebar.box.Receipts", "sidebar.box.all"}},
  };
  QPointer<SidebarRow> archive = shownChild<SidebarRow>(*sidebar, "sidebar.box.archive");
  ASSERT_TRUE(archive);
  archive->setFocus(Qt::TabFocusReason);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything the sidebar shows now, apart from what the change takes away.
    std::vector<std::pair<QPointer<QWidget>, QString>> before;
    for (QWidget* widget : sidebar->findChildren<QWidget*>()) {
      bool going = false;
      // Walks from the widget up to the sidebar, so a label or icon inside a row that is to go is
      // excused together with its row.
      for (QWidget* at = widget; at != sidebar && !going; at = at->parentWidget())
        going = std::find(c.gone.begin(), c.gone.end(), at->objectName().toStdString()) != c.gone.end();
      // The class and object name are saved as text now, because a widget that was wrongly
      // replaced can no longer be asked for them when the failure is printed.
      if (widget->isVisibleTo(sidebar) && !going) before.emplace_back(widget, widget->metaObject()->className() + QString(" ") + widget->objectName());
    }
    std::vector<std::string> elsewhere;
    {
      // Watches through event processing and the deferred deletes too. No widget is exempt here:
      // the archive row must not lose the focus even for a moment and get it back.
      QObject watch;
      QObject::connect(qApp, &QApplication::focusChanged, &watch, [&](QWidget*, QWidget* now) {
        elsewhere.push_back(now != nullptr ? now->objectName().toStdString() : "nothing");
      });
      AppStateTestAccess::edit(store, c.change, AppFields::Accounts | AppFields::Folders);
      QApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ASSERT_EQ(shownChild(window, "sidebar.root"), sidebar) << "the sidebar was made anew";
    // A QPointer that has turned null means the widget was deleted, although nothing in the change
    // called for it.
    for (const auto& [widget, name] : before) EXPECT_TRUE(widget) << name.toStdString() << " was made anew";
    EXPECT_EQ(QApplication::focusWidget(), archive.data()) << "the keyboard stays on the row it was on";
    EXPECT_EQ(elsewhere, std::vector<std::string>{}) << "the focus moved";
    const std::vector<std::string> rows = rowsShown(*sidebar);
    for (const std::string& name : c.shown) EXPECT_NE(std::find(rows.begin(), rows.end(), name), rows.end()) << name << " shows";
    for (const std::string& name : c.gone) EXPECT_EQ(std::find(rows.begin(), rows.end(), name), rows.end()) << name << " went";
    // Rows inserted between existing ones are last in creation order, which is also where Qt puts
    // them in the focus chain unless it is set explicitly.
    EXPECT_EQ(rowsInTabOrder(*sidebar), rows) << "Tab follows the rows top to bottom";
  }
  // The folders stand in their order under the boxes, the accounts under them.
  const std::vector<std::string> rows = rowsShown(*sidebar);
  // Index of a row from the top; a name that is not found gives rows.size(), past the last row.
  // The last case has already checked that Quotes shows.
  const auto at = [&](const std::string& name) { return std::find(rows.begin(), rows.end(), name) - rows.begin(); };
  EXPECT_LT(at("sidebar.box.trash"), at("sidebar.box.Quotes"));
  EXPECT_LT(at("sidebar.box.Quotes"), at("sidebar.account." + first));
}

} // namespace
} // namespace brisvane
