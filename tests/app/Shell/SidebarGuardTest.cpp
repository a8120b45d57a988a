// The guard over the sidebar: from each screen of the main window (a mailbox, Contacts, Tickets,
// Agent access), every row and card of the sidebar is activated once, as the user clicks it. The
// app must survive each click and show what the row or card names: its box, account or screen,
// the prompt pane, or the settings window on the pane a card asks for (the workflows card: the
// Agents pane scrolled to the workflows).

#include "AgentAccess/AgentAccessView.h"
#include "AgentAccess/SnippetSheet.h"
#include "Shell/WindowHooks.h"
#include "Settings/SettingsView.h"
#include "Shell/AppStore.h"
#include "Main/MainWindow.h"
#include "Shell/PromptController.h"
#include "Shell/ScreenController.h"
#include "app/AgentAccess/TestAgentRuntime.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"
#include "app/support/ShownMainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace brisvane {
namespace {
using testsupport::ScopedHook;
using testsupport::StoreFixture;
using testsupport::TestAgentRuntime;

void settleSidebar() {
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
}

SettingsView* settingsWindow() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* view = qobject_cast<SettingsView*>(top); view && view->isVisible()) return view;
  }
  return nullptr;
}

void closeOtherWindows(QWidget& main) {
  // Closing one window can take others along: hold them weakly.
  std::vector<QPointer<QWidget>> others;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top != &main) others.emplace_back(top);
  for (const auto& top : others)
    if (top && top->isVisible()) top->close();
  settleSidebar();
}

class SidebarGuardTest : public ::testing::Test {
protected:
  SidebarGuardTest() {
    store = fixture.make();
    window = testsupport::shownMainWindow(*store, *fixture.settings);
  }
  ~SidebarGuardTest() override {
    closeOtherWindows(*window);
    window.reset();
  }
  /// The sidebar's buttons that are on screen, by identifier.
  std::vector<QString> sidebarItems() {
    std::set<QString> names;
    for (auto* button : window->findChildren<QAbstractButton*>()) {
      const QString name = button->objectName();
      if (name.startsWith("sidebar.") && button->isVisibleTo(window.get()) && button->isEnabled()) names.insert(name);
    }
    return {names.begin(), names.end()};
  }
  QAbstractButton* visibleButton(const QString& name) {
    for (auto* button : window->findChildren<QAbstractButton*>(name))
      if (button->isVisibleTo(window.get())) return button;
    return nullptr;
  }
  void showScreen(const std::string& screen) {
    if (screen == "contacts") store->screens().showContacts();
    else if (screen == "tickets") store->screens().showTickets();
    else if (screen == "agents") store->screens().showAgentAccess();
    else store->goBox("inbox");
    settleSidebar();
  }

  StoreFixture fixture;
  std::unique_ptr<AppStore> store;
  TestAgentRuntime runtime;
  ScopedHook<std::function<QWidget*(QWidget*)>> agents{
      WindowHooks::shared().makeAgentAccess,
      [this](QWidget* parent) -> QWidget* { return new AgentAccessView(runtime, *store, parent); }};
  ScopedHook<std::function<int()>> pending{WindowHooks::shared().pendingWorkflows, [] { return 1; }};
  std::unique_ptr<MainWindow> window;
};

TEST_F(SidebarGuardTest, EveryRowAndCardFromEveryScreenShowsItsTarget) {
  // A sheet or message box a row opens is answered at once, so that the walk goes on.
  QTimer dismiss;
  QObject::connect(&dismiss, &QTimer::timeout, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  });
  dismiss.start(10);
  showScreen("inbox");
  const auto items = sidebarItems();
  for (const char* must : {"sidebar.box.inbox", "sidebar.contacts", "sidebar.tickets", "sidebar.agentAccess",
                           "sidebar.workflowsPending", "sidebar.settings", "sidebar.draftWithAI"})
    ASSERT_NE(std::find(items.begin(), items.end(), QString(must)), items.end()) << must;

  for (const std::string screen : {"inbox", "contacts", "tickets", "agents"}) {
    for (const QString& item : items) {
      SCOPED_TRACE(screen + " → " + item.toStdString());
      closeOtherWindows(*window);
      store->prompt().closePrompt();
      showScreen(screen);
      QAbstractButton* button = visibleButton(item);
      if (button == nullptr) continue;  // a row this screen does not show
      QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
      settleSidebar();
      ASSERT_TRUE(window->isVisible());
      const AppState& s = store->state();
      const bool elsewhere = s.showContacts || s.showTickets || s.showAgentAccess;
      if (item.startsWith("sidebar.box.")) {
        EXPECT_EQ(s.box, item.mid(12).toStdString());
        EXPECT_FALSE(elsewhere);
      } else if (item.startsWith("sidebar.account.")) {
        EXPECT_EQ(s.acct, item.mid(16).toStdString());
        EXPECT_FALSE(elsewhere);
      } else if (item == "sidebar.contacts") {
        EXPECT_TRUE(s.showContacts);
      } else if (item == "sidebar.tickets") {
        EXPECT_TRUE(s.showTickets);
      } else if (item == "sidebar.agentAccess") {
        EXPECT_TRUE(s.showAgentAccess);
        EXPECT_NE(window->findChild<AgentAccessView*>(), nullptr);
      } else if (item == "sidebar.draftWithAI") {
        EXPECT_EQ(s.mode, ReaderMode::prompt);
      } else if (item == "sidebar.settings") {
        EXPECT_NE(settingsWindow(), nullptr);
      } else if (item == "sidebar.workflowsPending") {
        SettingsView* settings = settingsWindow();
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settings->viewState().tab, SettingsTab::agents);
        EXPECT_EQ(s.settingsTabRequest, std::nullopt);
        // The Agents pane of the settings window scrolled to its workflows.
        auto* pane = settings->findChild<AgentAccessView*>();
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(testsupport::spinUntil([&] { return !store->state().showWorkflowsRequest; }));
        settleSidebar();
        QWidget* anchor = pane->findChild<QWidget*>("agents.workflows");
        ASSERT_NE(anchor, nullptr);
        const int top = anchor->mapTo(pane->scrollArea()->viewport(), QPoint(0, 0)).y();
        EXPECT_GT(pane->scrollArea()->verticalScrollBar()->value(), 0);
        EXPECT_GE(top, 0);
        EXPECT_LT(top, pane->scrollArea()->viewport()->height());
      }
    }
  }
}

} // namespace
} // namespace brisvane
