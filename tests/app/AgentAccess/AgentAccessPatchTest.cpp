// The Agent access screen under a stream of agent calls: each call adds its row and changes
// nothing else (the cards above and the rows already shown stay the same widgets, the page keeps
// its scroll position), and a control the user used keeps the keyboard when the cards are made
// again; the confirmation sheet is never taller than the screen, whatever the request lists.

#include "AgentAccess/ActivityCard.h"
#include "AgentAccess/AgentAccessModel.h"
#include "AgentAccess/AgentAccessView.h"
#include "AgentAccess/MCPConfirmationCenter.h"
#include "AgentAccess/MCPConfirmationSheet.h"
#include "AgentAccess/SnippetSheet.h"
#include "Kit/ElidedLabel.h"
#include "Kit/FocusRing.h"
#include "Kit/ScreenFit.h"
#include "Shell/AppStore.h"
#include "app/AgentAccess/TestAgentRuntime.h"
#include "app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace brisvane {
namespace {
using testsupport::spinUntil;
using testsupport::StoreFixture;
using testsupport::TestAgentRuntime;

// Four rounds, because handling one event can post others, and a single pass may stop before the
// last of them. Deferred deletions are sent by hand at the end: processEvents leaves them waiting
// when no event loop runs, and widgets already replaced would still turn up in findChildren.
void settle() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Several widgets can bear the same object name while a replaced one waits to be deleted, so the
// first one that counts as visible within the root is taken. The result is null when there is
// none, which the callers check before they use it.
QWidget* shown(QWidget& root, const QString& id) {
  for (QWidget* widget : root.findChildren<QWidget*>(id))
    if (widget->isVisibleTo(&root)) return widget;
  return nullptr;
}

TEST(AgentAccessPatch, AnAgentCallAddsItsRowAndLeavesTheRestInPlace) {
  StoreFixture fixture;
  auto store = fixture.make();
  // The clock starts a day back. The 150 calls at 30 s and the five at 2 s move it by 4510 s,
  // about 75 minutes, so the entries all stay in the past of the real clock.
  auto clock = std::make_shared<zarodido::ManualClock>(zarodido::Date::now().addingTimeInterval(-86400));
  TestAgentRuntime runtime(clock);
  runtime.setMaster(true);
  runtime.connect("claude-code", false);
  const std::string account = store->state().accounts.front().email;
  // More entries than the 100 rows of one page, so the page is already full when the burst begins
  // and a new call can only be shown by pushing an old one out.
  for (int i = 0; i < 150; ++i) {
    clock->advance(30);
    runtime.audit().record("Claude Code", "search_messages", account, mcpkit::MCPResult::ok, "1 result", false);
  }
  runtime.refresh();
  AgentAccessView view(runtime, *store);
  view.resize(1024, 700);
  view.show();
  settle();
  // These pointers are kept to compare identity later: a card made again would have the same
  // object name but be another widget.
  QWidget* master = shown(view, "agents.master");
  QWidget* permissions = shown(view, "agents.tools");
  ASSERT_TRUE(master && permissions);
  const auto rows = view.activity()->findChildren<QWidget*>("agents.log.row");
  ASSERT_FALSE(rows.empty());
  // A position well away from the top, so that a jump back to the start or a shift by a row's
  // height would show. It needs a page long enough to scroll to 900, as the bar cuts larger values
  // to its maximum.
  view.scrollArea()->verticalScrollBar()->setValue(900);
  const std::size_t made = view.activity()->rowsMade();

  // Each call carries its number in the summary, "1 message 0" to "1 message 4", so a row's
  // tooltip tells which call it shows.
  for (int call = 0; call < 5; ++call) {
    clock->advance(2);
    runtime.audit().record("Claude Code", "read_message", account, mcpkit::MCPResult::ok, "1 message " +
                           std::to_string(call), true);
    runtime.refresh();
    settle();
  }
  // Calls in a burst are drawn once a frame: the rows show the newest call once the frame is over.
  auto topRow = [&]() -> QWidget* {
    QWidget* top = nullptr;
    for (QWidget* row : view.activity()->findChildren<QWidget*>("agents.log.row"))
      if (row->isVisibleTo(&view) && (!top || row->mapTo(&view, QPoint()).y() < top->mapTo(&view, QPoint()).y()))
        top = row;
    return top;
  };
  // topRow() is asked for null first, since the rows may not be laid out yet in an early round of
  // the wait.
  ASSERT_TRUE(spinUntil([&] { return topRow() && topRow()->toolTip() == "1 message 4"; }));
  EXPECT_EQ(view.activity()->rowsMade(), made) << "the page is full: the rows that left it took the new calls";
  auto* action = topRow()->findChild<ElidedLabel*>("agents.log.action");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->fullText().toStdString(), actionTitle("read_message"));
  // The same address means the same widget: the cards above the log were not made again for the
  // five calls.
  EXPECT_EQ(shown(view, "agents.master"), master);
  EXPECT_EQ(shown(view, "agents.tools"), permissions);
  EXPECT_EQ(view.scrollArea()->verticalScrollBar()->value(), 900);
  // Hidden rows may remain among the children, so only the visible ones are counted.
  int shownRows = 0;
  for (QWidget* row : view.activity()->findChildren<QWidget*>("agents.log.row")) shownRows += row->isVisibleTo(&view);
  EXPECT_EQ(shownRows, 100) << "still one page: the oldest rows left as the new came";

  // A call from a client the log has not seen yet makes the controls again (a new filter choice).
  auto* filter = shown(view, "agents.button.filterApp");
  ASSERT_NE(filter, nullptr);
  // "Cursor" has made no call so far; the 155 entries before it all came from "Claude Code".
  runtime.audit().record("Cursor", "search_messages", account, mcpkit::MCPResult::refused, "App is not allowed", false);
  runtime.refresh();
  EXPECT_TRUE(spinUntil([&] { return shown(view, "agents.button.filterApp") != filter; }))
      << "a new client is a new choice in the filter";
}

TEST(AgentAccessPatch, AToggleUsedByKeyboardKeepsTheFocusWhenTheCardsAreMadeAgain) {
  FocusRing::install();
  StoreFixture fixture;
  auto store = fixture.make();
  TestAgentRuntime runtime;
  runtime.setMaster(true);
  AgentAccessView view(runtime, *store);
  view.resize(1024, 700);
  view.show();
  view.activateWindow();
  // focusWidget() answers only for the active window, and activateWindow() is just a request to
  // the window system, so the window is made active within the application as well.
  QApplication::setActiveWindow(&view);
  settle();
  const QString id = "agents.toggle.permission.send_message";
  auto* toggle = qobject_cast<QAbstractButton*>(shown(view, id));
  ASSERT_NE(toggle, nullptr);
  // The toggle is scrolled into view before the position is read and before it takes the focus, so
  // the value recorded is the one the page should still have after the cards are made again.
  view.scrollArea()->ensureWidgetVisible(toggle);
  const int scrolled = view.scrollArea()->verticalScrollBar()->value();
  // The reason matters: it marks the focus as coming from the keyboard, and the ring is expected
  // after it.
  toggle->setFocus(Qt::TabFocusReason);
  settle();
  EXPECT_NE(FocusRing::ring(), nullptr);
  toggle->click(); // the runtime changes the policy: the cards are made again
  settle();
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->objectName(), id);
  // The name alone would also match if the old button had simply kept its focus. A different
  // pointer with the same name shows that the card was made again and the focus was handed to the
  // new toggle.
  EXPECT_NE(focused, toggle);
  EXPECT_TRUE(FocusRing::shownOn(focused)) << "the ring moves with the focus";
  EXPECT_EQ(view.scrollArea()->verticalScrollBar()->value(), scrolled);
}

TEST(MCPConfirmationSheetFit, KeepsItsTitleAndAnswersOnScreenWhateverTheRequestLists) {
  ManualMainClock clock;
  MCPConfirmationCenter center(clock);
  QWidget window;
  window.resize(900, 600);
  MCPConfirmationModifier modifier(center, &window, nullptr);
  mcpkit::MCPSendRequest request;
  request.harness = "Agent";
  request.message.account = "me@example.test";
  // Forty recipients, a subject of 600 letters with no space to break at, and sixty mail lines:
  // far more than fits beside a window 600 high.
  for (int i = 0; i < 40; ++i) request.message.to.push_back("person" + std::to_string(i) + "@example.test");
  request.message.subject = std::string(600, 's');
  request.message.body = "Hello";
  for (int i = 0; i < 60; ++i)
    request.mailRead.push_back({"msg_" + std::to_string(i), "Sender <s@example.test>", "Subject " + std::to_string(i)});
  request.mailReadTotal = 60;
  center.enqueue(mcpkit::MCPConfirmationDisplay::send(request), 30, [](mcpkit::MCPConfirmOutcome) {});
  // The sheet is there as soon as enqueue returns; events are only run afterwards, to let its
  // layout come to rest before it is measured.
  MCPConfirmationSheet* sheet = modifier.sheet();
  ASSERT_NE(sheet, nullptr);
  settle();
  const QRect room = availableArea(&window);
  // An empty area has height 0, and the comparison that follows would then say nothing about the
  // fit.
  ASSERT_FALSE(room.isEmpty());
  EXPECT_LE(sheet->height(), room.height());
  auto* scroll = sheet->findChild<QScrollArea*>("agents.confirm.scroll");
  ASSERT_NE(scroll, nullptr);
  // A maximum above 0 means the content is taller than its viewport, so the long lists were put in
  // the scrolling part and not cut to fit.
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the rows and the mail lines scroll";
  for (const char* id : {"agents.confirm.cancel", "agents.confirm.send", "agents.confirm.countdown"}) {
    QWidget* part = sheet->findChild<QWidget*>(id);
    ASSERT_NE(part, nullptr) << id;
    // The part may sit inside nested widgets, so its corner is mapped to the sheet's coordinates
    // first; the whole rectangle has to lie inside the sheet, not just its corner.
    EXPECT_TRUE(sheet->rect().contains(QRect(part->mapTo(sheet, QPoint(0, 0)), part->size()))) << id;
    EXPECT_FALSE(scroll->isAncestorOf(part)) << id << " stays out of the scrolling part";
  }
}

} // namespace
} // namespace brisvane
