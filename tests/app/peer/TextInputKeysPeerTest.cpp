// Keys pressed in a text input never touch mail, over a real engine and Dovecot. A table: every
// shortcut of every menu command (with its modifiers, read from the menu bar itself so that a
// command added later is tried too) and every chord a text field of this desktop edits or moves
// with, pressed in every kind of text input the app shows — the list's search field, the contacts
// search, the prompt field, the quick reply, the message body's web view, a sheet's field, the
// composer's recipient line, subject and body, a settings field. After each key: every message of
// the list where it was, with its flags, the selection and picks as they were, no toast, and the
// input's text, caret and selection as the field itself leaves them when the key is handed straight
// to it; after each input, Dovecot holds what it held. The commands that change neither mail nor the
// list (New Mail, Reply, Print, Settings, Search Mail, Check for New Mail, ...) still answer their
// keys from an input; the commands that do are left to the list. The message body is read only:
// it takes the editing chords (Ctrl+Backspace among them), while the commands answer their keys
// there as from the list, so only the chords and the commands that leave mail alone are pressed
// in it. Quit is not pressed (it ends the test program's event loop).

#include "Body/HTMLMessageModel.h"
#include "Body/MessageBodySection.h"
#include "Body/MessageWebView.h"
#include "Compose/ComposeWindow.h"
#include "MainWindow/BulkSelection.h"
#include "MainWindow/FolderSheet.h"
#include "Shell/WindowHooks.h"
#include "Reader/ReaderView.h"
#include "Settings/SettingsView.h"
#include "Shell/ComposeRequest.h"
#include "Shell/MailCommands.h"
#include "Main/MainWindow.h"
#include "Shell/PromptController.h"
#include "Shell/ReaderPane.h"
#include "Shell/EngineCall.h"
#include "Shell/ScreenController.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "app/support/EngineStoreFixture.h"
#include "app/support/ScopedHook.h"
#include "app/support/ShownMainWindow.h"
#include "support/EngineHarness.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

namespace brisvane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::EngineStoreFixture;
using brisvane::testsupport::ScopedHook;
using brisvane::testsupport::spinUntil;

void settle() {
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
}

struct Chord {
  QString name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  /// A command's shortcut (else an editing chord).
  bool command = false;
  /// The command changes mail or the list (TextInputKeys holds it from text inputs).
  bool changesMail = false;
};

/// Presses the chord as the window system delivers it: the modifiers go down first, the key goes
/// to the focused widget through the shortcut map, and a chord with Ctrl or Alt carries no text
/// (the desktop's keyboard gives a control character, which no text field inserts).
void press(const Chord& chord) {
  QWidget* target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr) << chord.name.toStdString();
  QTest::sendKeyEvent(QTest::Click, target, chord.key, QString(), chord.modifiers);
}

/// The focused widget, for a failure's message.
std::string focusName() {
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) return "nothing";
  std::string name = focus->metaObject()->className() + std::string(" ") + focus->objectName().toStdString();
  if (QWidget* parent = focus->parentWidget()) name += " in " + std::string(parent->metaObject()->className());
  return name;
}

/// The every-chord list of a desktop text field.
std::vector<Chord> editingChords() {
  std::vector<Chord> out;
  const auto add = [&](Qt::KeyboardModifiers mods, Qt::Key key) {
    out.push_back({QKeySequence(QKeyCombination(mods, key)).toString(), key, mods});
  };
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
  for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_A, Qt::Key_Z, Qt::Key_Y, Qt::Key_X, Qt::Key_C,
                      Qt::Key_V, Qt::Key_Insert, Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End})
    add(ctrl, key);
  add(ctrl | shift, Qt::Key_Z);
  for (Qt::Key key : {Qt::Key_Insert, Qt::Key_Delete}) add(shift, key);
  for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Home, Qt::Key_End, Qt::Key_PageUp,
                      Qt::Key_PageDown}) {
    add(Qt::NoModifier, key);
    add(shift, key);
    add(ctrl | shift, key);
  }
  for (Qt::Key key : {Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Up, Qt::Key_Down}) add(ctrl, key);
  return out;
}

/// The state of a text field that a key can change.
struct FieldState {
  QString text;
  int caret = 0;
  int anchor = 0;
  QString clipboard;
  friend bool operator==(const FieldState&, const FieldState&) = default;
};

std::ostream& operator<<(std::ostream& out, const FieldState& s) {
  return out << '"' << s.text.toStdString() << "\" caret " << s.caret << " anchor " << s.anchor << " clipboard \""
             << s.clipboard.toStdString() << '"';
}

const QString oneLine = "alpha beta gamma";
const QString lines = "alpha beta gamma\ndelta epsilon\nzeta eta theta";
constexpr int caretAt = 10; // after "beta"

/// Puts a field of any kind into the starting state, and reads it back.
void reset(QWidget* field) {
  QGuiApplication::clipboard()->setText("pasted");
  if (auto* line = qobject_cast<QLineEdit*>(field)) {
    line->setText(oneLine);
    line->setCursorPosition(caretAt);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
    plain->setPlainText(lines);
    QTextCursor cursor = plain->textCursor();
    cursor.setPosition(caretAt);
    plain->setTextCursor(cursor);
  } else if (auto* rich = qobject_cast<QTextEdit*>(field)) {
    rich->setPlainText(lines);
    QTextCursor cursor = rich->textCursor();
    cursor.setPosition(caretAt);
    rich->setTextCursor(cursor);
  }
}

FieldState read(QWidget* field) {
  FieldState s;
  s.clipboard = QGuiApplication::clipboard()->text();
  if (auto* line = qobject_cast<QLineEdit*>(field)) {
    s.text = line->text();
    s.caret = line->cursorPosition();
    s.anchor = line->hasSelectedText() ? line->selectionStart() : s.caret;
    if (line->hasSelectedText() && line->selectionStart() == s.caret) s.anchor = line->selectionEnd();
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
    s.text = plain->toPlainText();
    s.caret = plain->textCursor().position();
    s.anchor = plain->textCursor().anchor();
  } else if (auto* rich = qobject_cast<QTextEdit*>(field)) {
    s.text = rich->toPlainText();
    s.caret = rich->textCursor().position();
    s.anchor = rich->textCursor().anchor();
  }
  return s;
}

/// What the field itself does with the key: the press and release handed straight to it, past the
/// window's shortcuts.
FieldState handledByField(QWidget* field, const Chord& chord) {
  reset(field);
  QKeyEvent down(QEvent::KeyPress, chord.key, chord.modifiers);
  QKeyEvent up(QEvent::KeyRelease, chord.key, chord.modifiers);
  // As from the window system (sendEvent would make them the application's own, which it offers
  // to the shortcuts first).
  QSpontaneKeyEvent::setSpontaneous(&down);
  QSpontaneKeyEvent::setSpontaneous(&up);
  QApplication::instance()->notify(field, &down);
  QApplication::instance()->notify(field, &up);
  return read(field);
}

bool editable(QWidget* field) {
  return qobject_cast<QLineEdit*>(field) || qobject_cast<QPlainTextEdit*>(field) || qobject_cast<QTextEdit*>(field);
}

class TextInputKeysPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    servers_ = new EngineServers(1);
  }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static EngineServers* servers_;
};

EngineServers* TextInputKeysPeerTest::servers_ = nullptr;

std::string htmlMessage(const std::string& subject, const std::string& id, int day) {
  return "From: Ann Example <ann@example.test>\r\nTo: u1@example.test\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
         ">\r\nDate: " + std::to_string(day) +
         " Mar 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<html><body><p>Hello there, the plan for " +
         subject + " is ready.</p><p>Second paragraph.</p></body></html>\r\n";
}

TEST_F(TextInputKeysPeerTest, NoKeyPressedInATextInputMovesMailAndEveryFieldEditsAsAFieldDoes) {
  for (int i = 1; i <= 4; ++i)
    servers_->deliver("u1", htmlMessage("Plan " + std::to_string(i), "plan-" + std::to_string(i) + "@example.test", i));
  // Read already, so that opening a message changes no flag on the server.
  servers_->dovecot().doveadm({"flags", "add", "-u", "u1", "\\Seen", "mailbox", "INBOX", "all"});
  const auto serverState = [] {
    std::string out = servers_->dovecot().doveadm({"-f", "flow", "fetch", "-u", "u1", "mailbox uid flags", "all"});
    std::vector<std::string> rows;
    std::istringstream in(out);
    // A composer keeps what was typed into it as a draft: the Drafts folder is the composer's.
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line.find("mailbox=Drafts ") == std::string::npos) rows.push_back(line);
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  EngineHarness harness(*servers_);
  harness.engine->start();
  (void)harness.engine->addAccount(servers_->request("u1"));
  EngineStoreFixture fixture(bridgeOver(harness));
  BulkSelection::installHooks(fixture.environment.hooks);
  int printed = 0;
  fixture.environment.hooks.print = [&](const Email&) { ++printed; };
  fixture.environment.hooks.exportPDF = [&](const Email&) { ++printed; };
  int composed = 0;
  ScopedHook<std::function<void(const ComposeRequest&)>> composer(WindowOpeners::compose(),
                                                                  [&](const ComposeRequest&) { ++composed; });
  ScopedHook<std::function<QWidget*(AppStore&, QWidget*)>> reader(
      ReaderPane::factory(), [](AppStore& s, QWidget* parent) -> QWidget* { return new ReaderView(s, parent); });
  auto store = fixture.make();
  auto window = brisvane::testsupport::shownMainWindow(*store, *fixture.settings);
  int settingsOpened = 0;
  WindowHooks::shared().openSettings = [&] { ++settingsOpened; };
  ASSERT_TRUE(fixture.settleUntil(*store, [&] { return store->visible().size() == 4; }));

  // The commands that change mail or the list (what they move, flag or select).
  const std::set<QString> changingMail{"Archive", "Move to Inbox", "Delete", "Star", "Toggle Read", "Next Message",
                                       "Previous Message", "Undo Last Action", "Mark All as Read"};
  // Every command with a shortcut, as the menu bar holds it.
  std::vector<Chord> commands;
  for (QAction* action : window->menuBar()->findChildren<QAction*>()) {
    if (action->shortcut().isEmpty() || action->objectName().isEmpty() || action->text() == "Quit") continue;
    const QKeyCombination combination = action->shortcut()[0];
    commands.push_back({action->text() + " " + action->shortcut().toString(), combination.key(),
                        combination.keyboardModifiers(), true, changingMail.count(action->text()) > 0});
  }
  ASSERT_GE(commands.size(), 18u);
  ASSERT_TRUE(std::any_of(commands.begin(), commands.end(), [](const Chord& c) {
    return c.key == Qt::Key_Backspace && c.modifiers == Qt::ControlModifier && c.changesMail;
  })) << "Delete owns Ctrl+Backspace and changes mail";
  std::vector<Chord> chords = editingChords();
  chords.insert(chords.end(), commands.begin(), commands.end());

  const auto openFirst = [&] {
    store->screens().closeScreens();
    if (store->visible().empty()) return false;
    const Email first = store->visible().front();
    store->open(first);
    return spinUntil([&]() -> bool {
      auto* section = window->findChild<MessageBodySection*>();
      return section != nullptr && section->webView() != nullptr && section->model().revealed();
    });
  };
  ASSERT_TRUE(openFirst());
  const auto server = serverState();
  ASSERT_EQ(server.size(), 4u) << servers_->dovecot().log();

  const auto listState = [&] {
    std::ostringstream out;
    for (const Email& e : store->state().emails) out << e.id << ":" << e.folder << (e.unread ? "u" : "") << (e.starred ? "s" : "") << " ";
    out << "sel=" << store->state().selId.value_or(-1) << " picked=" << store->state().picked.size()
        << " toast=" << store->toast();
    return out.str();
  };

  std::unique_ptr<ComposeWindow> composeWindow;
  std::unique_ptr<SettingsView> settingsWindow;
  std::unique_ptr<FolderSheet> sheet;
  // Puts the focus in the field as a click would, once the window has settled (what opening a
  // message loads has arrived), and keeps it there over a turn of the event loop.
  const auto focusIn = [&](QWidget* field) -> QWidget* {
    if (field == nullptr) return nullptr;
    if (!fixture.settleUntil(*store, [&] { return enginePool().activeThreadCount() == 0; })) return nullptr;
    const bool held = spinUntil([&] {
      QApplication::setActiveWindow(field->window());
      field->setFocus();
      settle();
      return field->hasFocus();
    });
    return held ? field : nullptr;
  };
  const auto inMain = focusIn;
  struct Input {
    const char* name;
    std::function<QWidget*()> focus;  // brings the input up and returns the widget that takes the keys
    bool webView = false;
    std::function<void()> leave = [] {};  // what the user does to leave it
  };
  const Input inputs[] = {
      {"search field", [&] { return inMain(window->findChild<QLineEdit*>("list.search")); }, false,
       [&] { window->findChild<QLineEdit*>("list.search")->clear(); }},
      {"prompt field",
       [&]() -> QWidget* {
         QTest::mouseClick(window->findChild<QAbstractButton*>("sidebar.draftWithAI"), Qt::LeftButton);
         settle();
         return inMain(window->findChild<QWidget*>("reader.prompt.field"));
       },
       false, [&] { store->prompt().closePrompt(); }},
      {"quick reply",
       [&]() -> QWidget* {
         if (!openFirst()) return nullptr;
         return inMain(window->findChild<QWidget*>("reader.quickReply.field"));
       }},
      {"message body",
       [&]() -> QWidget* {
         if (!openFirst()) return nullptr;
         // The engine's render widget takes the focus inside the view once the page is up.
         auto* section = window->findChild<MessageBodySection*>();
         QWidget* surface = section != nullptr ? section->webView() : nullptr;
         if (surface == nullptr) return nullptr;
         while (surface->focusProxy() != nullptr) surface = surface->focusProxy();
         return focusIn(surface);
       },
       true},
      {"contacts search",
       [&]() -> QWidget* {
         store->screens().showContacts();
         settle();
         return inMain(window->findChild<QLineEdit*>("contacts.search"));
       },
       false, [&] { window->findChild<QLineEdit*>("contacts.search")->clear(); }},
      {"folder sheet",
       [&]() -> QWidget* {
         store->screens().closeScreens();
         sheet = std::make_unique<FolderSheet>(*store, FolderSheet::Task{}, window.get());
         sheet->show();
         return focusIn(sheet->findChild<QLineEdit*>());
       }},
      {"composer recipients",
       [&]() -> QWidget* {
         sheet.reset();
         composeWindow = std::make_unique<ComposeWindow>(ComposeRequest{}, *store);
         composeWindow->show();
         return focusIn(composeWindow->findChild<QLineEdit*>("compose.to"));
       }},
      {"composer subject",
       [&]() -> QWidget* {
         return focusIn(composeWindow->findChild<QLineEdit*>("compose.subject"));
       }},
      {"composer body",
       [&]() -> QWidget* {
         return focusIn(composeWindow->findChild<QWidget*>("compose.body"));
       }},
      {"settings field",
       [&]() -> QWidget* {
         composeWindow.reset();
         settingsWindow = std::make_unique<SettingsView>(*store, *fixture.settings, nullptr, nullptr);
         settingsWindow->show();
         QApplication::setActiveWindow(settingsWindow.get());
         QTest::mouseClick(settingsWindow->findChild<QAbstractButton*>("settings.tab.ai"), Qt::LeftButton);
         settle();
         for (auto* edit : settingsWindow->findChildren<QLineEdit*>()) {
           if (edit->isVisibleTo(settingsWindow.get())) return focusIn(edit);
         }
         return nullptr;
       }},
  };

  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    QWidget* field = input.focus();
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->hasFocus() || field->isAncestorOf(QApplication::focusWidget()))
        << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing")
        << " in " << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "no window");
    QPointer<QWidget> guard(field);
    // The focus is put back before each key (a command may have moved it: Search Mail, Reply), and
    // must stay there over a turn of the event loop.
    const auto refocus = [&] {
      return spinUntil([&] {
        QApplication::setActiveWindow(field->window());
        field->setFocus();
        settle();
        return field->hasFocus();
      });
    };
    for (const Chord& chord : chords) {
      SCOPED_TRACE(chord.name.toStdString());
      // The body takes the chords; the commands that change mail answer there as in the list.
      if (input.webView && chord.command && chord.changesMail) continue;
      ASSERT_TRUE(guard) << "the input is still there";
      std::optional<FieldState> expected;
      if (editable(field)) expected = handledByField(field, chord);
      reset(field);
      ASSERT_TRUE(refocus());
      const std::string before = listState();
      const std::string focusBefore = focusName();
      ASSERT_NO_FATAL_FAILURE(press(chord));
      settle();
      ASSERT_TRUE(guard) << "the input is still there";
      EXPECT_EQ(listState(), before) << "the list and its mail as they were (the focus was on " << focusBefore
                                     << ", is on " << focusName() << ")";
      if (expected) {
        EXPECT_EQ(read(field), *expected) << "the field edits as a text field does";
      }
    }
    if (input.webView) {
      // The chords reach the page: Ctrl+A selects its text (the page hears the key in its own
      // process, so the selection is asked for until it shows).
      ASSERT_TRUE(refocus());
      ASSERT_NO_FATAL_FAILURE(press({"Ctrl+A", Qt::Key_A, Qt::ControlModifier}));
      auto* section = window->findChild<MessageBodySection*>();
      ASSERT_TRUE(section != nullptr && section->webView() != nullptr) << "the message is still open";
      QPointer<MessageWebView> view = section->webView();
      QString selected;
      EXPECT_TRUE(spinUntil([&] {
        if (!view) return true;
        auto answer = std::make_shared<std::optional<QString>>();
        view->runScript("window.getSelection().toString()", [answer](const QVariant& value) { *answer = value.toString(); });
        if (!spinUntil([&] { return answer->has_value() || !view; }) || !answer->has_value()) return true;
        selected = **answer;
        return selected.contains("Second paragraph");
      }) && view) << selected.toStdString();
      EXPECT_TRUE(selected.contains("Second paragraph")) << selected.toStdString();
    }
    input.leave();
    // Whatever the engine had to do has reached the server by now.
    ASSERT_TRUE(fixture.settleUntil(*store, [&] { return enginePool().activeThreadCount() == 0; }));
    EXPECT_EQ(serverState(), server) << "nothing moved or changed on the server";
  }
  settingsWindow.reset();
  EXPECT_GT(composed, 0) << "New Mail and Reply still answered their keys from an input";
  EXPECT_GT(settingsOpened, 0);
  EXPECT_GT(printed, 0);
  window.reset();
  store.reset();
  harness.engine->stop();
}

} // namespace
} // namespace brisvane
