// Keys act once and undo undoes what was done, over the app's state on an in-memory engine (the
// engine's own moves and events, driven as the app drives them): a held key (the list's "e" and
// Delete, the menu's Archive and Delete shortcuts) moves one message however long it is held,
// whether its repeats come flagged or as the X server's release-and-press pairs;
// Undo Last Action after two quick actions undoes the second, then the first; an undo pressed
// before the engine reported its moves (a slow server) still puts every moved message back, the
// whole conversation and every picked message.

#include "MainWindow/BulkSelection.h"
#include "Shell/MailCommands.h"
#include "Shell/MainWindow.h"
#include "app/Bridge/DriverTestKit.h"
#include "app/support/ShownMainWindow.h"

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

#include <map>

namespace brisvane {
namespace {
using testsupport::DriverKit;
using zarodido::FolderRole;
using zarodido::MessageID;

/// How a held key's repeats arrive: flagged as repeats, or (as the X server sends them and the
/// toolkit cannot always tell) as a release and a press at one and the same instant.
enum class Repeats { flagged, releaseAndPress };

/// A key held down as the window system delivers it: the first press, then `repeats` repeated
/// presses 40 ms apart, each offered to the shortcuts first and otherwise to the focused widget,
/// then the release.
void hold(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text, int repeats,
          Repeats style = Repeats::flagged) {
  QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : QApplication::activeWindow();
  ASSERT_NE(target, nullptr);
  static quint64 clock = 1'000'000;
  clock += 10'000;
  const auto send = [&](QEvent::Type type, bool repeat) {
    if (type == QEvent::KeyPress && qt_sendShortcutOverrideEvent(target, clock, key, modifiers, text, repeat, 1)) return;
    QKeyEvent event(type, key, modifiers, text, repeat);
    event.setTimestamp(clock);
    // As from the window system: sendEvent would make it the application's own, which goes to
    // the shortcuts once more.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(target, &event);
  };
  send(QEvent::KeyPress, false);
  for (int i = 0; i < repeats; ++i) {
    clock += 40;
    if (style == Repeats::releaseAndPress) send(QEvent::KeyRelease, false);
    send(QEvent::KeyPress, style == Repeats::flagged);
  }
  clock += 25;
  send(QEvent::KeyRelease, false);
}

/// Where each message of the engine lies: folder role by message id.
std::map<int64_t, zarodido::FolderID> folders(DriverKit& kit, int count) {
  std::map<int64_t, zarodido::FolderID> out;
  for (int64_t id = 1; id <= count; ++id)
    out[id] = kit.engine->message(MessageID(id), zarodido::BodyFetchPolicy::cachedOnly).folderID;
  return out;
}

int inFolder(const std::map<int64_t, zarodido::FolderID>& placed, FolderRole role) {
  int n = 0;
  for (const auto& [id, folder] : placed) n += folder == DriverKit::folder(role);
  return n;
}

struct WindowKit {
  DriverKit kit{12};
  std::unique_ptr<MainWindow> window;
  AppStore& start() {
    BulkSelection::installHooks(kit.fixture.environment.hooks);
    AppStore& store = kit.start();
    window = testsupport::shownMainWindow(store, *kit.fixture.settings);
    return store;
  }
  ~WindowKit() { window.reset(); }
  /// The first visible message opened, the focus on the window (the list's keys act).
  void openFirstAndFocusTheList(AppStore& store) {
    const zarodido::Email first = store.visible().front();
    store.open(first);
    ASSERT_TRUE(kit.settle());
    QApplication::setActiveWindow(window.get());
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    window->setFocus();
    QApplication::processEvents();
  }
};

TEST(KeysActOnce, AHeldKeyMovesOneMessage) {
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
    FolderRole to;
  };
  const Case cases[] = {
      {"the list's e", Qt::Key_E, Qt::NoModifier, "e", FolderRole::archive},
      {"the list's Delete", Qt::Key_Delete, Qt::NoModifier, "", FolderRole::trash},
      {"the list's Backspace", Qt::Key_Backspace, Qt::NoModifier, "", FolderRole::trash},
      {"Archive's shortcut", Qt::Key_E, Qt::ControlModifier, "", FolderRole::archive},
      {"Delete's shortcut", Qt::Key_Backspace, Qt::ControlModifier, "", FolderRole::trash},
  };
  for (Repeats style : {Repeats::flagged, Repeats::releaseAndPress})
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(style == Repeats::flagged ? ", repeats flagged" : ", repeats as release and press"));
    WindowKit w;
    AppStore& store = w.start();
    w.openFirstAndFocusTheList(store);
    hold(c.key, c.modifiers, c.text, 10, style);
    ASSERT_TRUE(w.kit.settle());
    const auto placed = folders(w.kit, 12);
    EXPECT_EQ(inFolder(placed, c.to), 1) << "one message moved";
    EXPECT_EQ(inFolder(placed, FolderRole::inbox), 11);
    // A key pressed again (not held) is a second action.
    hold(c.key, c.modifiers, c.text, 0);
    ASSERT_TRUE(w.kit.settle());
    EXPECT_EQ(inFolder(folders(w.kit, 12), c.to), 2);
  }
}

TEST(KeysActOnce, TwoActionsInARowAreUndoneOneAfterTheOther) {
  WindowKit w;
  AppStore& store = w.start();
  w.openFirstAndFocusTheList(store);
  QAction* undo = w.window->commands().action("Undo Last Action");
  ASSERT_NE(undo, nullptr);
  // Two quick Deletes, then an archive: three toasts, each replacing the one before.
  hold(Qt::Key_Delete, Qt::NoModifier, "", 0);
  hold(Qt::Key_Delete, Qt::NoModifier, "", 0);
  hold(Qt::Key_E, Qt::NoModifier, "e", 0);
  ASSERT_TRUE(w.kit.settle());
  auto placed = folders(w.kit, 12);
  ASSERT_EQ(inFolder(placed, FolderRole::trash), 2);
  ASSERT_EQ(inFolder(placed, FolderRole::archive), 1);
  EXPECT_EQ(store.toast(), "Archived") << "only the newest toast shows";
  // Each Undo Last Action takes back the newest action not yet undone.
  const std::pair<int, int> after[] = {{2, 0}, {1, 0}, {0, 0}};
  for (const auto& [trash, archive] : after) {
    undo->trigger();
    EXPECT_TRUE(testsupport::spinUntil([&, trash = trash, archive = archive] {
      placed = folders(w.kit, 12);
      return inFolder(placed, FolderRole::trash) == trash && inFolder(placed, FolderRole::archive) == archive;
    })) << trash << " in Trash and " << archive << " archived";
    ASSERT_TRUE(w.kit.settle());
  }
  EXPECT_EQ(inFolder(placed, FolderRole::inbox), 12) << "everything is back";
  // Nothing is left to undo, and a toast's time still ends its undo.
  undo->trigger();
  hold(Qt::Key_E, Qt::NoModifier, "e", 0);
  ASSERT_TRUE(w.kit.settle());
  w.kit.fixture.clock.advance(4.0);
  EXPECT_EQ(store.toast(), "");
  undo->trigger();
  ASSERT_TRUE(testsupport::spinUntil([] { return enginePool().activeThreadCount() == 0; }));
  QApplication::processEvents();
  EXPECT_EQ(inFolder(folders(w.kit, 12), FolderRole::archive), 1) << "its toast had gone";
}

TEST(KeysActOnce, AnUndoBeforeTheEngineReportedPutsBackEverythingTheActionMoved) {
  // A conversation of three inbox messages (and one of its messages in Sent, which stays), and
  // three other messages to pick.
  auto contents = DriverKit::mailbox(0);
  for (int64_t id = 1; id <= 3; ++id) {
    auto m = DriverKit::message(id, "Plan", FolderRole::inbox, static_cast<double>(id));
    m.detail.threadID = zarodido::ThreadID(100);
    contents.messages.push_back(m);
  }
  auto sent = DriverKit::message(4, "Re: Plan", FolderRole::sent, 0.5);
  sent.detail.threadID = zarodido::ThreadID(100);
  contents.messages.push_back(sent);
  for (int64_t id = 5; id <= 7; ++id) contents.messages.push_back(DriverKit::message(id, "Other", FolderRole::inbox, 10.0 + id));
  DriverKit kit(contents);
  BulkSelection::installHooks(kit.fixture.environment.hooks);
  AppStore& store = kit.start();
  const auto everywhere = [&] { return folders(kit, 7); };
  const auto before = everywhere();

  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"the open conversation archived",
       [&] {
         store.setSelId(1);
         store.move("archive", "Archived");
       }},
      {"three picked messages moved to Trash",
       [&] {
         store.list().setPicked({5, 6, 7});
         store.move("trash", "Moved to Trash");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    // Undone at once, before the engine's answers come in, and the app's clock runs on well past
    // anything the undo might have waited for.
    store.undo();
    kit.fixture.clock.advance(30.0);
    ASSERT_TRUE(kit.settle());
    ASSERT_TRUE(testsupport::spinUntil([&] { return everywhere() == before; })) << "every moved message is back";
  }
}

} // namespace
} // namespace brisvane
