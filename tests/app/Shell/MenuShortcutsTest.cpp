// Every command of the menu bar that has a shortcut: pressing the shortcut in the main window does
// exactly what choosing the menu item does, from the same state (a table over the menu bar's own
// actions, so a command added later is tried too). The state is set up the way a user gets there:
// a message selected, then another one, so that an enabled state left from the first selection
// would show.

#include "Shell/WindowHooks.h"
#include "Settings/SettingsView.h"
#include "Shell/AppStore.h"
#include "Shell/ComposeRequest.h"
#include "Shell/MailCommands.h"
#include "Main/MainWindow.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"
#include "app/support/ShownMainWindow.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace brisvane {
namespace {
using testsupport::ScopedHook;
using testsupport::StoreFixture;
using zarodido::Email;

void settleMenus() {
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
}

/// One run of the main window over a fresh demo state, recording what the commands reach.
struct WindowRun {
  StoreFixture fixture;
  int printed = 0;
  int exported = 0;
  std::vector<std::string> composed;
  ScopedHook<std::function<void(const ComposeRequest&)>> composer{
      WindowOpeners::compose(), [this](const ComposeRequest& request) {
        composed.push_back(std::to_string(static_cast<int>(request.kind)) + ":" + request.emailID.value_or(""));
      }};
  std::unique_ptr<AppStore> store;
  std::unique_ptr<MainWindow> window;

  WindowRun() {
    fixture.environment.hooks.print = [this](const Email&) { ++printed; };
    fixture.environment.hooks.exportPDF = [this](const Email&) { ++exported; };
    store = fixture.make();
    window = testsupport::shownMainWindow(*store, *fixture.settings);
  }
  // The main window takes the settings window it opened along.
  ~WindowRun() { window.reset(); }
  /// Everything a command can change that the user sees.
  std::string snapshot() {
    const AppState& s = store->state();
    std::ostringstream out;
    out << "toast=" << store->toast() << " sel=" << (s.selId ? std::to_string(*s.selId) : "-") << " box=" << s.box
        << " picked=" << s.picked.size() << " searchFocus=" << s.searchFocusTick << " printed=" << printed
        << " exported=" << exported << " settings=";
    bool settings = false;
    for (QWidget* top : QApplication::topLevelWidgets())
      settings = settings || (qobject_cast<SettingsView*>(top) != nullptr && top->isVisible());
    out << settings << " composed=";
    for (const auto& c : composed) out << c << ",";
    out << " rows=";
    for (const Email& e : s.emails) out << e.id << e.folder << (e.unread ? "u" : "") << (e.starred ? "s" : "") << ";";
    return out.str();
  }
  /// Selects the first inbox message, then the first message of `box` (itself when box is "inbox").
  void selectIn(const std::string& box) {
    store->goBox("inbox");
    store->open(store->visible().front());
    settleMenus();
    if (box != "inbox") {
      for (const Email& e : store->state().emails) {
        if (e.folder != box) continue;
        store->setSelId(e.id);
        break;
      }
    } else if (store->visible().size() > 1) {
      store->open(store->visible()[1]);
    }
    settleMenus();
  }
};

TEST(MenuShortcuts, EveryShortcutDoesWhatItsMenuItemDoes) {
  auto selectedInbox = [](WindowRun& run) { run.selectIn("inbox"); };
  const std::map<std::string, std::function<void(WindowRun&)>> preparations{
      {"Move to Inbox",
       [](WindowRun& run) {
         // An archived message selected after an inbox one (the selection stays, its folder changes).
         run.selectIn("inbox");
         const int64_t archived = *run.store->state().selId;
         run.store->move("archive", "Archived");
         settleMenus();
         run.store->setSelId(archived);
         settleMenus();
       }},
      {"Undo Last Action",
       [](WindowRun& run) {
         run.selectIn("inbox");
         run.store->move("archive", "Archived");
         settleMenus();
       }},
  };
  // What pressing a shortcut cannot be asked to do in a test run (it ends the process's loop).
  const std::set<QString> untried{"Quit"};

  std::vector<std::pair<QString, QKeySequence>> commands;
  {
    WindowRun run;
    for (QAction* action : run.window->menuBar()->findChildren<QAction*>()) {
      if (action->shortcut().isEmpty() || action->objectName().isEmpty() || untried.count(action->text())) continue;
      commands.emplace_back(action->text(), action->shortcut());
    }
  }
  ASSERT_GE(commands.size(), 18u);
  for (const auto& [title, sequence] : commands) {
    SCOPED_TRACE(title.toStdString() + " " + sequence.toString().toStdString());
    const auto found = preparations.find(title.toStdString());
    const auto prepare = found != preparations.end() ? found->second : selectedInbox;
    std::string before, byKey, byMenu;
    {
      WindowRun run;
      prepare(run);
      before = run.snapshot();
      QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : run.window.get();
      QTest::keySequence(target, sequence);
      settleMenus();
      byKey = run.snapshot();
    }
    {
      WindowRun run;
      prepare(run);
      QAction* action = run.window->commands().action(title);
      ASSERT_NE(action, nullptr);
      // As the user opens the menu: its items refresh before one is chosen.
      for (QMenu* menu : run.window->menuBar()->findChildren<QMenu*>())
        if (menu->actions().contains(action)) Q_EMIT menu->aboutToShow();
      ASSERT_TRUE(action->isEnabled()) << "the row's state lets the command act";
      action->trigger();
      settleMenus();
      byMenu = run.snapshot();
    }
    EXPECT_NE(byMenu, before) << "the menu item acts";
    EXPECT_EQ(byKey, byMenu);
  }
}

} // namespace
} // namespace brisvane
