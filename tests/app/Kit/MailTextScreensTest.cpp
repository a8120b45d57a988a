// Mail text as the screens draw it. One message carries bidirectional overrides and isolates in
// its subject, its sender's name, its preview line and its attachment's name, in a folder whose
// name carries one too ("Invoice \u202Efdp.exe" reads "Invoice exe.pdf" when the override is
// drawn), and so does its body, which the list previews. Every screen that shows it is walked — the list and its search, the sidebar, the reader,
// the prompt pane's "Waiting on you", the tray window, a reply's composer, the contact page, a
// folder sheet — and what each shows is read back: every text each visible window draws (its
// widgets painted into a device that records the text runs the painter is given) and the tooltip,
// window title and spoken name of every visible widget. None may hold a bidirectional control,
// and the screens that show the subject draw it in its written order.

#include "Body/MessageBodySection.h"
#include "Contacts/ContactsView.h"
#include "Compose/ComposeWindow.h"
#include "MainWindow/FolderSheet.h"
#include "Reader/ReaderView.h"
#include "Shell/ListController.h"
#include "Main/MainWindow.h"
#include "Shell/PromptController.h"
#include "Shell/ReaderPane.h"
#include "Shell/ScreenController.h"
#include "Triage/MenuBarTriageView.h"
#include "app/Bridge/DriverTestKit.h"
#include "app/support/ScopedHook.h"
#include "app/support/ShownMainWindow.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

namespace brisvane {
namespace {
using testsupport::DriverKit;
using zarodido::FolderRole;

/// A paint device that keeps the text of every run the painter draws on it, and nothing else.
class DrawnText final : public QPaintDevice {
public:
  explicit DrawnText(QSize size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  const QStringList& runs() const { return engine_.runs; }

protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
    case PdmWidth: return size_.width();
    case PdmHeight: return size_.height();
    case PdmWidthMM: return size_.width() / 4;
    case PdmHeightMM: return size_.height() / 4;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return 96;
    case PdmDepth: return 32;
    case PdmNumColors: return 1 << 24;
    case PdmDevicePixelRatio: return 1;
    case PdmDevicePixelRatioScaled: return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
    }
    return 0;
  }

private:
  struct Engine final : QPaintEngine {
    Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { runs << item.text(); }
    Type type() const override { return User; }
    QStringList runs;
  };
  QSize size_;
  mutable Engine engine_;
};

/// What a user edits is theirs: the text of an editable input is not read.
bool editable(QWidget* w) {
  if (auto* line = qobject_cast<QLineEdit*>(w)) return !line->isReadOnly();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) return !plain->isReadOnly();
  if (auto* rich = qobject_cast<QTextEdit*>(w)) return !rich->isReadOnly();
  return false;
}

/// Whether the text holds a bidirectional embedding, override or isolate control.
bool holdsBidiControl(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) {
    return (c.unicode() >= 0x202A && c.unicode() <= 0x202E) || (c.unicode() >= 0x2066 && c.unicode() <= 0x2069);
  });
}

bool insideBody(QWidget* w) {
  for (QWidget* at = w; at != nullptr; at = at->parentWidget())
    if (qobject_cast<MessageBodySection*>(at) != nullptr) return true;
  return false;
}

/// Everything the visible windows show as text: the runs each visible widget draws (its own, not
/// its children's), and each one's tooltip, window title and spoken name, with where it came from.
std::vector<std::pair<std::string, QString>> shownTexts() {
  std::vector<std::pair<std::string, QString>> out;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible() || top->size().isEmpty()) continue;
    out.emplace_back(std::string(top->metaObject()->className()) + " title", top->windowTitle());
    std::vector<QWidget*> widgets{top};
    for (QWidget* child : top->findChildren<QWidget*>()) widgets.push_back(child);
    for (QWidget* w : widgets) {
      // A message's body shows the sender's text as written, directional controls and all (the
      // lines that quote it, such as the list's preview, are mail lines).
      if (!w->isVisible() || w->size().isEmpty() || insideBody(w)) continue;
      const std::string name = w->metaObject()->className() + std::string(" ") + w->objectName().toStdString();
      out.emplace_back(name + " tooltip", w->toolTip());
      out.emplace_back(name + " spoken", testsupport::spokenName(w));
      // The text inside an editable input and its viewport is what the user edits.
      if (editable(w) || (w->parentWidget() != nullptr && editable(w->parentWidget()))) continue;
      DrawnText drawn(w->size());
      w->render(&drawn, QPoint(), QRegion(), QWidget::DrawWindowBackground);
      // A painter's text comes inside one first-strong isolate of the app's own (ownDirection),
      // which gives it its own direction in a right-to-left window; what is inside it is the mail's.
      for (QString run : drawn.runs()) {
        // (The engine may hand it over in script runs: the isolate's start opens the first, its end
        // closes the last.)
        if (run.startsWith(QChar(0x2068))) run.remove(0, 1);
        if (run.endsWith(QChar(0x2069))) run.chop(1);
        out.emplace_back(name + " draws", run);
      }
      if (auto* view = qobject_cast<QAbstractItemView*>(w); view != nullptr && view->model() != nullptr) {
        for (int row = 0; row < view->model()->rowCount(); ++row) {
          const QModelIndex index = view->model()->index(row, 0);
          for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::AccessibleTextRole)})
            out.emplace_back(name + " row", index.data(role).toString());
        }
      }
    }
  }
  return out;
}

void settle() {
  for (int i = 0; i < 6; ++i) QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

const std::string hostileSubject = "Invoice \u202Efdp.exe";
const QString subject = "Invoice fdp.exe";
const QString sender = "Eve Accounts ecnanif";
const QString attachment = "scanfdp.exe";
const QString folder = "Recstpie";

TEST(MailTextOnScreen, EveryScreenShowsMailTextInTheOrderItWasWritten) {
  auto contents = DriverKit::mailbox(3);
  zarodido::FolderSummary receipts;
  receipts.id = zarodido::FolderID(40);
  receipts.accountID = zarodido::AccountID(DriverKit::account);
  receipts.name = "Rec\u202Estpie";
  receipts.path = receipts.name;
  contents.folders.push_back(receipts);
  auto hostile = DriverKit::message(9, hostileSubject, FolderRole::inbox, 0);
  hostile.detail.date = zarodido::Date::now().addingTimeInterval(-3600);
  hostile.detail.from = {zarodido::MailAddress("Eve \u2067Accounts\u2069 \u202Eecnanif", "eve@example.test")};
  hostile.detail.subject = hostileSubject;
  hostile.snippet = "Please open \u202Ecod.exe today, can you confirm?";
  hostile.detail.body = zarodido::MessageBodyView{"Please open \u202Ecod.exe today. Can you confirm?", std::nullopt, false};
  zarodido::AttachmentInfo file;
  file.partID = zarodido::PartID("2");
  file.filename = "scan\u202Efdp.exe";
  file.mimeType = "application/octet-stream";
  file.size = 4096;
  hostile.detail.attachments = {file};
  contents.messages.push_back(hostile);
  DriverKit kit(contents);
  testsupport::ScopedHook<std::function<QWidget*(AppStore&, QWidget*)>> reader(
      ReaderPane::factory(), [](AppStore& s, QWidget* parent) -> QWidget* { return new ReaderView(s, parent); });
  AppStore& store = kit.start();
  auto window = testsupport::shownMainWindow(store, *kit.fixture.settings);
  window->resize(1440, 900);
  settle();

  struct Screen {
    const char* name;
    std::function<bool()> show;  // false: the screen did not come up
    /// Mail text the screen shows, as it must read there.
    QStringList shown;
  };
  std::unique_ptr<QWidget> tray;
  std::unique_ptr<ComposeWindow> composer;
  std::unique_ptr<FolderSheet> sheet;
  const Screen screens[] = {
      {"the list and the reader",
       [&] {
         for (const auto& e : store.visible())
           if (e.id == 9) store.open(e);
         // The reader is up with the message's details: its title and its attachment.
         return testsupport::spinUntil([&] {
           settle();
           return window->findChild<QWidget*>("reader.subject") != nullptr &&
                  window->findChild<QWidget*>("reader.attachment.0") != nullptr;
         });
       },
       {subject, sender, attachment, folder, "Please open cod.exe"}},
      {"the search's hits",
       [&] {
         store.setQuery("Invoice");
         return testsupport::spinUntil([&] {
           kit.fixture.clock.advance(0.35);  // the search waits for the typing to pause
           settle();
           return store.state().searchHits.count(9) != 0;
         });
       },
       {subject}},
      {"the prompt pane's Waiting on you",
       [&] {
         store.setQuery("");
         store.prompt().openPrompt();
         return testsupport::spinUntil([&] {
           settle();
           return window->findChild<QWidget*>("reader.waiting.card.0") != nullptr;
         });
       },
       {subject, sender}},
      {"the tray window",
       [&] {
         store.prompt().closePrompt();
         tray = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
         auto* column = new QVBoxLayout(tray.get());
         column->addWidget(new MenuBarTriageView(
             store, {[] { return true; }, [](bool) { return std::optional<std::string>(); }}, tray.get()));
         tray->resize(380, 520);
         tray->show();
         settle();
         return true;
       },
       {subject, sender}},
      {"a reply's composer",
       [&] {
         tray.reset();
         ComposeRequest request;
         request.kind = ComposeKind::reply;
         request.emailID = "9";
         composer = std::make_unique<ComposeWindow>(request, store);
         composer->show();
         settle();
         return true;
       },
       {"Re: " + subject}},
      {"the contact page",
       [&] {
         composer.reset();
         store.screens().showContacts();
         settle();
         for (auto* view : window->findChildren<ContactsView*>())
           if (view->isVisible()) view->contactsStore().setSelected("eve@example.test");
         return testsupport::spinUntil([&] {
           settle();
           auto* name = window->findChild<QWidget*>("contacts.page.name");
           return name != nullptr && name->isVisible();
         });
       },
       {sender, subject}},
      {"a folder sheet",
       [&] {
         store.screens().closeScreens();
         FolderSheet::Task task;
         for (const auto& [key, folder] : store.engineCache().folders)
           if (folder.name == receipts.name) task.renameKey = store.bridge()->adapter().boxKey(folder);
         if (!task.renameKey) return false;
         sheet = std::make_unique<FolderSheet>(store, task, window.get());
         sheet->show();
         settle();
         return true;
       },
       {"Rename \u201C" + folder + "\u201D"}},
  };
  for (const Screen& screen : screens) {
    SCOPED_TRACE(screen.name);
    ASSERT_TRUE(screen.show()) << "the screen came up";
    const auto texts = shownTexts();
    for (const auto& [where, text] : texts)
      EXPECT_FALSE(holdsBidiControl(text)) << where << ": \"" << text.toStdString() << "\"";
    for (const QString& expected : screen.shown) {
      EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const auto& t) { return t.second.contains(expected); }))
          << "shows \"" << expected.toStdString() << "\" in its written order";
    }
  }
  sheet.reset();
  window.reset();
}

} // namespace
} // namespace brisvane
