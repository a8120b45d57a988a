// The reader patches its page while the same conversation stays open: a change of the open
// message or of the list around it, as new mail, a sync or another client makes it, leaves the page
// and the quick reply card in place, with the keyboard focus, the caret and every letter typed
// there; what changed is drawn anew in place (the toolbar's star, a new card, a failure notice).
// A control whose part is made anew (the toolbar after a flag from elsewhere, a card whose details
// open) hands the focus to its successor at once, never to a control elsewhere in the window.

#include "Reader/ReaderView.h"
#include "Shell/AppStore.h"
#include "Shell/MailboxController.h"
#include "app/support/AppStateTestAccess.h"
#include "app/support/AppTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::shownChild;
using testsupport::StoreFixture;


/// The identifiers of the page's controls in the order Tab reaches them.
std::vector<std::string> tabOrder(ReaderView& view) {
  QWidget* page = view.scrollArea()->widget();
  std::vector<std::string> names;
  for (QWidget* w = page->nextInFocusChain(); w != page; w = w->nextInFocusChain()) {
    if (page->isAncestorOf(w) && w->isVisibleTo(&view) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
      names.push_back(w->objectName().toStdString());
  }
  return names;
}

ThreadMsg reply(const std::string& text, int64_t id) {
  return ThreadMsg(false, "Bea", "bea@example.test", "Now", {text}, {}, {}, {MailAddress(std::nullopt, "me@example.test")},
                   {}, id, true, {}, std::nullopt);
}

class ReaderPatchTest : public ::testing::Test {
protected:
  ReaderPatchTest() {
    store = fixture.make();
    view = std::make_unique<ReaderView>(*store);
    view->resize(900, 800);
    view->show();
    QApplication::setActiveWindow(view.get());
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    id = *store->state().selId;
  }
  ~ReaderPatchTest() override { view.reset(); }

  void patch(const std::function<void(Email&)>& change) {
    store->mailbox().patchRow(id, change);
    QApplication::processEvents();
  }

  StoreFixture fixture;
  std::unique_ptr<AppStore> store;
  std::unique_ptr<ReaderView> view;
  int64_t id = 0;
};

TEST_F(ReaderPatchTest, ChangesUnderneathLeaveTheQuickReplyAsTheUserTypesIn) {
  QPointer<QWidget> page = view->scrollArea()->widget();
  QPointer<QPlainTextEdit> field = shownChild<QPlainTextEdit>(*view, "reader.quickReply.field");
  ASSERT_NE(field.data(), nullptr);
  field->setFocus(Qt::MouseFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), field.data());
  std::string typed;
  auto type = [&](const std::string& text) {
    QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(text));
    typed += text;
  };
  const int64_t newcomer = 9001;
  struct Change {
    const char* name;
    std::function<void()> apply;
    /// What must show afterwards.
    std::function<bool()> drawn;
  };
  const std::vector<Change> changes = {
      {"a star set by another client", [&] { patch([](Email& e) { e.starred = !e.starred; }); },
       [&] { return shownChild(*view, "reader.star") && shownChild(*view, "reader.star")->accessibleName() == (store->selected()->starred ? "Unstar" : "Star"); }},
      {"the read state from the server", [&] { patch([](Email& e) { e.unread = !e.unread; }); }, [] { return true; }},
      {"new mail above it in the list",
       [&] {
         AppStateTestAccess::edit(*store, [&](AppState& s) {
           Email arrived = s.emails.front();
           arrived.id = newcomer;
           arrived.subject = "Just arrived";
           arrived.thread.clear();
           s.emails.insert(s.emails.begin(), arrived);
         }, AppFields::Emails);
         QApplication::processEvents();
       },
       [&] { return store->visible().front().id == newcomer; }},
      {"a new message in the conversation", [&] { patch([](Email& e) { e.thread.push_back(reply("A reply just came in.", 777)); }); },
       [&] {
         const auto n = static_cast<int>(store->selected()->thread.size());
         return shownChild(*view, "reader.message." + QString::number(n - 1) + ".sender") != nullptr;
       }},
      {"its body failed to load",
       [&] {
         AppStateTestAccess::edit(*store, [](AppState& s) {
           s.failedBodies[777] = ErrorPresentation{"This message didn't download", ErrorAction::retry, "gone"};
         }, AppFields::Bodies);
         QApplication::processEvents();
       },
       [&] {
         const auto n = static_cast<int>(store->selected()->thread.size());
         return shownChild(*view, "reader.message." + QString::number(n - 1) + ".failure") != nullptr;
       }},
      {"moved to the archive by another client", [&] { patch([](Email& e) { e.folder = "archive"; }); },
       [&] { return shownChild(*view, "reader.moveToInbox") != nullptr && shownChild(*view, "reader.archive") == nullptr; }},
      {"new suggested answers", [&] { patch([](Email& e) { e.suggest = {"Sounds good", "Not this week"}; }); },
       [&] { return shownChild(*view, "chip.soundsGood") != nullptr; }},
      {"the subject as the server has it now", [&] { patch([](Email& e) { e.subject = "Renamed on the server"; }); },
       [&] { return shownChild(*view, "reader.subject") && shownChild<QWidget>(*view, "reader.subject")->accessibleName() == "Renamed on the server"; }},
  };
  type("Thanks, ");
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.apply();
    EXPECT_TRUE(change.drawn()) << "the change is shown";
    EXPECT_EQ(view->scrollArea()->widget(), page.data()) << "the page stays";
    ASSERT_TRUE(field) << "the quick reply field stays";
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), field.data()) << "the focus stays in the quick reply";
    type("e j k ");
    EXPECT_EQ(field->toPlainText().toStdString(), typed);
    EXPECT_EQ(field->textCursor().position(), field->toPlainText().size()) << "the caret stays at the end";
  }
  EXPECT_EQ(store->state().replyText, typed);
  EXPECT_EQ(store->selected()->folder, "archive") << "no key reached a command";
}

TEST_F(ReaderPatchTest, AControlMadeAnewHandsTheFocusToItsSuccessorAtOnce) {
  // The star in the toolbar, which a flag from another client makes anew.
  auto* star = shownChild<QAbstractButton>(*view, "reader.star");
  ASSERT_NE(star, nullptr);
  star->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), star);
  // Every control the focus passes through that is not the one being followed.
  QString followed = "reader.star";
  QWidget* elsewhere = nullptr;
  QObject watch; // goes before what it writes to
  QObject::connect(qApp, &QApplication::focusChanged, &watch, [&](QWidget*, QWidget* now) {
    if (now != nullptr && now->objectName() != followed) elsewhere = now;
  });
  store->mailbox().patchRow(id, [](Email& e) { e.starred = !e.starred; });
  auto* again = shownChild<QAbstractButton>(*view, "reader.star");
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, star) << "the toolbar was made anew";
  EXPECT_EQ(QApplication::focusWidget(), again) << "at once, in the same turn";
  EXPECT_EQ(elsewhere, nullptr) << "the focus passed through " << (elsewhere ? elsewhere->objectName().toStdString() : "");

  // A card's Details button pressed from the keyboard: its card is made anew with the details open.
  const int last = static_cast<int>(store->selected()->thread.size()) - 1;
  const QString name = "reader.message." + QString::number(last) + ".details";
  auto* details = shownChild<QAbstractButton>(*view, name);
  ASSERT_NE(details, nullptr);
  followed = name;
  details->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), details);
  QTest::keyClick(details, Qt::Key_Space);
  auto* successor = shownChild<QAbstractButton>(*view, name);
  ASSERT_NE(successor, nullptr);
  EXPECT_NE(successor, details) << "the card was made anew";
  EXPECT_EQ(successor->text(), "Hide details");
  EXPECT_EQ(QApplication::focusWidget(), successor);
  EXPECT_EQ(elsewhere, nullptr) << "the focus passed through " << (elsewhere ? elsewhere->objectName().toStdString() : "");

  // Tab goes through the page as through one made at once, the card made anew in its place.
  ReaderView fresh(*store);
  fresh.resize(900, 800);
  fresh.show();
  QApplication::processEvents();
  EXPECT_EQ(tabOrder(*view), tabOrder(fresh));
}

} // namespace
} // namespace brisvane
