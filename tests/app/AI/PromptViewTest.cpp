// The prompt pane's display rules, its send button, and Escape keeping what was typed.

#include "AI/PromptView.h"
#include "Reader/ReaderView.h"
#include "Shell/AppStore.h"
#include "Shell/PromptController.h"
#include "Shell/ReaderPane.h"
#include "app/support/AppStateTestAccess.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"
#include "app/support/ShownMainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace brisvane {
namespace {
using namespace zarodido;

// The rows mark the edges of the match. "newsroom" counts but "renewsal", which holds the same
// letters in its middle, does not, so a plain substring search would fail here. Letter case is
// ignored ("No-Reply"), an address with no usable name before the last @ is not automated, and
// neither is an empty one.
TEST(PromptView, AutomatedSendersByTheirLocalPart) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"No-Reply@shop.example", true}, {"newsroom@paper.example", true}, {"team.updates@x.example", true},
      {"mailer_daemon@x.example", true}, {"@@news@x.example", true}, {"anna@x.example", false},
      {"", false}, {"--@x.example", false}, {"renewsal@x.example", false}};
  for (const auto& [address, automated] : cases) EXPECT_EQ(PromptView::isAutomatedSender(address), automated) << address;
}

// A short name is the part in front of the angle brackets; with no such part the input comes back
// unchanged, so a chip still has something to show. Tones outside the known set fall back to
// "Professional", while "Concise" and "Casual" map to "Brief" and "Friendly".
TEST(PromptView, NamesTonesAndAccounts) {
  EXPECT_EQ(PromptView::shortName("Maya Lind <maya@x.example>"), "Maya Lind");
  EXPECT_EQ(PromptView::shortName("maya@x.example"), "maya@x.example");
  EXPECT_EQ(PromptView::shortName("<maya@x.example>"), "<maya@x.example>");
  EXPECT_EQ(PromptView::effectiveTone("Concise"), "Brief");
  EXPECT_EQ(PromptView::effectiveTone("Casual"), "Friendly");
  EXPECT_EQ(PromptView::effectiveTone("Formal"), "Formal");
  EXPECT_EQ(PromptView::effectiveTone("Shouty"), "Professional");
  AccountDef work;
  work.key = "w";
  work.name = "Ewan";
  work.email = "ewan@work.example";
  // Copied from work so that both carry the name "Ewan": that clash is what makes the label add
  // the address.
  AccountDef home = work;
  home.key = "h";
  home.email = "ewan@home.example";
  AccountDef blank = work;
  blank.key = "b";
  // Two spaces, not an empty string: a name of blanks alone must also give way to the address.
  blank.name = "  ";
  blank.email = "b@x.example";
  const std::vector<AccountDef> all = {work, home, blank};
  EXPECT_EQ(PromptView::accountLabel(work, all), "Ewan (ewan@work.example)");
  EXPECT_EQ(PromptView::accountLabel(blank, all), "b@x.example");
  // The same account as above, but with no namesake in the list the plain name is enough.
  EXPECT_EQ(PromptView::accountLabel(work, {work}), "Ewan");
}

TEST(PromptView, RecentPeopleLeaveOutTheUserAndMachines) {
  testsupport::StoreFixture fx;
  auto store = fx.make();
  const auto people = PromptView::recentPeople(*store);
  // At most eight, however many people the fixture's mail holds.
  EXPECT_LE(people.size(), 8u);
  for (const Contact& person : people) {
    EXPECT_FALSE(PromptView::isAutomatedSender(person.address)) << person.address;
    for (const AccountDef& account : store->state().accounts) EXPECT_NE(person.address, account.email);
  }
}

TEST(PromptView, TheSendButtonWaitsForAPrompt) {
  testsupport::StoreFixture fx;
  auto store = fx.make();
  store->prompt().openPrompt();
  PromptView view(*store);
  // Looks the button up afresh on each call, so a button replaced when the pane updates is not
  // held on to. It asks isHidden because the view is never shown here, and isVisible would be
  // false for every child.
  auto button = [&] {
    for (QPushButton* b : view.findChildren<QPushButton*>("reader.prompt.generate"))
      if (!b->isHidden()) return b;
    // The cast gives both returns one type, which the lambda's deduced return type needs.
    return static_cast<QPushButton*>(nullptr);
  };
  ASSERT_NE(button(), nullptr);
  // Blanks and a line break count as no prompt.
  store->prompt().setPrompt(" \n ", std::nullopt, std::nullopt);
  EXPECT_FALSE(button()->isEnabled());
  store->prompt().setPrompt("Ask Maya about Thursday", std::nullopt, std::nullopt);
  EXPECT_TRUE(button()->isEnabled());
  store->prompt().setPrompt("Ask Maya about Thursday", std::string("Maya Lind <maya@x.example>"), std::nullopt);
  // Starts false, so a missing or hidden chip fails the test as well as a wrong name does.
  bool shows = false;
  for (QWidget* chip : view.findChildren<QWidget*>("reader.prompt.to"))
    if (!chip->isHidden()) shows = chip->accessibleName() == "To Maya Lind";
  EXPECT_TRUE(shows);
}

TEST(PromptView, TheReaderShowsItInPromptModeAndWhenNoMessageIsSelected) {
  testsupport::StoreFixture fx;
  auto store = fx.make();
  ReaderView reader(*store);
  reader.resize(700, 800);
  reader.show();
  // Events run first, so that updates the reader has posted are done before its panes are looked
  // at.
  const auto prompt = [&] {
    QCoreApplication::processEvents();
    for (QWidget* pane : reader.findChildren<QWidget*>("reader.prompt"))
      if (pane->isVisibleTo(&reader)) return true;
    return false;
  };
  // The fixture must start in read mode with a message selected, or the next check would prove
  // nothing.
  ASSERT_EQ(store->state().mode, ReaderMode::read);
  ASSERT_TRUE(store->selected());
  EXPECT_FALSE(prompt()) << "a selected message is shown";
  // Only the selection is cleared. The mode stays at read, so the pane can appear for no other
  // reason than the missing message.
  AppStateTestAccess::edit(*store, [](AppState& s) { s.selId.reset(); }, AppFields::Selection);
  QCoreApplication::processEvents();
  EXPECT_EQ(store->state().mode, ReaderMode::read);
  EXPECT_TRUE(prompt()) << "read mode with nothing selected";
  store->prompt().openPrompt();
  QCoreApplication::processEvents();
  EXPECT_TRUE(prompt());
}

// Escape closes the pane and keeps the sentence, as closing a composer keeps its draft: the next
// "Draft with AI" shows it again, with the caret at its end.
TEST(PromptView, EscapeKeepsWhatWasTypedForTheNextOpening) {
  testsupport::StoreFixture fixture;
  // Set before the main window is made, so that its reader pane is built as a real ReaderView,
  // owned by its Qt parent.
  testsupport::ScopedHook<std::function<QWidget*(AppStore&, QWidget*)>> reader(
      ReaderPane::factory(), [](AppStore& s, QWidget* parent) -> QWidget* { return new ReaderView(s, parent); });
  auto store = fixture.make();
  auto window = testsupport::shownMainWindow(*store, *fixture.settings);
  // Opens the pane as a user does, through the sidebar button. Several rounds of events let work
  // that posts further work settle before the visible field is looked for.
  const auto openPrompt = [&]() -> QPlainTextEdit* {
    QTest::mouseClick(window->findChild<QAbstractButton*>("sidebar.draftWithAI"), Qt::LeftButton);
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
    for (auto* field : window->findChildren<QPlainTextEdit*>("reader.prompt.field"))
      if (field->isVisible()) return field;
    return nullptr;
  };
  QPlainTextEdit* field = openPrompt();
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(field->hasFocus());
  QTest::keyClicks(field, "tell Maya I'll be late");
  QTest::keyClick(field, Qt::Key_Escape);
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
  EXPECT_EQ(store->state().mode, ReaderMode::read) << "Escape closed the pane";
  // Looked up again, since the pane may have built a new field.
  field = openPrompt();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->toPlainText(), "tell Maya I'll be late");
  QTest::keyClicks(field, " tomorrow");
  EXPECT_EQ(store->state().prompt, "tell Maya I'll be late tomorrow") << "typing goes on at the end";
}

} // namespace
} // namespace brisvane
