// Typing while the mail changes underneath, in the main window as the app shows it over a real
// engine and Dovecot: for each text input of the mail window (the quick reply, the search field,
// the prompt field, the new-folder sheet) the user clicks into it and types, as key events sent
// to whatever has the focus, while messages arrive, another IMAP client flags, unflags and moves
// the open message, and the app syncs. The focus and the caret must stay in the input, the text
// typed must be whole, and nothing on the server may change but what the other client did (a
// letter that reached the list would archive or trash the open message there). And the keys that
// follow a move of the focus: Tab and Shift+Tab out of the quick reply and back, and a click on
// its card beside the field, leave the letters typed next in the reply; so does a live switch of
// appearance, which makes the open conversation's page again (from the desktop, or from Settings).

#include "Kit/FormControls.h"
#include "Kit/Theme.h"
#include "MainWindow/MessageListView.h"
#include "Reader/ReaderView.h"
#include "Shell/AppStore.h"
#include "Main/MainWindow.h"
#include "Shell/ReaderPane.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "app/support/EngineStoreFixture.h"
#include "app/support/ScopedHook.h"
#include "app/support/ShownMainWindow.h"
#include "support/EngineHarness.h"
#include "support/PythonRunner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace brisvane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::EngineStoreFixture;
using brisvane::testsupport::ScopedHook;
using brisvane::testsupport::shownChild;
using brisvane::testsupport::spinUntil;

/// Another mail client of the same user: a real IMAP session over TLS (Python's imaplib, trusting
/// the test authority only) that finds the message by its subject in INBOX and flags it
/// ("flag"), marks it unread ("unseen") or moves it to `target` ("move").
const char* otherClient = R"PY(
import imaplib, ssl, sys
port, authority, user, password, action, subject, target = sys.argv[1:8]
context = ssl.create_default_context(cadata=authority)
session = imaplib.IMAP4_SSL('127.0.0.1', int(port), ssl_context=context)
session.login(user, password)
session.select('INBOX')
typ, found = session.uid('SEARCH', None, 'HEADER', 'Subject', '"' + subject + '"')
uids = found[0].split()
if typ != 'OK' or len(uids) != 1:
    print('the message is not in INBOX:', found)
    sys.exit(3)
if action == 'flag':
    typ, _ = session.uid('STORE', uids[0], '+FLAGS', '(\\Flagged)')
elif action == 'unseen':
    typ, _ = session.uid('STORE', uids[0], '-FLAGS', '(\\Seen)')
elif action == 'move':
    typ, _ = session.uid('MOVE', uids[0], target)
if typ != 'OK':
    sys.exit(4)
session.logout()
print('done')
)PY";


QString typedText(QWidget* field) {
  if (auto* line = qobject_cast<QLineEdit*>(field)) return line->text();
  if (auto* text = qobject_cast<QPlainTextEdit*>(field)) return text->toPlainText();
  return QString();
}

/// The caret's place, and the length of the text it is in.
std::pair<int, int> caret(QWidget* field) {
  if (auto* line = qobject_cast<QLineEdit*>(field)) return {line->cursorPosition(), static_cast<int>(line->text().size())};
  if (auto* text = qobject_cast<QPlainTextEdit*>(field))
    return {text->textCursor().position(), static_cast<int>(text->toPlainText().size())};
  return {-1, -1};
}

/// What has the keyboard focus, for a failure's message.
std::string focused() {
  QWidget* focus = QApplication::focusWidget();
  return focus ? focus->metaObject()->className() + std::string(" ") + focus->objectName().toStdString() : "nothing";
}

/// A key, and a text, typed into whatever has the focus.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(QApplication::focusWidget(), key, modifiers);
  QApplication::processEvents();
}
void type(const QString& text) {
  QTest::keyClicks(QApplication::focusWidget(), text);
  QApplication::processEvents();
}

/// The row the app holds for the subject, if any.
std::optional<Email> heldBy(const AppStore& store, const std::string& subject) {
  for (const auto& e : store.state().emails)
    if (e.subject == subject) return e;
  return std::nullopt;
}

class TypingThroughChangesPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(6); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }

  /// The user's folders, and three messages in the inbox: "Open me", "Second" and "Third".
  static void fillMailbox(const std::string& user) {
    for (const char* folder : {"Archive", "Trash", "Projects"})
      servers_->dovecot().doveadm({"mailbox", "create", "-u", user, folder});
    servers_->deliver(user, plainMessage("Open me", "open-" + user + "@example.test", "", "Shall we meet on Friday?"));
    servers_->deliver(user, plainMessage("Second", "second-" + user + "@example.test"));
    servers_->deliver(user, plainMessage("Third", "third-" + user + "@example.test"));
  }

  /// What the user's mailbox holds on the server: "mailbox | subject | flags" per message, sorted.
  static std::vector<std::string> serverMail(const std::string& user) {
    std::vector<std::string> out;
    for (const char* mailbox : {"INBOX", "Archive", "Trash", "Projects"}) {
      const std::string listed = servers_->dovecot().doveadm(
          {"-f", "tab", "fetch", "-u", user, "hdr.subject flags", "mailbox", mailbox, "all"});
      std::istringstream lines(listed);
      std::string line;
      bool header = true;
      while (std::getline(lines, line)) {
        if (header) {
          header = false;
          continue;
        }
        if (line.empty()) continue;
        const auto tab = line.find('\t');
        std::string flags = tab == std::string::npos ? "" : line.substr(tab + 1);
        // \Recent belongs to the session that saw the message first, not to the message.
        for (const std::string recent : {"\\Recent ", " \\Recent", "\\Recent"})
          if (auto at = flags.find(recent); at != std::string::npos) flags.erase(at, recent.size());
        out.push_back(std::string(mailbox) + " | " + line.substr(0, tab) + " | " + flags);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static void asOtherClient(const std::string& user, const std::string& action, const std::string& subject,
                            const std::string& target = "-") {
    runPython(otherClient, {std::to_string(servers_->dovecot().implicitTLSPort()), servers_->authorityPEM(), user,
                            user + "-pw", action, subject, target});
  }

  /// Clicks "Open me" in the list once the inbox is listed, and waits until it is open and read
  /// with its quick reply shown and the app done syncing; its id (0 when it did not open).
  static int64_t openFirstMessage(EngineStoreFixture& fixture, AppStore& store, MainWindow& window) {
    const auto held = [&](const std::string& subject) { return heldBy(store, subject); };
    if (!fixture.settleUntil(store, [&] { return held("Open me") && held("Second") && held("Third"); })) return 0;
    auto* rows = shownChild<MessageRowsView>(window, "list.rows");
    if (rows == nullptr) return 0;
    const int64_t open = held("Open me")->id;
    const QModelIndex row = rows->indexOfIdentifier(QString("list.row.%1").arg(open));
    if (!row.isValid()) return 0;
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(row).center());
    const bool opened = fixture.settleUntil(store, [&] {
      auto selected = store.selected();
      return selected && !selected->thread.empty() && !selected->unread &&
             shownChild<QPlainTextEdit>(window, "reader.quickReply.field") != nullptr &&
             store.driver().lists().idle() && store.state().syncingKeys.empty();
    });
    return opened ? open : 0;
  }

  /// The main window as the app shows it over a real engine for `user`, whose mailbox is filled
  /// first (fillMailbox), with the app's own reader in its pane. It goes before the app, and the
  /// app before the engine.
  struct WindowOverEngine {
    explicit WindowOverEngine(const std::string& user)
        : user(user), harness(*servers_), account(startedFor(harness, user)), fixture(bridgeOver(harness)),
          store(fixture.make()), window(testsupport::shownMainWindow(*store, *fixture.settings)) {}
    ~WindowOverEngine() {
      window.reset();
      store.reset();
      harness.engine->stop();
    }
    WindowOverEngine(const WindowOverEngine&) = delete;
    WindowOverEngine& operator=(const WindowOverEngine&) = delete;

    static AccountID startedFor(EngineHarness& harness, const std::string& user) {
      fillMailbox(user);
      harness.engine->start();
      return harness.engine->addAccount(servers_->request(user)).config.id;
    }

    std::string user;
    ScopedHook<std::function<QWidget*(AppStore&, QWidget*)>> readerPane{
        ReaderPane::factory(), [](AppStore& s, QWidget* parent) -> QWidget* { return new ReaderView(s, parent); }};
    EngineHarness harness;
    AccountID account;
    EngineStoreFixture fixture;
    std::unique_ptr<AppStore> store;
    std::unique_ptr<MainWindow> window;
  };

  /// That the app moved nothing itself (no toast of an archive, a trash or a junk move) and that,
  /// once the engine has carried out what it was asked (its outbox empty), the server holds
  /// `expected` (see serverMail).
  static void expectOnServer(WindowOverEngine& app, const std::vector<std::string>& expected, const char* why) {
    for (const char* moved : {"Archived", "Moved to Trash", "Moved to Junk"}) EXPECT_NE(app.store->toast(), moved);
    ASSERT_TRUE(spinUntil([&] { return app.harness.store->items(app.account).empty(); }));
    EXPECT_EQ(serverMail(app.user), expected) << why;
  }

  /// The window over `user`'s engine with "Open me" open as the user opens it (openFirstMessage)
  /// and its quick reply shown; the test asserts that both are there.
  struct OpenReply : WindowOverEngine {
    explicit OpenReply(const std::string& user)
        : WindowOverEngine(user), open(openFirstMessage(fixture, *store, *window)),
          field(shownChild<QPlainTextEdit>(*window, "reader.quickReply.field")), before(serverMail(user)) {}
    /// The open conversation's id; 0 when it did not open.
    int64_t open;
    QPointer<QPlainTextEdit> field;
    /// What the server held once the message was open.
    std::vector<std::string> before;
  };

  static EngineServers* servers_;
};

EngineServers* TypingThroughChangesPeerTest::servers_ = nullptr;

TEST_F(TypingThroughChangesPeerTest, TheFocusAndTheTypedTextStayInEachInputWhileMailChanges) {
  struct Input {
    const char* name;
    /// Puts the focus in the input as the user does (clicks) and returns the widget that has it.
    std::function<QWidget*(QWidget& window)> focus;
  };
  const std::vector<Input> inputs = {
      {"quick reply",
       [](QWidget& window) -> QWidget* {
         auto* field = shownChild<QPlainTextEdit>(window, "reader.quickReply.field");
         if (field == nullptr) return nullptr;
         QTest::mouseClick(field->viewport(), Qt::LeftButton, {}, QPoint(12, 12));
         return field;
       }},
      {"search field",
       [](QWidget& window) -> QWidget* {
         auto* line = shownChild<QLineEdit>(window, "list.search");
         if (line == nullptr) return nullptr;
         QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(12, line->height() / 2));
         return line;
       }},
      {"prompt field",
       [](QWidget& window) -> QWidget* {
         QAbstractButton* draft = nullptr;
         if (!spinUntil([&] { return (draft = shownChild<QAbstractButton>(window, "sidebar.draftWithAI")) != nullptr; })) {
           ADD_FAILURE() << "no Draft with AI row";
           return nullptr;
         }
         QTest::mouseClick(draft, Qt::LeftButton);
         QPlainTextEdit* field = nullptr;
         if (!spinUntil([&] { return (field = shownChild<QPlainTextEdit>(window, "reader.prompt.field")) != nullptr; })) {
           ADD_FAILURE() << "the prompt pane did not open";
           return nullptr;
         }
         QTest::mouseClick(field->viewport(), Qt::LeftButton, {}, QPoint(12, 12));
         return field;
       }},
      {"new-folder sheet",
       [](QWidget& window) -> QWidget* {
         QAbstractButton* add = nullptr;
         if (!spinUntil([&] { return (add = shownChild<QAbstractButton>(window, "sidebar.folders.add")) != nullptr; })) {
           ADD_FAILURE() << "no New folder button";
           return nullptr;
         }
         QTest::mouseClick(add, Qt::LeftButton);
         QDialog* sheet = nullptr;
         if (!spinUntil([&] {
               sheet = window.findChild<QDialog*>("folder.sheet");
               return sheet != nullptr && sheet->isVisible();
             })) {
           ADD_FAILURE() << "no folder sheet (the button is " << (add->isEnabled() ? "enabled" : "disabled") << ")";
           return nullptr;
         }
         QApplication::setActiveWindow(sheet);
         auto* name = sheet->findChild<QLineEdit*>("folder.sheet.name");
         if (name != nullptr) QTest::mouseClick(name, Qt::LeftButton, {}, QPoint(12, name->height() / 2));
         return name;
       }},
  };
  int userNumber = 0;
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    const std::string user = "u" + std::to_string(++userNumber);
    WindowOverEngine app(user);
    auto& fixture = app.fixture;
    auto& store = app.store;
    auto& window = app.window;

    auto held = [&](const std::string& subject) { return heldBy(*store, subject); };
    // Waits until the app shows what changed on the server, syncing as the app does whenever the
    // last sync ended without it (a sync that was running already may have passed the change).
    auto untilSeen = [&](const std::function<bool()>& seen) {
      return spinUntil([&] {
        if (seen()) return true;
        auto& lists = store->driver().lists();
        if (lists.turnScheduled()) fixture.clock.advance(0.13);
        else if (lists.idle() && store->state().syncingKeys.empty()) store->refreshNow();
        return false;
      });
    };
    // What the app holds, for a failure's message.
    auto described = [&] {
      std::string out = "selected " + std::to_string(store->state().selId.value_or(0)) +
                        (store->state().selHeld ? " (held)" : "") + "; rows:";
      for (const auto& e : store->state().emails)
        out += " [" + std::to_string(e.id) + " " + e.folder + " " + e.subject + "]";
      return out;
    };
    ASSERT_TRUE(untilSeen([&] { return held("Open me") && held("Second") && held("Third"); }));

    // The message opened as the user opens it: a click on its row. Its detail loads; it is marked
    // read on the server, as the settings say, before the typing starts.
    auto* rows = shownChild<MessageRowsView>(*window, "list.rows");
    ASSERT_NE(rows, nullptr);
    const int64_t open = held("Open me")->id;
    const QModelIndex row = rows->indexOfIdentifier(QString("list.row.%1").arg(open));
    ASSERT_TRUE(row.isValid());
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(row).center());
    ASSERT_EQ(store->state().selId, std::optional<int64_t>(open));
    ASSERT_TRUE(untilSeen([&] {
      auto selected = store->selected();
      return selected && !selected->thread.empty() && shownChild<QWidget>(*window, "reader.quickReply.field") != nullptr;
    }));
    ASSERT_TRUE(spinUntil([&] {
      return servers_->dovecot()
                 .doveadm({"-f", "flow", "fetch", "-u", user, "flags", "mailbox", "INBOX", "header", "Subject", "Open me"})
                 .find("\\Seen") != std::string::npos;
    })) << "the open message is read on the server";
    ASSERT_TRUE(untilSeen([&] {
      auto selected = store->selected();
      return selected && !selected->unread && store->driver().lists().idle() && store->state().syncingKeys.empty();
    })) << "the app is settled";

    QPointer<QWidget> field = input.focus(*window);
    QApplication::processEvents();
    ASSERT_NE(field.data(), nullptr);
    ASSERT_EQ(QApplication::focusWidget(), field.data()) << "the click put the focus in the input";

    // Where the focus went meanwhile, with the step it went in, for a failure's message.
    std::string step = "focused";
    std::vector<std::string> moves;
    // (The watch goes before what it writes to, also when an assertion ends the test early.)
    QObject watch;
    QObject::connect(qApp, &QApplication::focusChanged, &watch, [&](QWidget*, QWidget* now) {
      moves.push_back(step + ": " +
                      (now ? now->metaObject()->className() + std::string(" ") + now->objectName().toStdString()
                           : "nothing"));
    });
    auto focusMoves = [&] {
      std::string out;
      for (const auto& move : moves) out += "\n  " + move;
      return out;
    };
    // Typed as key events to whatever has the focus: a letter that reached the list would act on
    // the open message there ("e" archives, "j" and "k" move the selection).
    QString typed;
    auto type = [&](const QString& text) {
      QTest::keyClicks(QApplication::focusWidget(), text);
      typed += text;
      QApplication::processEvents();
    };
    int arrivals = 0;
    auto deliver = [&] {
      const std::string subject = "Arrival " + std::to_string(++arrivals);
      servers_->deliver(user, plainMessage(subject, "arrival-" + std::to_string(arrivals) + "-" + user + "@example.test"));
      return untilSeen([&] { return held(subject).has_value(); });
    };
    // The open message as the reader has it (after another client moved it, under the row of its
    // copy there).
    auto openMessage = [&]() -> std::optional<Email> {
      auto selected = store->selected();
      if (!selected || selected->subject != "Open me") return std::nullopt;
      return selected;
    };
    type("Thanks, see ");
    step = "a message arrives";
    ASSERT_TRUE(deliver()) << "the first new message reaches the list";
    type("you next week");
    step = "another client flags it";
    asOtherClient(user, "flag", "Open me");
    ASSERT_TRUE(untilSeen([&] { return openMessage() && openMessage()->starred; })) << "the other client's flag; " << described();
    type("; keep the ");
    step = "another client marks it unread";
    asOtherClient(user, "unseen", "Open me");
    ASSERT_TRUE(untilSeen([&] { return openMessage() && openMessage()->unread; })) << "marked unread elsewhere; " << described();
    type("jokes coming");
    step = "another client moves it";
    asOtherClient(user, "move", "Open me", "Projects");
    ASSERT_TRUE(untilSeen([&] { return openMessage() && openMessage()->folder == "Projects"; })) << "moved elsewhere; " << described();
    type("! e j k");
    step = "another message arrives";
    ASSERT_TRUE(deliver()) << "the second new message reaches the list";
    step = "a sync";
    store->refreshNow();
    ASSERT_TRUE(untilSeen([&] { return store->state().syncingKeys.empty() && store->driver().lists().idle(); }));
    type(" done.");

    EXPECT_EQ(QApplication::focusWidget(), field.data())
        << "the focus stayed in the input, not in "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing") << "; "
        << described() << "; the focus went:" << focusMoves();
    ASSERT_TRUE(field) << "the input itself is still there";
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(typedText(field).toStdString(), typed.toStdString()) << "every letter typed is in the input";
    const auto [at, length] = caret(field);
    EXPECT_EQ(at, length) << "the caret stayed at the end of what was typed";
    if (std::string(input.name) == "quick reply") {
      EXPECT_EQ(store->state().replyText, typed.toStdString());
    }
    EXPECT_EQ(store->state().selConversation, std::optional<int64_t>(open)) << "the open conversation stays open";
    ASSERT_TRUE(openMessage());
    EXPECT_EQ(openMessage()->folder, "Projects") << "where the other client put it";
    const std::vector<std::string> expected = {
        "INBOX | Arrival 1 | ", "INBOX | Arrival 2 | ", "INBOX | Second | ", "INBOX | Third | ",
        "Projects | Open me | \\Flagged"};
    ASSERT_NO_FATAL_FAILURE(expectOnServer(app, expected, "what the other client left, and nothing the app did"));

    if (auto* sheet = window->findChild<QDialog*>("folder.sheet")) sheet->reject();
    QApplication::processEvents();
  }
}

TEST_F(TypingThroughChangesPeerTest, TabShiftTabAndAClickOnTheQuickReplyCardLeaveTheTypedLettersInTheReply) {
  OpenReply app("u5");
  ASSERT_NE(app.open, 0);
  ASSERT_NE(app.field, nullptr);
  auto* rows = shownChild<MessageRowsView>(*app.window, "list.rows");
  ASSERT_NE(rows, nullptr);
  QPlainTextEdit* field = app.field;
  const QPointer<QPlainTextEdit>& reply = app.field;

  QTest::mouseClick(field->viewport(), Qt::LeftButton, {}, QPoint(12, 12));
  ASSERT_EQ(QApplication::focusWidget(), field) << focused();
  type("Hi");
  // Out and back, forwards then backwards, and backwards then forwards: both keys leave the field
  // without typing in it, and the other one brings the focus back.
  for (const auto& [out, back] : {std::pair{Qt::Key_Tab, Qt::Key_Backtab}, std::pair{Qt::Key_Backtab, Qt::Key_Tab}}) {
    SCOPED_TRACE(out == Qt::Key_Tab ? "Tab, then Shift+Tab" : "Shift+Tab, then Tab");
    press(out, out == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    EXPECT_NE(QApplication::focusWidget(), field) << "the key left the field";
    EXPECT_EQ(reply->toPlainText().toStdString(), "Hi") << "the key typed nothing";
    press(back, back == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    ASSERT_EQ(QApplication::focusWidget(), field) << "the other key came back; the focus is on " << focused();
  }
  type(" there");
  // A click on the card beside the field, then on its header: the caret goes to the field each
  // time, from the list where the focus was.
  QWidget* card = field->parentWidget();
  ASSERT_EQ(card->objectName(), "reader.quickReply");
  const QPoint fieldAt = field->mapTo(card, QPoint(0, 0));
  const QPoint beside(fieldAt.x() / 2, fieldAt.y() + field->height() / 2);
  const QPoint header(fieldAt.x() + 4, fieldAt.y() / 2);
  for (const auto& [where, at] : {std::pair{"beside the field", beside}, std::pair{"on the header", header}}) {
    SCOPED_TRACE(where);
    ASSERT_EQ(card->childAt(at) == nullptr || qobject_cast<QLabel*>(card->childAt(at)) != nullptr, true)
        << "no control of the card is at the point";
    rows->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(rows->hasFocus());
    QTest::mouseClick(card, Qt::LeftButton, {}, at);
    EXPECT_EQ(QApplication::focusWidget(), field) << focused();
    type(" hello");
  }
  EXPECT_EQ(reply->toPlainText().toStdString(), "Hi there hello hello");
  EXPECT_EQ(app.store->state().replyText, "Hi there hello hello");
  EXPECT_EQ(app.store->state().selConversation, std::optional<int64_t>(app.open)) << "the open conversation stays open";
  ASSERT_NO_FATAL_FAILURE(expectOnServer(app, app.before, "nothing the keys did reached the server"));
}

TEST_F(TypingThroughChangesPeerTest, ALiveSwitchOfAppearanceLeavesTheQuickReplyAsTheUserTypesIn) {
  const DSAppearance was = Theme::shared().appearance();
  OpenReply app("u6");
  auto& fixture = app.fixture;
  auto& store = app.store;
  auto& window = app.window;
  // The appearance follows the setting as in the app.
  DesktopAppearance appearance;
  QObject::connect(fixture.settings.get(), &SettingsStore::changed, &appearance, [&](const QString& key) {
    if (key == "settings.general.appearance") appearance.setPreference(QString::fromStdString(fixture.settings->appearance()));
  });
  const std::string preference = fixture.settings->appearance();
  ASSERT_NE(app.open, 0);
  ASSERT_NE(app.field, nullptr);
  QPlainTextEdit* field = app.field;
  auto settle = [] {
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
  };
  const auto other = [](DSAppearance now) { return now == DSAppearance::dark ? DSAppearance::light : DSAppearance::dark; };

  // The user opens Settings from the reply, picks the other appearance there, and closes it.
  const auto chooseInSettings = [&] {
    press(Qt::Key_Comma, Qt::ControlModifier);
    QPointer<QWidget> settings;
    ASSERT_TRUE(spinUntil([&] {
      for (QWidget* shown : QApplication::topLevelWidgets())
        if (shown != window.get() && shown->isVisible() && shown->findChild<Segment*>("settings.segment.appearance"))
          settings = shown;
      return settings != nullptr;
    }));
    QApplication::setActiveWindow(settings);
    settle();
    auto* segment = settings->findChild<Segment*>("settings.segment.appearance");
    const QString choice = Theme::shared().appearance() == DSAppearance::dark ? "Light" : "Dark";
    QPushButton* button = nullptr;
    for (int i = 0; segment->button(i) != nullptr; ++i)
      if (segment->button(i)->text() == choice) button = segment->button(i);
    ASSERT_NE(button, nullptr) << choice.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    EXPECT_EQ(Theme::shared().appearance(), choice == "Dark" ? DSAppearance::dark : DSAppearance::light);
    settings->close();
    QApplication::setActiveWindow(window.get());
    settle();
  };
  // The desktop's colour scheme changes while the user types (the appearance follows the system).
  const auto desktopSwitches = [&] {
    Theme::shared().set(other(Theme::shared().appearance()), false);
    settle();
  };
  const std::vector<std::tuple<const char*, std::function<void()>, QString>> switches{
      {"the desktop's colour scheme changes", desktopSwitches, ","},
      {"the appearance is chosen in Settings", chooseInSettings, " you"},
  };

  QTest::mouseClick(field->viewport(), Qt::LeftButton, {}, QPoint(12, 12));
  ASSERT_EQ(QApplication::focusWidget(), field) << focused();
  type("Hi there");
  // Each time the caret is in the middle of the reply: the letters typed after the switch go on
  // where it was.
  for (const auto& [what, makeSwitch, typed] : switches) {
    SCOPED_TRACE(what);
    auto* reply = shownChild<QPlainTextEdit>(*window, "reader.quickReply.field");
    ASSERT_NE(reply, nullptr);
    QTest::mouseClick(reply->viewport(), Qt::LeftButton, {}, QPoint(12, 12));
    press(Qt::Key_End, Qt::ControlModifier);
    for (int i = 0; i < 6; ++i) press(Qt::Key_Left);
    QString expected = reply->toPlainText();
    expected.insert(expected.size() - 6, typed);
    makeSwitch();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "reader.quickReply.field") << focused();
    type(typed);
    EXPECT_EQ(store->state().replyText, expected.toStdString());
  }
  EXPECT_EQ(store->state().replyText, "Hi, you there");
  EXPECT_EQ(store->state().selConversation, std::optional<int64_t>(app.open)) << "the open conversation stays open";
  ASSERT_NO_FATAL_FAILURE(expectOnServer(app, app.before, "nothing the keys did reached the server"));
  fixture.settings->setAppearance(preference);
  Theme::shared().set(was, false);
}

} // namespace
} // namespace brisvane
