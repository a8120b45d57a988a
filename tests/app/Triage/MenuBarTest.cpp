// The tray item and its triage window: what the window lists for a state (table), what its
// buttons do to the state, the launch-at-login checkbox, and the item's count, label and
// visibility setting.

#include "Reader/OTPClipboard.h"
#include "Shell/ComposeRequest.h"
#include "Triage/MenuBarController.h"
#include "Triage/MenuBarTriageView.h"
#include "app/support/AppStateTestAccess.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace brisvane {
namespace {

using testsupport::StoreFixture;
using zarodido::Email;

// Builds a message whose sender, address and subject all come from its id, so a test can tell rows
// apart: mail(4, ...) is from "Sender 4" with "Subject 4". Only the folder, the unread flag and
// the single body paragraph vary by argument.
Email mail(int64_t id, const std::string& folder, bool unread, const std::string& body = "Hello there") {
  return Email(id, "Sender " + std::to_string(id), "s" + std::to_string(id) + "@example.test", "personal", "9:00",
               "Today 9:00", unread, false, folder, "Subject " + std::to_string(id), {body}, {}, {}, {}, std::nullopt, 0,
               true);
}

// The body holds two numbers, the code and the 10 of the expiry. Copying from a mail with
// codeBody(482913) must therefore put 482913 on the clipboard, not 10.
std::string codeBody(int code) { return "Your code is " + std::to_string(code) + ". It expires in 10 minutes."; }

// Replaces the whole list rather than adding to it, and names Emails as the field that changed.
// The list is taken by value, so a table's own copy stays intact.
void setEmails(AppStore& store, std::vector<Email> emails) {
  AppStateTestAccess::edit(store, [&](AppState& s) { s.emails = std::move(emails); }, AppFields::Emails);
}

// Null when no descendant has both that name and that type; the tests read null as "the window
// does not show this". Hidden widgets are found too, so a check on visibility has to ask
// isVisibleTo as well.
template <class W = QWidget> W* find(QWidget& root, const QString& name) { return root.findChild<W*>(name); }

/// The ids of the message rows shown, in order, read from the widgets' identifiers.
std::vector<int64_t> rowIDs(QWidget& view) {
  std::vector<int64_t> ids;
  // The pattern is anchored at both ends, so only names that end in the id match. isVisibleTo asks
  // whether the row would show if the view did, which works although most tests never show the
  // view. From "menubar.item.12", section('.', 2) leaves "12".
  for (QWidget* row : view.findChildren<QWidget*>(QRegularExpression("^menubar\\.item\\.\\d+$")))
    if (row->isVisibleTo(&view)) ids.push_back(row->objectName().section('.', 2).toLongLong());
  return ids;
}

// Kept apart from rowIDs because a code can be offered for a message that has no row of its own,
// such as message 8 behind the six rows shown. The full widget names are returned, so the expected
// lists spell them out.
std::vector<QString> codeRows(QWidget& view) {
  std::vector<QString> rows;
  for (QWidget* row : view.findChildren<QWidget*>(QRegularExpression("^menubar\\.row\\.\\d+\\.copyCode$")))
    if (row->isVisibleTo(&view)) rows.push_back(row->objectName());
  return rows;
}

// Works on a real store with the demo mailbox loaded, and replaces the surroundings of the window:
// opening the main window is counted, and the login item is a pair of flags. Tests build their own
// view, usually after setting the emails it should list.
class MenuBarTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The clipboard helper's state is static and so outlives a fixture. It is reset before and
    // after each test, so that a code copied by one is not seen by the next.
    OTPClipboard::resetForTests();
    store = fixture.make();
    // The demo mailbox first, so that its loading never replaces the rows a test sets.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !store->state().accounts.empty() && !store->state().emails.empty(); }));
  }
  void TearDown() override { OTPClipboard::resetForTests(); }
  // The first callback reads the status, the second changes it and returns an error text, or
  // nothing on success. Both capture the fixture, so a view given this item must not outlive the
  // test.
  MenuBarTriageView::LoginItem loginItem() {
    return {[this] { return loginOn; },
            [this](bool on) -> std::optional<std::string> {
              // A failure leaves loginOn as it was. The status callback then still tells the
              // truth, which is what the checkbox has to fall back to.
              if (loginFails) return "Couldn\u2019t change this: Permission denied";
              loginOn = on;
              return std::nullopt;
            }};
  }
  /// Runs the deletions the rebuild left for later.
  static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  // Members are destroyed in reverse order: the store goes first, then the fixture, then the
  // hooks. The hooks thus still stand while the store is torn down.
  int mainWindowShown = 0;
  testsupport::ScopedHook<std::function<void()>> mainWindowOpener{WindowOpeners::mainWindow(),
                                                                  [this] { ++mainWindowShown; }};
  // Given no replacement here; the compose test assigns its own opener.
  testsupport::ScopedHook<std::function<void(const ComposeRequest&)>> composeOpener{WindowOpeners::compose()};
  StoreFixture fixture;
  std::unique_ptr<AppStore> store;
  bool loginOn = false;
  bool loginFails = false;
};

// Each row gives a mailbox and everything the window should show for it: the badge and its spoken
// label, the message rows, the code rows, the caught-up note and the overflow line. An absent
// widget is written as nullopt.
TEST_F(MenuBarTest, ListsWhatTheStateHolds) {
  struct Case {
    const char* name;
    std::vector<Email> emails;
    std::optional<QString> badge;
    QString badgeLabel;
    std::vector<int64_t> rows;
    std::vector<QString> codes;
    bool caughtUp;
    std::optional<QString> overflow;
  };
  // Ids count up from the start value, so unread(7) holds messages 1 to 7, all in the inbox.
  auto unread = [](int count, int64_t from = 1) {
    std::vector<Email> list;
    for (int i = 0; i < count; ++i) list.push_back(mail(from + i, "inbox", true));
    return list;
  };
  // Message 2 is already read and message 3 is archived, so neither counts although both hold a
  // code. That leaves 1, 4 and 5 for the badge, and the limit of two codes drops 5.
  std::vector<Email> withCodes = {mail(1, "inbox", true, codeBody(111111)), mail(2, "inbox", false, codeBody(222222)),
                                  mail(3, "archive", true, codeBody(333333)), mail(4, "inbox", true, codeBody(444444)),
                                  mail(5, "inbox", true, codeBody(555555))};
  // Each of the first three fails one condition: 1 is read, 2 and 3 are outside the inbox. Only
  // message 4 is both unread and in the inbox.
  std::vector<Email> mixed = {mail(1, "inbox", false), mail(2, "archive", true), mail(3, "snoozed", true),
                              mail(4, "inbox", true)};
  // Eight unread messages: rows 1 to 6 show, 8 - 6 = 2 go to the overflow line, and the code of
  // message 8 must still be offered. Codes are looked for in all unread inbox mail, not just in
  // the visible rows.
  std::vector<Email> codesPastSix = unread(7);
  codesPastSix.push_back(mail(8, "inbox", true, codeBody(888888)));
  // The badge text stops at 99+, but its accessible label keeps the exact number: 150 unread reads
  // "99+" and "150 unread", with 150 - 6 = 144 in the overflow line. The tray item's label differs
  // here and says "99+" too.
  const std::vector<Case> cases = {
      {"nothing unread", {mail(1, "inbox", false)}, std::nullopt, "", {}, {}, true, std::nullopt},
      {"six", unread(6), "6", "6 unread", {1, 2, 3, 4, 5, 6}, {}, false, std::nullopt},
      {"seven", unread(7), "7", "7 unread", {1, 2, 3, 4, 5, 6}, {}, false, "1 more"},
      {"150", unread(150), "99+", "150 unread", {1, 2, 3, 4, 5, 6}, {}, false, "144 more"},
      {"only unread inbox counts", mixed, "1", "1 unread", {4}, {}, false, std::nullopt},
      {"first two codes of unread inbox mail",
       withCodes,
       "3",
       "3 unread",
       {1, 4, 5},
       {"menubar.row.1.copyCode", "menubar.row.4.copyCode"},
       false,
       std::nullopt},
      {"a code beyond the six rows", codesPastSix, "8", "8 unread", {1, 2, 3, 4, 5, 6}, {"menubar.row.8.copyCode"},
       false, "2 more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setEmails(*store, c.emails);
    // A new view for each case, made after the emails are set. Its content is checked without a
    // turn of the event loop, so the constructor has to build it.
    MenuBarTriageView view(*store, loginItem());
    auto* badge = find<QLabel>(view, "menubar.badge");
    EXPECT_EQ(badge != nullptr, c.badge.has_value());
    // Presence was compared just above; the texts are compared only when both sides exist, so a
    // missing badge fails that check instead of crashing here.
    if (badge && c.badge) {
      EXPECT_EQ(badge->text(), *c.badge);
      EXPECT_EQ(badge->accessibleName(), c.badgeLabel);
    }
    EXPECT_EQ(rowIDs(view), c.rows);
    EXPECT_EQ(codeRows(view), c.codes);
    EXPECT_EQ(find(view, "menubar.caughtUp") != nullptr, c.caughtUp);
    auto* overflow = find<QLabel>(view, "menubar.overflow");
    // A missing label becomes nullopt, so one comparison covers both whether the line is there and
    // what it says.
    EXPECT_EQ(overflow ? std::optional<QString>(overflow->text()) : std::nullopt, c.overflow);
  }
}

// Sender and subject come from outside and may contain markup. The accessible name must carry the
// tags literally, as the row's labels do.
TEST_F(MenuBarTest, RowsCarryTheirLabelsAndMailTextStaysPlain) {
  Email rich = mail(9, "inbox", true);
  rich.from = "<b>Bold</b> Sender";
  rich.subject = "<i>hi</i>";
  setEmails(*store, {rich});
  MenuBarTriageView view(*store, loginItem());
  auto* open = find<QAbstractButton>(view, "menubar.row.9");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->accessibleName(), "Open message from <b>Bold</b> Sender, <i>hi</i>");
  ASSERT_NE(find(view, "menubar.row.9.markRead"), nullptr);
  ASSERT_NE(find(view, "menubar.row.9.archive"), nullptr);
  // A QLabel guesses its format by default and would render "<b>" as bold. Plain text has to be
  // set on each label in the row, so a label added later is checked as well.
  for (auto* label : open->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// The two quick actions change the mailbox and refresh the list in place; neither may dismiss the
// triage window or bring up the main one.
TEST_F(MenuBarTest, MarkReadAndArchiveActOnTheStateAndKeepTheWindow) {
  setEmails(*store, {mail(1, "inbox", true), mail(2, "inbox", true)});
  MenuBarTriageView view(*store, loginItem());
  int dismissed = 0;
  view.dismiss = [&] { ++dismissed; };

  find<QAbstractButton>(view, "menubar.row.1.markRead")->click();
  // Widgets replaced by the rebuild wait for deferred deletion, and no event loop runs here to
  // carry it out. Without this step a lookup by name could still find an old row or badge.
  settle();
  EXPECT_FALSE(store->state().emails[0].unread);
  EXPECT_EQ(rowIDs(view), (std::vector<int64_t>{2}));
  EXPECT_EQ(find<QLabel>(view, "menubar.badge")->text(), "1");

  find<QAbstractButton>(view, "menubar.row.2.archive")->click();
  settle();
  EXPECT_EQ(store->state().emails[1].folder, "archive");
  EXPECT_TRUE(rowIDs(view).empty());
  // With the last unread message gone the window changes over completely: the caught-up note
  // appears and the badge is removed, not set to "0".
  EXPECT_NE(find(view, "menubar.caughtUp"), nullptr);
  EXPECT_EQ(find(view, "menubar.badge"), nullptr);
  EXPECT_EQ(dismissed, 0);
  EXPECT_EQ(mainWindowShown, 0);
}

TEST_F(MenuBarTest, CopyingACodeKeepsTheWindowOpen) {
  setEmails(*store, {mail(4, "inbox", true, codeBody(482913))});
  MenuBarTriageView view(*store, loginItem());
  int dismissed = 0;
  view.dismiss = [&] { ++dismissed; };
  auto* copy = find<QAbstractButton>(view, "menubar.row.4.copyCode");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->accessibleName(), "Copy login code from Sender 4");
  copy->click();
  EXPECT_EQ(QApplication::clipboard()->text(), "482913");
  EXPECT_EQ(store->toast(), "Copied 482913");
  EXPECT_EQ(dismissed, 0);
}

// Opening dismisses the window and calls the main window opener, once each per click. The counters
// run on through the three ways to open, so each step adds exactly one.
TEST_F(MenuBarTest, OpeningClosesTheWindowAndRevealsTheMessageWhileItIsLoaded) {
  setEmails(*store, {mail(1, "inbox", true), mail(2, "inbox", true)});
  MenuBarTriageView view(*store, loginItem());
  int dismissed = 0;
  view.dismiss = [&] { ++dismissed; };

  find<QAbstractButton>(view, "menubar.row.2")->click();
  settle();
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(mainWindowShown, 1);
  EXPECT_EQ(store->state().selId, std::optional<int64_t>(2));
  EXPECT_EQ(store->state().box, "inbox");

  // A message gone from the state meanwhile: the app comes forward, nothing else changes.
  view.open(77);
  EXPECT_EQ(dismissed, 2);
  EXPECT_EQ(mainWindowShown, 2);
  EXPECT_EQ(store->state().selId, std::optional<int64_t>(2));

  // The general open button names no message; it only dismisses and brings the main window
  // forward.
  find<QAbstractButton>(view, "menubar.open")->click();
  EXPECT_EQ(dismissed, 3);
  EXPECT_EQ(mainWindowShown, 3);
}

TEST_F(MenuBarTest, ComposeOpensAnEmptyMessage) {
  std::vector<ComposeRequest> opened;
  // Recording the requests in place of opening a compose window shows exactly what the button asks
  // for: a new message with no recipient and no chosen account.
  WindowOpeners::compose() = [&](const ComposeRequest& request) { opened.push_back(request); };
  MenuBarTriageView view(*store, loginItem());
  find<QAbstractButton>(view, "menubar.compose")->click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].kind, ComposeKind::new_);
  EXPECT_TRUE(opened[0].to.empty());
  EXPECT_FALSE(opened[0].fromAccount);
  // No opener: nothing happens and nothing fails.
  WindowOpeners::compose() = nullptr;
  // Calling an empty std::function throws, so the view has to test the opener before it uses it.
  find<QAbstractButton>(view, "menubar.compose")->click();
}

// The view is not shown until the last step, so visibility is asked relative to it. The box must
// follow the status callback, not the click alone.
TEST_F(MenuBarTest, LaunchAtLoginShowsTheRealStatusAndTheLastFailure) {
  MenuBarTriageView view(*store, loginItem());
  auto* box = find<QCheckBox>(view, "menubar.launchAtLogin");
  auto* error = find<QLabel>(view, "menubar.loginError");
  ASSERT_NE(box, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(error->isVisibleTo(&view));

  loginFails = true;
  // The click itself flips the box to checked. When the change is refused, the view has to set it
  // back and show the reason.
  box->click();
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(view.launchAtLogin());
  EXPECT_TRUE(error->isVisibleTo(&view));
  EXPECT_EQ(error->text(), "Couldn\u2019t change this: Permission denied");

  loginFails = false;
  box->click();
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(loginOn);
  // A success clears the message of the earlier failure.
  EXPECT_FALSE(error->isVisibleTo(&view));

  // Changed elsewhere (the settings window): the next opening shows it.
  loginOn = false;
  // Showing the view reads the status again; without that the box would keep the checked state
  // from the last click.
  view.show();
  EXPECT_FALSE(box->isChecked());
}

// Zero and negative counts give no text at all. 99 is the last number written out, and 100 is the
// first to become "99+", in the label as well.
TEST(MenuBarController, CountTextAndLabel) {
  const struct {
    int64_t count;
    const char* text;
    const char* label;
  } cases[] = {{0, "", "Mail, no unread"},   {-3, "", "Mail, no unread"},   {7, "7", "Mail, 7 unread"},
               {99, "99", "Mail, 99 unread"}, {100, "99+", "Mail, 99+ unread"}, {150, "99+", "Mail, 99+ unread"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(MenuBarController::countText(c.count), c.text);
    EXPECT_EQ(MenuBarController::label(c.count), c.label);
  }
}

TEST_F(MenuBarTest, TheItemFollowsTheStateAndTheLastStoredSetting) {
  setEmails(*store, {mail(1, "inbox", true), mail(2, "inbox", true), mail(3, "archive", true)});
  MenuBarController controller;
  controller.start(*store);
  controller.start(*store);  // a second start makes nothing new
  EXPECT_EQ(controller.currentLabel(), "Mail, 2 unread");
  EXPECT_EQ(controller.currentCount(), "2");
  // The visibility setting is applied asynchronously; the item's visibility means something only
  // once the gate is no longer busy.
  ASSERT_TRUE(testsupport::spinUntil([&] { return !controller.gate().busy; }));
  EXPECT_TRUE(controller.item()->isVisible());

  store->quickMarkRead(1);
  // The label has changed as soon as the call returns, with no turn of the event loop between.
  EXPECT_EQ(controller.currentLabel(), MenuBarController::label(store->menuBarSummary().unreadCount));
  EXPECT_EQ(store->menuBarSummary().unreadCount, 1);

  // Flipped three times in one turn: only the last value is applied, once.
  fixture.defaults.set(MenuBarController::enabledKey, false);
  fixture.defaults.set(MenuBarController::enabledKey, true);
  fixture.defaults.set(MenuBarController::enabledKey, false);
  ASSERT_TRUE(testsupport::spinUntil([&] { return !controller.gate().busy; }));
  EXPECT_FALSE(controller.item()->isVisible());
  EXPECT_EQ(controller.gate().applied, std::optional<bool>(false));

  // Not a switch: the item shows.
  fixture.defaults.set(MenuBarController::enabledKey, "no");
  // The wait itself is the check: the stored text is not a boolean, so the item, hidden by the
  // step before, has to come back.
  ASSERT_TRUE(testsupport::spinUntil([&] { return !controller.gate().busy && controller.item()->isVisible(); }));
}

} // namespace
} // namespace brisvane
