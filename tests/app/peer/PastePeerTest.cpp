// Every text input of the app takes whatever the desktop's clipboard holds, on a real X display:
// Xvfb on a display of its own, the app on the xcb platform in a child run of this program
// (PastePeerChild, which runs only that way), and the clipboard owned by a third program — this
// program once more (PasteOwner) — that offers one kind of content and then exits, or stays. In
// every input the app shows (the list's and the contacts' search, the prompt, the quick reply, the
// folder sheet, the composer's recipients, subject and body, every field of every settings pane
// and of the account sheet), Ctrl+V, Shift+Insert and a middle click paste; the app lives on, a
// clipboard without text changes no field, and plain text goes in as typed text.

#include "AI/PromptView.h"
#include "Compose/ComposeWindow.h"
#include "MainWindow/FolderSheet.h"
#include "Reader/ReaderView.h"
#include "Settings/AccountDetailSheet.h"
#include "Settings/SettingsView.h"
#include "Shell/AccountEdits.h"
#include "Shell/AppStore.h"
#include "Shell/ComposeRequest.h"
#include "Shell/PromptController.h"
#include "Shell/ReaderPane.h"
#include "Shell/ScreenController.h"
#include "Shell/SettingsStore.h"
#include "app/support/AppTestSupport.h"
#include "app/support/OwnProcessTest.h"
#include "app/support/ScopedHook.h"
#include "app/support/ShownMainWindow.h"
#include "app/support/XSession.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace brisvane::paste_peer_test {
namespace {
using brisvane::testsupport::expectPassesInOwnProcess;
using brisvane::testsupport::ScopedHook;
using brisvane::testsupport::SessionProgram;
using brisvane::testsupport::startXvfb;
using brisvane::testsupport::spinUntil;

TEST(PastePeer, EveryTextInputTakesAnyClipboardOnAnXDisplay) {
  SessionProgram server;
  QString display;
  startXvfb(server, "1600x1000x24", display);
  if (HasFatalFailure()) return;
  QTemporaryDir runtime;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", display);
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert("XDG_RUNTIME_DIR", runtime.path());
  expectPassesInOwnProcess("PastePeerChild.DISABLED_OnTheDisplay", environment);
}

// ---- the clipboard's owner, a program of its own -------------------------------------------------

/// What an owner offers: PASTE_OFFER names it.
QMimeData* offered(const QByteArray& kind) {
  auto* data = new QMimeData();
  if (kind == "text") data->setText("from the terminal");
  else if (kind == "foreign") data->setData("application/x-brisvane-test", "bytes");
  else if (kind == "html") data->setHtml("<b>only rich</b>");
  // "empty": a clipboard with nothing in it at all.
  return data;
}

TEST(PasteOwner, DISABLED_OwnsTheClipboard) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const QByteArray kind = qgetenv("PASTE_OFFER");
  QGuiApplication::clipboard()->setMimeData(offered(kind), QClipboard::Clipboard);
  QGuiApplication::clipboard()->setMimeData(offered(kind), QClipboard::Selection);
  ASSERT_TRUE(spinUntil([] {
    return QGuiApplication::clipboard()->ownsClipboard() && QGuiApplication::clipboard()->ownsSelection();
  }));
  std::printf("owned\n");
  std::fflush(stdout);
  // An owner that goes ends at once, as a terminal closed after a copy; one that stays answers
  // the app until it is stopped.
  if (qgetenv("PASTE_STAYS") != "1") std::_Exit(0);
  spinUntil([] { return false; });
}

// ---- the app, on the display ------------------------------------------------------------------

/// A text input that takes typed text (read-only views are left out: nothing pastes there).
bool editableInput(QWidget* widget) {
  if (auto* line = qobject_cast<QLineEdit*>(widget)) return !line->isReadOnly();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) return !plain->isReadOnly();
  if (auto* rich = qobject_cast<QTextEdit*>(widget)) return !rich->isReadOnly();
  return false;
}

QString textOf(QWidget* widget) {
  if (auto* line = qobject_cast<QLineEdit*>(widget)) return line->text();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) return plain->toPlainText();
  if (auto* rich = qobject_cast<QTextEdit*>(widget)) return rich->toPlainText();
  return {};
}

bool plainInput(QWidget* widget) { return qobject_cast<QPlainTextEdit*>(widget) != nullptr; }

/// The inputs a screen shows now, each under a name for the failure's message.
std::vector<QWidget*> inputsOf(QWidget& root) {
  std::vector<QWidget*> out;
  for (QWidget* widget : root.findChildren<QWidget*>())
    if (editableInput(widget) && widget->isVisibleTo(&root) && widget->isEnabled()) out.push_back(widget);
  return out;
}

std::string nameOf(QWidget* widget) {
  return widget->metaObject()->className() + std::string(" ") + widget->objectName().toStdString() + " \"" +
         widget->accessibleName().toStdString() + "\"";
}

void settle() {
  for (int i = 0; i < 6; ++i) QApplication::processEvents();
}

/// Focuses the input as a click would and keeps it there over a turn of the event loop.
bool focusIn(QWidget* input) {
  return spinUntil([&] {
    input->window()->raise();
    QApplication::setActiveWindow(input->window());
    input->setFocus(Qt::MouseFocusReason);
    settle();
    return input->hasFocus();
  });
}

/// The widget under the input's viewport that takes a middle click (a text edit's viewport).
QWidget* clickTarget(QWidget* input) {
  if (auto* area = qobject_cast<QAbstractScrollArea*>(input)) return area->viewport();
  return input;
}

TEST(PastePeerChild, DISABLED_OnTheDisplay) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs as the paste test's child on its X display";
  testsupport::StoreFixture fixture;
  // The AI pane shows every field it has: the custom provider's headers and instructions too.
  fixture.settings->setAiEnabled(true);
  fixture.settings->setAiProvider("custom");
  ScopedHook<std::function<QWidget*(AppStore&, QWidget*)>> reader(
      ReaderPane::factory(), [](AppStore& s, QWidget* parent) -> QWidget* { return new ReaderView(s, parent); });
  auto store = fixture.make();
  auto window = testsupport::shownMainWindow(*store, *fixture.settings);
  ASSERT_FALSE(store->visible().empty());

  std::unique_ptr<FolderSheet> sheet;
  std::unique_ptr<ComposeWindow> composer;
  std::unique_ptr<SettingsView> settings;
  std::unique_ptr<AccountDetailSheet> account;
  struct Scene {
    const char* name;
    std::function<QWidget*()> show; // brings the screen up; the window whose inputs are tried
  };
  const Scene scenes[] = {
      {"mail", [&]() -> QWidget* {
         store->screens().closeScreens();
         store->open(store->visible().front());
         settle();
         return window.get();
       }},
      {"prompt", [&]() -> QWidget* {
         QTest::mouseClick(window->findChild<QAbstractButton*>("sidebar.draftWithAI"), Qt::LeftButton);
         settle();
         return window.get();
       }},
      {"contacts", [&]() -> QWidget* {
         store->prompt().closePrompt();
         store->screens().showContacts();
         settle();
         return window.get();
       }},
      {"folder sheet", [&]() -> QWidget* {
         store->screens().closeScreens();
         sheet = std::make_unique<FolderSheet>(*store, FolderSheet::Task{}, window.get());
         sheet->show();
         return sheet.get();
       }},
      {"composer", [&]() -> QWidget* {
         sheet.reset();
         composer = std::make_unique<ComposeWindow>(ComposeRequest{}, *store);
         composer->show();
         return composer.get();
       }},
      {"settings, composing", [&]() -> QWidget* {
         composer.reset();
         settings = std::make_unique<SettingsView>(*store, *fixture.settings, nullptr, nullptr);
         settings->resize(900, 1000);
         settings->show();
         QTest::mouseClick(settings->findChild<QAbstractButton*>("settings.tab.composing"), Qt::LeftButton);
         settle();
         if (auto* source = settings->findChild<QAbstractButton*>("settings.signature.action.htmlSource"))
           QTest::mouseClick(source, Qt::LeftButton);
         settle();
         return settings.get();
       }},
      {"settings, AI", [&]() -> QWidget* {
         QTest::mouseClick(settings->findChild<QAbstractButton*>("settings.tab.ai"), Qt::LeftButton);
         settle();
         return settings.get();
       }},
      {"account sheet", [&]() -> QWidget* {
         settings.reset();
         AccountDetailSheet::Inputs in;
         in.account = store->state().accounts.front();
         in.edits = AccountEditStore::defaults(in.account);
         account = std::make_unique<AccountDetailSheet>(std::move(in));
         account->show();
         return account.get();
       }},
  };

  struct Offer {
    const char* kind;
    bool stays;
    /// What a paste inserts in a plain input and in the rich composer body (nothing: unchanged).
    const char* plainGets;
    const char* richGets;
  };
  const Offer offers[] = {
      {"text", false, nullptr, nullptr}, // the owner exited: nothing is left to paste
      {"empty", true, nullptr, nullptr},
      {"foreign", true, nullptr, nullptr},
      {"html", true, nullptr, "only rich"},
      {"text", true, "from the terminal", "from the terminal"},
  };
  std::set<std::string> tried;
  for (const Offer& offer : offers) {
    SCOPED_TRACE(std::string(offer.kind) + (offer.stays ? ", its owner running" : ", its owner gone"));
    SessionProgram owner;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PASTE_OFFER", offer.kind);
    environment.insert("PASTE_STAYS", offer.stays ? "1" : "0");
    owner.process.setProcessEnvironment(environment);
    owner.process.start(QCoreApplication::applicationFilePath(),
                        {"--gtest_filter=PasteOwner.DISABLED_OwnsTheClipboard", "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(owner.process.waitForStarted());
    ASSERT_TRUE(spinUntil([&] {
      return owner.process.readAllStandardOutput().contains("owned") || owner.process.state() == QProcess::NotRunning;
    }));
    // An owner that goes may have ended already (waitForFinished then answers false).
    if (!offer.stays) {
      ASSERT_TRUE(spinUntil([&] { return owner.process.state() == QProcess::NotRunning; }));
    }
    ASSERT_EQ(owner.process.state() == QProcess::Running, offer.stays) << owner.process.readAllStandardError().toStdString();
    // The app has heard that the clipboard changed hands.
    settle();
    QTest::qWait(100);

    for (const Scene& scene : scenes) {
      SCOPED_TRACE(scene.name);
      QWidget* root = scene.show();
      ASSERT_NE(root, nullptr);
      const std::vector<QWidget*> inputs = inputsOf(*root);
      for (QWidget* input : inputs) {
        SCOPED_TRACE(nameOf(input));
        QPointer<QWidget> guard(input);
        ASSERT_TRUE(focusIn(input)) << "the focus is on "
                                    << (QApplication::focusWidget() ? nameOf(QApplication::focusWidget()) : "nothing");
        const QString before = textOf(input);
        const struct {
          const char* name;
          std::function<void()> paste;
        } pastes[] = {
            {"Ctrl+V", [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier); }},
            {"Shift+Insert", [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Insert, Qt::ShiftModifier); }},
            {"middle click", [&] { QTest::mouseClick(clickTarget(input), Qt::MiddleButton); }},
        };
        for (const auto& paste : pastes) {
          SCOPED_TRACE(paste.name);
          paste.paste();
          settle();
          ASSERT_FALSE(guard.isNull());
          const char* gets = qobject_cast<QTextEdit*>(input) ? offer.richGets
                             : plainInput(input)                ? offer.plainGets
                                                                : nullptr;
          if (gets == nullptr && (offer.plainGets == nullptr || !qobject_cast<QLineEdit*>(input))) {
            EXPECT_EQ(textOf(input).toStdString(), before.toStdString());
          } else if (gets != nullptr) {
            EXPECT_TRUE(textOf(input).contains(gets)) << textOf(input).toStdString();
          }
        }
        tried.insert(input->objectName().isEmpty() ? input->accessibleName().toStdString() : input->objectName().toStdString());
      }
    }
    owner.stop();
    settle();
  }
  account.reset();
  // Every kind of input the app shows was among those tried.
  for (const char* name : {"list.search", "reader.prompt.field", "reader.quickReply.field", "contacts.search", "compose.to",
                           "compose.subject", "compose.body", "settings.field.signatureSource",
                           "settings.field.account.nameShownOnMessages"}) {
    EXPECT_TRUE(tried.count(name)) << name << " was not tried";
  }
  EXPECT_GE(tried.size(), 15u);
}

} // namespace
} // namespace brisvane::paste_peer_test
