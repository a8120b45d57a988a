// The three-pane window on the offscreen platform, found by accessibility identifiers: the rows of
// the demo mailbox, opening with the delayed mark-read on the virtual clock, the list keyboard
// (and every place where it must keep out of the way), picking into the bulk pane, the load-more
// row, pull to refresh, the pane sizes, Escape and the reading-pane arrangements.

#include "app/support/AppStateTestAccess.h"
#include "MainWindow/AccountMarkViews.h"
#include "MainWindow/AccountMarkers.h"
#include "MainWindow/BulkSelection.h"
#include "AI/AnswerText.h"
#include "Compose/ComposeWindow.h"
#include "MainWindow/ListArrowKeys.h"
#include "MainWindow/MailView.h"
#include "MainWindow/MessageListModel.h"
#include "MainWindow/MessageListView.h"
#include "MainWindow/PaneResizer.h"
#include "MainWindow/SidebarRow.h"
#include "MainWindow/SidebarView.h"
#include "Kit/ToastView.h"
#include "Reader/ReaderView.h"
#include "Settings/SettingsView.h"
#include "Shell/ReaderPane.h"
#include "Shell/PromptController.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>
#include <QDialog>
#include <QWebEngineView>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <unicode/locid.h>

#include <gtest/gtest.h>

#include <functional>

namespace brisvane {
namespace {
using brisvane::testsupport::StoreFixture;
using zarodido::Email;

// Builds the whole window for each test over the demo mailbox. Time moves when a test advances
// fixture.clock, so delays are exact and need no waiting.
class MailViewTest : public ::testing::Test {
protected:
  MailViewTest() {
    BulkSelection::installHooks(fixture.environment.hooks);
    // The markers are put in the shared slot before the store and the view are made, so the views
    // find these and not another instance. The hook is declared after the markers and is therefore
    // destroyed before the object it points to.
    markers = std::make_unique<AccountMarkers>(fixture.defaults);
    markersHook.emplace(AccountMarkers::shared(), markers.get());
    store = fixture.make();
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    // Owned by the window; the member is a plain pointer that is valid as long as the window lives
    // or until a test replaces the view.
    view = new MailView(*store, *fixture.settings, window.get());
    layout->addWidget(view);
    window->resize(1280, 800);
    window->show();
    window->activateWindow();
    // Without an active window QApplication::focusWidget() stays null, and key() would send
    // everything to the window itself.
    QApplication::setActiveWindow(window.get());
    QApplication::processEvents();
  }
  // Deletes the window with its views first, while the store, the settings and the markers they
  // were built on still exist.
  ~MailViewTest() override { window.reset(); }
  /// The visible widget with the identifier (views rebuilt on a change leave their old one behind
  /// until it is deleted), else any.
  template <class T = QWidget> T* find(const QString& id) {
    for (T* w : window->findChildren<T*>(id)) {
      if (w->isVisibleTo(window.get())) return w;
    }
    // May return a hidden widget or null, so a non-null result alone does not prove that something
    // shows.
    return window->findChild<T*>(id);
  }
  MessageRowsView* rows() { return view->list()->rows(); }
  // Delivers one key press synchronously to the widget with the focus, as real typing would. The
  // text matters for inputs, which insert it, so letters are passed with both code and text. No
  // release is sent.
  void key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
    QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
    QApplication::sendEvent(target, &press);
  }
  std::optional<int64_t> selected() const { return store->state().selId; }

  StoreFixture fixture;
  std::unique_ptr<AccountMarkers> markers;
  std::optional<testsupport::ScopedHook<AccountMarkers*>> markersHook;
  std::unique_ptr<AppStore> store;
  std::unique_ptr<QWidget> window;
  MailView* view = nullptr;
};

TEST_F(MailViewTest, TheListShowsOneRowPerVisibleMessageWithItsIdentifierAndSpokenLabel) {
  const auto& visible = store->visible();
  ASSERT_FALSE(visible.empty());
  EXPECT_EQ(rows()->model()->rowCount(), static_cast<int>(visible.size()));
  const Email& first = visible.front();
  // Rows are found by message id and not by position, through the same identifier that
  // accessibility tools see.
  const QModelIndex index = rows()->indexOfIdentifier(QString("list.row.%1").arg(first.id));
  ASSERT_TRUE(index.isValid());
  EXPECT_EQ(index.data(Qt::AccessibleTextRole).toString(), MessageListModel::spokenLabel(first, ""));
  EXPECT_EQ(find<QLabel>("list.title")->text(), "All Inboxes");
  EXPECT_TRUE(find("sidebar.root") != nullptr);
  EXPECT_TRUE(find("list.root") != nullptr);
}

TEST_F(MailViewTest, ARowsSpokenLabelSaysUnreadStarredCountAndAttachment) {
  const auto& emails = store->state().emails;
  // The demo mailbox supplies a thread message and an attachment to copy from; both must exist for
  // the label to be built up below.
  auto threaded = std::find_if(emails.begin(), emails.end(), [](const Email& m) { return !m.thread.empty(); });
  auto attached = std::find_if(emails.begin(), emails.end(), [](const Email& m) { return !m.attach.empty(); });
  ASSERT_NE(threaded, emails.end());
  ASSERT_NE(attached, emails.end());
  Email e = emails.front();
  e.from = "Ann";
  // One character over the limit: 1001 are cut to 1000 and an ellipsis, while the 1000 further
  // down stay whole.
  e.subject = std::string(1001, 's');
  e.time = "9:41 AM";
  e.unread = true;
  e.starred = true;
  // The count says 1 while the thread holds 3 messages, and the label must say 3.
  e.threadCount = 1;
  e.thread.assign(3, threaded->thread.front());
  // Attachments are taken from every message and the flag is off, then a single one goes to the
  // middle message of the thread. The label must therefore look through the thread to say "has
  // attachment".
  for (auto& m : e.thread) m.attach.clear();
  e.attach.clear();
  e.hasAttachments = false;
  e.thread[1].attach = {attached->attach.front()};
  EXPECT_EQ(MessageListModel::spokenLabel(e, "").toStdString(),
            "Unread, Ann, " + std::string(1000, 's') + "\u2026, 9:41 AM, starred, 3 messages, has attachment");
  e.unread = e.starred = false;
  // Without the thread the attachment is gone too, and one message is not announced as a count.
  e.thread.clear();
  e.subject = std::string(1000, 's');
  EXPECT_EQ(MessageListModel::spokenLabel(e, "").toStdString(), "Ann, " + std::string(1000, 's') + ", 9:41 AM");
}

TEST_F(MailViewTest, ClickingARowOpensItAndMarksItReadAfterTheDelay) {
  fixture.settings->setMarkAsRead("afterDelay");
  const auto& visible = store->visible();
  auto unread = std::find_if(visible.begin(), visible.end(), [](const Email& e) { return e.unread; });
  ASSERT_NE(unread, visible.end());
  // The id is copied because opening the message can rebuild the visible list, which would leave
  // the iterator dangling.
  const int64_t id = unread->id;
  rows()->clickRow(*view->list()->model().rowOf(id), Qt::NoModifier);
  EXPECT_EQ(selected(), id);
  // Searches the state afresh on each call, so it sees the message as it is after the clock has
  // moved.
  auto isUnread = [&] {
    for (const auto& e : store->state().emails)
      if (e.id == id) return e.unread;
    return false;
  };
  // Brackets the delay: still unread after 2.9 s, read after 3.1 s.
  fixture.clock.advance(2.9);
  EXPECT_TRUE(isUnread());
  fixture.clock.advance(0.2);
  EXPECT_FALSE(isUnread());
}

TEST_F(MailViewTest, TheListKeysMoveTriageAndPickWhileTheListHasTheWindow) {
  store->setSelId(std::nullopt);
  // A copy, so the expected ids stay put while the keys change the list.
  const auto visible = store->visible();
  ASSERT_GE(visible.size(), 3u);
  key(Qt::Key_J, Qt::NoModifier, "j");
  EXPECT_EQ(selected(), visible[0].id) << "down with nothing selected opens the first row";
  key(Qt::Key_Down);
  EXPECT_EQ(selected(), visible[1].id);
  key(Qt::Key_K, Qt::NoModifier, "k");
  EXPECT_EQ(selected(), visible[0].id);
  key(Qt::Key_End);
  EXPECT_EQ(selected(), visible.back().id);
  key(Qt::Key_Home);
  EXPECT_EQ(selected(), visible[0].id);
  key(Qt::Key_J, Qt::ShiftModifier, "J");
  EXPECT_EQ(selected(), visible[0].id) << "a shifted key passes through";
  // Three combinations that share a key with a list shortcut but carry other modifiers. Control-J
  // brings its control character as text, as a keyboard would. The empty pick afterwards shows
  // that Control-Shift-A is not taken for Control-A.
  key(Qt::Key_J, Qt::ControlModifier, "\x0a");
  key(Qt::Key_Down, Qt::AltModifier);
  key(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(selected(), visible[0].id);
  EXPECT_TRUE(store->state().picked.empty());
  key(Qt::Key_E, Qt::NoModifier, "e");
  EXPECT_EQ(store->toast(), "Archived");
  key(Qt::Key_A, Qt::ControlModifier, "\x01");
  // Compared with the current list and not with the copy, which still has the message that was
  // just archived.
  EXPECT_EQ(store->state().picked.size(), store->visible().size());
  EXPECT_TRUE(find("bulk.root")->isVisible()) << "two or more picked show the bulk pane";
}

TEST_F(MailViewTest, TheListKeysNeverActWhileTheFocusIsInSomethingEditableOrADialogIsOpen) {
  // The web engine's start sets the process's default ICU locale; later tests collate in the one
  // they started with.
  struct DefaultLocale {
    // Saved when the test starts and restored by the destructor, so it also happens when an ASSERT
    // leaves the test early.
    icu::Locale saved = icu::Locale::getDefault();
    ~DefaultLocale() {
      UErrorCode status = U_ZERO_ERROR;
      icu::Locale::setDefault(saved, status);
    }
  } keepLocale;
  struct Case {
    const char* name;
    std::function<QWidget*(QWidget* parent)> make;
  };
  const Case cases[] = {
      {"line edit", [](QWidget* p) { return new QLineEdit(p); }},
      {"text edit", [](QWidget* p) { return new QTextEdit(p); }},
      {"plain text edit", [](QWidget* p) { return new QPlainTextEdit(p); }},
      {"spin box", [](QWidget* p) { return new QSpinBox(p); }},
      {"editable combo box",
       [](QWidget* p) {
         auto* combo = new QComboBox(p);
         combo->setEditable(true);
         return combo;
       }},
      {"the search field", [](QWidget*) { return static_cast<QWidget*>(nullptr); }},
      // A message body: the focus lands in the web engine's own render widget inside the view.
      {"message web view",
       [](QWidget* p) {
         // Must be in the environment before the first web view starts the engine.
         qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
         auto* web = new QWebEngineView(p);
         web->setHtml("<p>Body</p>");
         web->resize(300, 200);
         return static_cast<QWidget*>(web);
       }},
  };
  for (const auto& c : cases) {
    // The second row is selected so that a stray key shows: J or Down would move to the third, and
    // E, Delete or Backspace would raise a toast.
    store->setSelId(store->visible()[1].id);
    const auto before = selected();
    QWidget* focus = c.make(window.get());
    // Null from make() stands for the search field, which the view already has.
    if (focus == nullptr) focus = find<QLineEdit>("list.search");
    focus->show();
    focus->setFocus();
    QApplication::processEvents();
    if (qobject_cast<QWebEngineView*>(focus) != nullptr) {
      // The render widget appears once the page has loaded; it takes the focus from the view.
      ASSERT_TRUE(testsupport::spinUntil([&] {
        // The focus is offered again on each turn, since the proxy does not exist until the page
        // has got far enough.
        if (!focus->hasFocus() && focus->focusProxy() != nullptr) focus->focusProxy()->setFocus();
        return focus->focusProxy() != nullptr && focus->isAncestorOf(QApplication::focusWidget());
      })) << c.name;
    }
    // A composite input such as a combo box or web view may pass the focus to a child, so a
    // focused descendant counts too.
    ASSERT_TRUE(focus->hasFocus() || focus->isAncestorOf(QApplication::focusWidget())) << c.name;
    for (auto [code, text] : {std::pair{Qt::Key_J, "j"}, std::pair{Qt::Key_Down, ""}, std::pair{Qt::Key_E, "e"},
                              std::pair{Qt::Key_Delete, ""}, std::pair{Qt::Key_Backspace, ""}}) {
      key(code, Qt::NoModifier, text);
    }
    EXPECT_EQ(selected(), before) << c.name;
    EXPECT_EQ(store->toast(), "") << c.name;
    // The other inputs were made for this pass and must go before the next one; the search field
    // belongs to the view and merely gives up the focus.
    if (focus != find<QLineEdit>("list.search")) delete focus;
    else focus->clearFocus();
  }
  // A dialog open over the window keeps the keys too, also with the focus back on the list.
  for (bool modal : {true, false}) {
    // Both kinds of dialog are tried, since a modeless one does not block the window by itself and
    // must be noticed by the list's own check.
    store->setSelId(store->visible()[1].id);
    auto* dialog = new QDialog(window.get());
    if (modal) dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    window->setFocus();
    QApplication::processEvents();
    key(Qt::Key_J, Qt::NoModifier, "j");
    key(Qt::Key_E, Qt::NoModifier, "e");
    EXPECT_EQ(selected(), store->visible()[1].id) << (modal ? "modal" : "modeless") << " dialog";
    // Deleted at the end of the pass, so the next dialog is tested alone and the check after the
    // loop starts with none open.
    delete dialog;
  }
  EXPECT_FALSE(ListArrowKeys::keysBelongElsewhere(window.get())) << "nothing holds the keys any more";
}

TEST_F(MailViewTest, KeysOfAnotherWindowAreNeverTaken) {
  store->setSelId(store->visible()[0].id);
  QWidget other;
  other.show();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_J, Qt::NoModifier, "j");
  // A key handler installed on the application would see this press too, so it has to tell the
  // windows apart. Had it acted, J would have moved the selection to the second row.
  QApplication::sendEvent(&other, &press);
  EXPECT_EQ(selected(), store->visible()[0].id);
}

TEST_F(MailViewTest, CtrlClickingTwoRowsShowsTheBulkPaneAndItsArchiveMovesBoth) {
  const auto visible = store->visible();
  // The plain click selects the first row, and the Control-click then picks it together with the
  // second, which makes the two messages the bulk pane needs.
  rows()->clickRow(0, Qt::NoModifier);
  rows()->clickRow(1, Qt::ControlModifier);
  ASSERT_EQ(store->state().picked.size(), 2u);
  QApplication::processEvents();
  // The bulk pane takes the reader's place: bulk.root sits directly in the pane that otherwise
  // holds the reader.
  EXPECT_EQ(view->readerPane(), find("bulk.root")->parentWidget()) ;
  EXPECT_EQ(find<QLabel>("bulk.count")->text(), "2 messages selected");
  QTest::mouseClick(find<QAbstractButton>("bulk.archive"), Qt::LeftButton);
  EXPECT_EQ(store->toast(), "Archived 2 messages");
  EXPECT_TRUE(store->state().picked.empty());
  EXPECT_TRUE(view->toast()->hasUndo());
  EXPECT_EQ(store->visible().size(), visible.size() - 2);
}

TEST_F(MailViewTest, TheLoadMoreRowShowsOnlyForAPlainListWithOlderPages) {
  // Events are processed first so that the layout has set the scroll range; otherwise maximum()
  // could still be that of the previous list. The second round lets the view react to the
  // scrolling.
  auto loadMore = [&] {
    // The row shows when the end of the list comes into view.
    QApplication::processEvents();
    auto* bar = rows()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    return find("list.loadMore")->isVisibleTo(window.get());
  };
  EXPECT_FALSE(loadMore());
  // Takes the names of the boxes that have older pages; before this call nothing is known to be
  // left, so the row stays away.
  store->mailbox().setMoreToLoad({"inbox"});
  EXPECT_TRUE(loadMore());
  rows()->verticalScrollBar()->setValue(0);
  QApplication::processEvents();
  EXPECT_FALSE(find("list.loadMore")->isVisibleTo(window.get())) << "not while the end is out of view";
  store->setFilter("unread");
  EXPECT_FALSE(loadMore());
  store->setFilter("all");
  store->setQuery("   ");
  EXPECT_TRUE(loadMore()) << "blank search text is no search";
  store->setQuery("plan");
  EXPECT_FALSE(loadMore());
}

TEST_F(MailViewTest, AnotherFolderOpensWholeWithTheSearchOfTheLastOneGone) {
  // A folder with mail of its own, besides the inbox.
  std::string box;
  // Looks for a folder that has both mail and a row in the sidebar. The inbox is left out because
  // the search starts from its list and the test has to go somewhere else. If several folders fit,
  // the last one is used.
  for (const auto& e : store->state().emails)
    if (e.folder != "inbox" && find(QString::fromStdString("sidebar.box." + e.folder)) != nullptr) box = e.folder;
  ASSERT_FALSE(box.empty());
  auto* search = find<QLineEdit>("list.search");
  ASSERT_NE(search, nullptr);
  search->setFocus();
  // A text that matches nothing makes the list empty. If it survived the click, the new folder
  // would look empty as well.
  QTest::keyClicks(search, "zzqx no such mail");
  QApplication::processEvents();
  ASSERT_EQ(store->state().query, "zzqx no such mail");
  ASSERT_TRUE(store->visible().empty());
  QTest::mouseClick(find(QString::fromStdString("sidebar.box." + box)), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(store->state().box, box);
  EXPECT_EQ(store->state().query, "");
  // The text in the field and the query in the store are checked apart, because clearing one does
  // not imply the other.
  EXPECT_EQ(search->text(), "");
  EXPECT_FALSE(store->visible().empty()) << "the folder's mail shows";
  // The widget may not exist at all, which is just as good as being hidden.
  if (auto* none = find("list.noResults")) {
    EXPECT_FALSE(none->isVisibleTo(window.get())) << "no \"Nothing matches\" over the folder";
  }
}

TEST_F(MailViewTest, APullRefreshesOncePerPullAndNotWithinASecondAndAHalfOfTheLast) {
  auto* list = view->list();
  // Negative values are a pull past the top of the list. The limit is strict: -60 does nothing,
  // -60.5 refreshes.
  list->pullChanged(-60);
  EXPECT_FALSE(list->refreshing()) << "exactly -60 does not fire";
  list->pullChanged(-60.5);
  EXPECT_TRUE(list->refreshing());
  EXPECT_TRUE(find("list.refreshing")->isVisible());
  EXPECT_EQ(store->toast(), "Up to date");
  fixture.clock.advance(0.8);
  EXPECT_FALSE(list->refreshing());
  // The offset has not come back towards zero since the refresh, so this still counts as the same
  // pull, however far it goes.
  list->pullChanged(-90);
  EXPECT_FALSE(list->refreshing()) << "the same pull does not fire twice";
  // Coming back near zero ends the pull and arms the next one.
  list->pullChanged(-4);
  fixture.clock.advance(0.2);
  list->pullChanged(-61);
  EXPECT_FALSE(list->refreshing()) << "only 1.0 s after the last refresh";
  // A pull that came too early stays armed, so a later step of it can still refresh without
  // letting go first.
  EXPECT_TRUE(list->pullArmed());
  fixture.clock.advance(0.3);
  list->pullChanged(-62);
  EXPECT_TRUE(list->refreshing());
}

TEST_F(MailViewTest, PaneSizesAreClampedWhenDrawnAndOnlyDragsAndDoubleClicksWriteThem) {
  // Below the minimum of 180 on purpose, to tell the drawn size from the stored one.
  fixture.defaults.set("layout.sidebarWidth", 100.0);
  PaneResizer resizer(false, fixture.defaults, "layout.sidebarWidth", 180, 340, 232);
  EXPECT_EQ(resizer.drawn(), 180);
  EXPECT_EQ(resizer.stored(), 100) << "drawing never writes";
  // 180 + 30 = 210. Starting from the stored 100 would give 130, and the divider would not follow
  // the pointer.
  resizer.dragBy(30);
  EXPECT_EQ(*fixture.defaults.number("layout.sidebarWidth"), 210) << "a drag starts from the drawn size";
  // Far beyond the maximum, so the value written is cut to 340.
  resizer.dragBy(1000);
  EXPECT_EQ(*fixture.defaults.number("layout.sidebarWidth"), 340);
  resizer.endDrag();
  // Writes the default of 232, the last constructor argument, in place of the dragged size.
  resizer.restoreDefault();
  EXPECT_EQ(*fixture.defaults.number("layout.sidebarWidth"), 232);
}

TEST_F(MailViewTest, TheReadingPaneSettingAndTheStoreDecideTheArrangement) {
  struct Case {
    std::string pane;
    bool contacts;
    bool tickets;
    bool readerInFront;
    std::string arrangement;
  };
  // An empty or unknown setting falls back to "right". With the pane off, the reader takes the
  // whole area when it is in front and the list does otherwise. Contacts and tickets win over the
  // setting, and contacts win when both are on.
  const Case cases[] = {
      {"right", false, false, false, "right"},  {"", false, false, false, "right"},
      {"left", false, false, false, "right"},   {"bottom", false, false, false, "bottom"},
      {"off", false, false, false, "list"},     {"off", false, false, true, "reader"},
      {"right", true, true, false, "contacts"}, {"right", false, true, false, "tickets"},
  };
  for (const auto& c : cases) {
    fixture.settings->setReadingPane(c.pane);
    // All three flags are set in each pass, so nothing carries over from the case before, and in
    // one edit, so the view never sees half of a case.
    AppStateTestAccess::edit(*store, [&](AppState& s) {
      s.showContacts = c.contacts;
      s.showTickets = c.tickets;
      s.readerInFront = c.readerInFront;
    }, AppStore::Screens);
    EXPECT_EQ(view->arrangement(), c.arrangement) << c.pane;
  }
  // Single column with the reader in front but nothing to read shows the list.
  fixture.settings->setReadingPane("off");
  // The last case left the tickets screen on, which would hide the list.
  store->screens().closeScreens();
  store->screens().setReaderInFront(true);
  store->setSelId(std::nullopt);
  EXPECT_EQ(view->arrangement(), "list");
}

TEST_F(MailViewTest, EscapeLeavesThePromptThenClearsThePickThenBringsTheListBack) {
  // With the pane off the list and the reader share one place, so Escape has a reader to leave.
  fixture.settings->setReadingPane("off");
  // A reference to the live state, so each check below reads the values after the latest Escape.
  const auto& s = store->state();
  store->prompt().openPrompt();
  store->list().setPicked({store->visible()[0].id, store->visible()[1].id});
  store->screens().setReaderInFront(true);
  // Prompt, pick and reader are all open at once; each Escape must undo exactly one of them and
  // leave the rest. The first closes the prompt and the two messages stay picked.
  view->escape();
  EXPECT_EQ(s.mode, ReaderMode::read);
  EXPECT_EQ(s.picked.size(), 2u);
  view->escape();
  EXPECT_TRUE(s.picked.empty());
  EXPECT_TRUE(s.readerInFront);
  view->escape();
  EXPECT_FALSE(s.readerInFront);
  fixture.settings->setReadingPane("right");
  store->screens().setReaderInFront(true);
  view->escape();
  EXPECT_TRUE(s.readerInFront) << "with the reader beside the list Escape changes nothing";
}

TEST_F(MailViewTest, AnAccountMarkerReplacesTheAccountRowsSymbol) {
  const auto account = store->state().accounts.front();
  // Looks the row up anew on each call, so it does not hold on to one the sidebar may have
  // replaced.
  auto row = [&] { return find<SidebarRow>(QString::fromStdString("sidebar.account." + account.key)); };
  ASSERT_TRUE(row());
  EXPECT_EQ(row()->spec().markerKey, account.key);
  // A mark of its own, outside the sidebar. The same object is asked before and after the marker
  // is set, so it must notice the change without being made again.
  AccountMark mark(account.key, 16, AccountMark::Fallback::symbol);
  EXPECT_FALSE(mark.showsMarker());
  markers->set(zarodido::AccountMarker::emoji("\U0001F3E0"), account.key, 1'700'000'000);
  EXPECT_TRUE(mark.showsMarker());
}

// Every single-key list shortcut, typed into every kind of text input the app shows (the prompt
// field as "Draft with AI" opens it, the search field, the quick reply, a composer window, a
// settings field): the keys go to the input, never to the list (no selection moves, nothing is
// archived or trashed).
TEST_F(MailViewTest, NoSingleKeyShortcutReachesTheListFromAnyTextInput) {
  // The single keys the list answers, found from its own table, so a key added there is tried here.
  std::vector<std::pair<Qt::Key, QString>> keys;
  // Qt's letter key codes equal the capital letters' character codes, so the text can be made from
  // the code and lowered: Key_J gives "j".
  for (int code = Qt::Key_A; code <= Qt::Key_Z; ++code) {
    const QString text = QString(QChar(code)).toLower();
    if (ListArrowKeys::actionFor(QKeyEvent(QEvent::KeyPress, code, Qt::NoModifier, text)))
      keys.emplace_back(static_cast<Qt::Key>(code), text);
  }
  for (Qt::Key code : {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Space, Qt::Key_Up, Qt::Key_Down, Qt::Key_Left,
                       Qt::Key_Right, Qt::Key_Home, Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageDown}) {
    const QString text = code == Qt::Key_Space ? " " : "";
    if (ListArrowKeys::actionFor(QKeyEvent(QEvent::KeyPress, code, Qt::NoModifier, text))) keys.emplace_back(code, text);
  }
  // Guards against an empty table, with which the loop below would send nothing and pass.
  ASSERT_GE(keys.size(), 9u) << "j, k, e, Backspace, Delete and the four moves at least";
  // The window as the app builds it: the reader pane with its prompt and its quick reply.
  testsupport::ScopedHook<std::function<QWidget*(AppStore&, QWidget*)>> reader(
      ReaderPane::factory(), [](AppStore& s, QWidget* parent) -> QWidget* { return new ReaderView(s, parent); });
  // The view made in the constructor was built before the reader factory was set. It is replaced
  // so that the reader pane is made by the factory and has a prompt and a quick reply.
  delete view;
  view = new MailView(*store, *fixture.settings, window.get());
  window->layout()->addWidget(view);
  QApplication::processEvents();
  // Keys that would move or triage when nothing else holds them: the table is not empty-handed.
  store->setSelId(store->visible()[1].id);
  // A counter-check: with the focus on the plain window J moves from the second row to the third,
  // so the unchanged selection later on means something.
  window->setFocus();
  key(Qt::Key_J, Qt::NoModifier, "j");
  ASSERT_EQ(selected(), store->visible()[2].id) << "the list takes its keys when no input has the focus";

  struct Input {
    const char* name;
    std::function<QWidget*()> focus;  // puts the focus in the input and returns it
  };
  // Declared outside the lambdas so the windows outlive the call that opens them; each pass resets
  // them at its end.
  std::unique_ptr<QWidget> composer;
  std::unique_ptr<SettingsView> settingsWindow;
  std::unique_ptr<AnswerText> answer;
  // The answer widget gets a function that returns a reference to this string, so the string must
  // exist as long as the widget.
  const std::string answerText = "The venue moved to the north building.\nBring the signed forms.";
  // The order matters in one place: the prompt field's case leaves the prompt open, and the quick
  // reply's case closes it before it opens a message.
  const Input inputs[] = {
      {"AI answer",
       [&]() -> QWidget* {
         // A summary's answer: read only, but its caret and selection take the keys.
         answer = std::make_unique<AnswerText>([&]() -> const std::string& { return answerText; }, 13.5, 4,
                                               zarodido::DS::text, view);
         answer->show();
         answer->setFocus();
         return answer.get();
       }},
      {"prompt field",
       [&]() -> QWidget* {
         // Clicked as the user does: the row under the pointer, then the pane that opens.
         QTest::mouseClick(find<QAbstractButton>("sidebar.draftWithAI"), Qt::LeftButton);
         QApplication::processEvents();
         return find("reader.prompt.field");
       }},
      {"search field",
       [&]() -> QWidget* {
         auto* search = find<QLineEdit>("list.search");
         search->setFocus();
         return search;
       }},
      {"quick reply",
       [&]() -> QWidget* {
         store->prompt().closePrompt();
         store->open(store->visible()[1]);
         QApplication::processEvents();
         QWidget* field = find("reader.quickReply.field");
         // A missing field is returned as null and not touched, so the ASSERT in the loop fails
         // with the name of the input instead of crashing here.
         if (field != nullptr) field->setFocus();
         return field;
       }},
      {"composer",
       [&]() -> QWidget* {
         composer = std::make_unique<ComposeWindow>(ComposeRequest{}, *store);
         composer->show();
         // Focus is reported for the active window, so the composer must become it before its body
         // can hold the keys. The loop makes the mail window active again at the start of the next
         // pass.
         QApplication::setActiveWindow(composer.get());
         QWidget* body = composer->findChild<QWidget*>("compose.body");
         if (body != nullptr) body->setFocus();
         return body;
       }},
      {"settings field",
       [&]() -> QWidget* {
         settingsWindow = std::make_unique<SettingsView>(*store, *fixture.settings, nullptr, nullptr);
         settingsWindow->show();
         QApplication::setActiveWindow(settingsWindow.get());
         QTest::mouseClick(settingsWindow->findChild<QAbstractButton*>("settings.tab.ai"), Qt::LeftButton);
         QApplication::processEvents();
         // Takes the first line edit that shows; those on other tabs are hidden and could not get
         // the focus.
         for (auto* edit : settingsWindow->findChildren<QLineEdit*>()) {
           if (!edit->isVisibleTo(settingsWindow.get())) continue;
           edit->setFocus();
           return edit;
         }
         return nullptr;
       }},
  };
  for (const auto& input : inputs) {
    QApplication::setActiveWindow(window.get());
    store->setSelId(store->visible()[1].id);
    QApplication::processEvents();
    const auto before = selected();
    // Records where every message is, in order, so a message that is moved, removed or reordered
    // makes the two lists differ.
    auto folders = [&] {
      std::vector<std::pair<int64_t, std::string>> out;
      for (const Email& e : store->state().emails) out.emplace_back(e.id, e.folder);
      return out;
    };
    const auto placed = folders();
    QWidget* field = input.focus();
    QApplication::processEvents();
    ASSERT_NE(field, nullptr) << input.name;
    ASSERT_TRUE(field->hasFocus() || field->isAncestorOf(QApplication::focusWidget())) << input.name;
    const std::string toast = store->toast();  // a closed composer's "Draft saved" may still show
    // Goes through key(), which asks for the focused widget each time. The letters come before
    // Backspace, so something is left in the input: e, j and k become "ejk" and then "ej".
    for (const auto& [code, text] : keys) key(code, Qt::NoModifier, text);
    EXPECT_EQ(selected(), before) << input.name;
    EXPECT_EQ(folders(), placed) << input.name << ": nothing was archived or trashed";
    EXPECT_EQ(store->toast(), toast) << input.name;
    // An unchanged list could also mean the keys went nowhere. Text in the field proves that they
    // arrived.
    if (auto* typed = qobject_cast<QPlainTextEdit*>(field)) {
      EXPECT_FALSE(typed->toPlainText().isEmpty()) << input.name << ": the keys were typed into it";
    }
    if (auto* typed = qobject_cast<QLineEdit*>(field)) {
      EXPECT_FALSE(typed->text().isEmpty()) << input.name << ": the keys were typed into it";
    }
    composer.reset();
    settingsWindow.reset();
    answer.reset();
    // The letters typed into the search field are still the query and would filter the list, so
    // the next pass could find no second row to select.
    store->setQuery("");
  }
}

} // namespace
} // namespace brisvane
