/*
 * Changes of the store, the reading-pane setting, a handle, the size or the visibility all lead to
 * relayout(), which asks arrangement() for the name of the screen to show. While the name stays
 * the same only sizes are adjusted; a new name empties the right-hand layout and fills it again
 * from widgets that are otherwise kept hidden. Widths run from the handles through fitPanes() to
 * fixed widths on the sidebar and the list, so the handles' own values are never changed by a
 * narrow window. The toast and the back button lie outside the layouts and are placed by hand.
 */
#include "MainWindow/MailView.h"

#include "Contacts/ContactsView.h"
#include "Kit/AX.h"
#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "Kit/ToastView.h"
#include "MainWindow/BulkSelectionView.h"
#include "MainWindow/MessageListView.h"
#include "MainWindow/PaneResizer.h"
#include "MainWindow/SidebarView.h"
#include "Shell/WindowHooks.h"
#include "Onboarding/OnboardingWidgets.h"
#include "Shell/AppStore.h"
#include "Shell/ListController.h"
#include "Shell/PromptController.h"
#include "Shell/ScreenController.h"
#include "Triage/TicketsModel.h"
#include "Triage/TicketsView.h"
#include "Shell/Perf.h"
#include "Shell/ReaderPane.h"
#include "Shell/SettingsStore.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>

#include <algorithm>

namespace brisvane {
using namespace zarodido;

namespace {

/// The reader the window shows until the reader area installs its own: subject, sender and the
/// body's paragraphs, all plain text.
class PlainReader final : public QScrollArea {
public:
  PlainReader(AppStore& store, QWidget* parent) : QScrollArea(parent), store_(store) {
    setObjectName("reader");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    auto* body = new RoundedBox(DS::card, 10, this);
    body->setBorder(DS::cardBorder);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(24, 24, 24, 24);
    subject_ = tokenLabel("", 20, DSFontWeight::semibold, DS::text, body, true);
    subject_->setObjectName("reader.subject");
    from_ = tokenLabel("", 13, DSFontWeight::regular, DS::text2, body, true);
    from_->setObjectName("reader.from");
    text_ = tokenLabel("", 14, DSFontWeight::regular, DS::text, body, true);
    text_->setObjectName("reader.body");
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(subject_);
    col->addWidget(from_);
    col->addSpacing(12);
    col->addWidget(text_);
    col->addStretch();
    setWidget(body);
    // Other store changes leave the labels alone, and with them any text the user has selected in
    // the body.
    connect(&store_, &AppStore::changed, this, [this](AppStore::Fields fields) {
      if (fields & (AppStore::Emails | AppStore::Selection | AppStore::Bodies)) refresh();
    });
    refresh();
  }

private:
  // Without a selected message all three labels are emptied.
  void refresh() {
    auto message = store_.selected();
    subject_->setText(message ? mailLine(message->subject) : QString());
    from_->setText(message ? qs(message->from + (message->email.empty() ? "" : "  <" + message->email + ">")) : QString());
    QString body;
    if (message) {
      for (const auto& paragraph : message->body) body += qs(paragraph) + "\n\n";
      // A failed body shows its sentence in place of whatever paragraphs the message holds.
      if (auto failed = store_.state().failedBodies.find(message->id); failed != store_.state().failedBodies.end())
        body = qs(failed->second.sentence);
      // Both measurements end only when a message is there to show, not when the labels are
      // emptied.
      store_.perf().endAfterCommit("messageOpen");
      store_.perf().endAfterCommit("messageBody");
    }
    text_->setText(body.trimmed());
  }
  AppStore& store_;
  QLabel* subject_;
  QLabel* from_;
  QLabel* text_;
};

/// The width of the strip the back-to-list button sits in beside the reader.
constexpr int backStrip = 42;

/// Contacts and Tickets belong to other areas; until they install their screens the pane says so.
QWidget* screenPlaceholder(const QString& id, const QString& title, QWidget* parent) {
  auto* box = new RoundedBox(DS::card, 10, parent);
  box->setBorder(DS::cardBorder);
  box->setObjectName(id);
  auto* col = new QVBoxLayout(box);
  auto* label = tokenLabel(title, 17, DSFontWeight::semibold, DS::text, box);
  label->setAlignment(Qt::AlignCenter);
  col->addWidget(label);
  return box;
}

} // namespace

// The widgets are all made before the first relayout(), which uses the sidebar, the handles, both
// reader panes and the back button without null checks. `arrangement_` starts empty, so that first
// call builds the right-hand side in full.
MailView::MailView(AppStore& store, SettingsStore& settings, QWidget* parent)
    : QWidget(parent), store_(store), settings_(settings) {
  setObjectName("mail");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 8, 8, 8);
  row->setSpacing(0);
  sidebar_ = new SidebarView(store_, settings_, this);
  // The lower ends 180 and 260 are also the floors in fitPanes() and terms of narrowestSideBySide;
  // change them together.
  sidebarResizer_ = new PaneResizer(false, store_.defaults(), "layout.sidebarWidth", 180, 340, 232, this);
  listResizer_ = new PaneResizer(false, store_.defaults(), "layout.listWidth", 260, 560, 340, this);
  heightResizer_ = new PaneResizer(true, store_.defaults(), "layout.listHeight", 160, 560, 300, this);
  // A dragged handle takes the same path as a resize, so its new size is fitted to the window
  // before it is drawn.
  for (auto* resizer : {sidebarResizer_, listResizer_, heightResizer_}) resizer->onChange = [this] { relayout(); };
  row->addWidget(sidebar_);
  row->addWidget(sidebarResizer_);
  right_ = new QWidget(this);
  rightLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, right_);
  rightLayout_->setContentsMargins(0, 0, 0, 0);
  rightLayout_->setSpacing(0);
  // The stretch gives the right-hand side all the width that the sidebar and its handle leave.
  row->addWidget(right_, 1);

  list_ = new MessageListView(store_, right_);
  readerHost_ = new QWidget(right_);
  auto* hostLayout = new QVBoxLayout(readerHost_);
  hostLayout->setContentsMargins(0, 0, 0, 0);
  bulk_ = new BulkSelectionView(store_, readerHost_);
  // The plain reader steps in when no factory is set and also when the factory returns null, so
  // `reader_` is not null from here on.
  if (auto& factory = ReaderPane::factory()) reader_ = factory(store_, readerHost_);
  if (reader_ == nullptr) reader_ = new PlainReader(store_, readerHost_);
  hostLayout->addWidget(bulk_);
  hostLayout->addWidget(reader_);
  // Lets eventFilter() see the host's layout requests, the sign that the reader's minimum width
  // may have changed.
  readerHost_->installEventFilter(this);
  // A child of the host but not in its layout: relayout() shows, places and raises it in the
  // "reader" arrangement.
  auto* back = new LinkButton("", 13, DSFontWeight::semibold, DS::text, readerHost_);
  back->setSymbol("chevron.left");
  back->setFixedSize(28, 28);
  back->setHoverFill(DS::hoverOverlay, 14);
  back->setToolTip("Back to list (Esc)");
  ax(back, "reader.backToList", "Back to list");
  connect(back, &QAbstractButton::clicked, this, [this] { store_.screens().setReaderInFront(false); });
  backToList_ = back;
  // Chosen once, as the window is built: the Tickets model must be current by then for its screen
  // to be used.
  if (TicketsModel* model = TicketsModel::current()) tickets_ = new TicketsView(store_, *model, right_);
  else tickets_ = screenPlaceholder("tickets.root", "Tickets", right_);

  // In no layout, so it floats over the panes and takes no room from them; showToast() and
  // resizeEvent() place it.
  toast_ = new ToastView(this);
  toast_->hide();
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Window context makes Escape work wherever the focus is in the window, not just on this widget.
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, &MailView::escape);
  connect(&store_, &AppStore::changed, this, [this](AppStore::Fields fields) {
    if (fields & AppStore::Toasts) showToast();
    relayout();
  });
  connect(&settings_, &SettingsStore::changed, this, [this](const QString& key) {
    if (key == "settings.general.readingPane") relayout();
  });
  relayout();
  showToast();
}

MailView::~MailView() = default;

std::string MailView::layoutOf(const std::string& readingPane) {
  if (readingPane == "bottom" || readingPane == "off") return readingPane;
  return "right";
}

// The full screens win over the reading pane, Contacts first, then Tickets, then Agent access. In
// a single column the reader needs both the store's flag and something to show: a selected
// message, two or more picked ones or an open digest. With the flag set and none of these, the
// list shows instead of an empty reader.
std::string MailView::arrangement() const {
  const auto& s = store_.state();
  if (s.showContacts) return "contacts";
  if (s.showTickets) return "tickets";
  if (s.showAgentAccess) return "agents";
  const std::string pane = layoutOf(settings_.readingPane());
  if (pane == "bottom") return "bottom";
  if (pane == "off" || collapsed()) {
    if (s.readerInFront && (s.selId || s.picked.size() >= 2 || s.openDigestID)) return "reader";
    return "list";
  }
  return "right";
}

bool MailView::collapsed() const {
  // Before the first show the width says nothing about the window, so a hidden view counts as wide
  // enough; showEvent() lays out again.
  if (layoutOf(settings_.readingPane()) != "right" || !isVisible()) return false;
  const QMargins margins = layout()->contentsMargins();
  // With margins 0 and 8 and a limit of 812, a view 820 px wide still shows both panes and one of
  // 819 collapses.
  return width() - margins.left() - margins.right() < narrowestSideBySide;
}

// Worked example beside the reader: sizes 232 and 340 with a minimum of 360 need 232 + 6 + 340 + 6
// + 360 = 944. A room of 900 is 44 short and the sidebar alone gives way, to 188. A room of 850 is
// 94 short: the sidebar gives 52 and stops at 180, the list gives the other 42 and ends at 298.
MailView::PaneWidths MailView::fitPanes(int room, PaneWidths stored, int contentMinimum, bool listBeside) {
  constexpr int handle = 6;
  PaneWidths out = stored;
  int over = out.sidebar + handle + (listBeside ? out.list + handle : 0) + std::max(0, contentMinimum) - room;
  // Each step takes what it can from one pane down to that step's floor.
  auto take = [&over](int& width, int floor) {
    // A negative `over` means all fits and cuts nothing. The inner max keeps a pane already below
    // its floor as it is, and keeps the upper bound from falling below the lower one, which
    // std::clamp requires.
    const int cut = std::clamp(over, 0, std::max(0, width - floor));
    width -= cut;
    over -= cut;
  };
  // Each pane down to its own range's floor (the list's 260 is what its filter row needs); where
  // that is not enough beside the reader, the list and the reader take turns (collapsed()).
  take(out.sidebar, 180);
  // Without the list beside the reader its width is handed back unchanged, and fitWidths() doesn't
  // apply it.
  if (listBeside) take(out.list, 260);
  return out;
}

// Needs `arrangement_` and the contents of the right-hand layout to be up to date, since it reads
// the minimum widths from them.
void MailView::fitWidths() {
  const bool beside = arrangement_ == "right";
  const QMargins margins = layout()->contentsMargins();
  const int room = width() - margins.left() - margins.right();
  // The reader's own minimum beside the list; else whatever the right-hand screen needs.
  int content = beside ? readerHost_->minimumSizeHint().width() : 0;
  // Takes the widest minimum, which also suits "bottom", where the list, its handle and the reader
  // are stacked and share one width.
  if (!beside)
    for (int i = 0; i < rightLayout_->count(); ++i)
      if (QWidget* shown = rightLayout_->itemAt(i)->widget())
        content = std::max(content, shown->minimumSizeHint().width());
  const PaneWidths stored{static_cast<int>(sidebarResizer_->drawn()), static_cast<int>(listResizer_->drawn())};
  const PaneWidths drawn = fitPanes(room, stored, content, beside);
  // setFixedWidth sets both limits, so both are compared; when they already hold the width,
  // nothing is touched.
  if (sidebar_->minimumWidth() != drawn.sidebar || sidebar_->maximumWidth() != drawn.sidebar) sidebar_->setFixedWidth(drawn.sidebar);
  if (beside && (list_->minimumWidth() != drawn.list || list_->maximumWidth() != drawn.list)) list_->setFixedWidth(drawn.list);
}

bool MailView::eventFilter(QObject* watched, QEvent* event) {
  // The reader's minimum grows when a message's toolbar or page comes in.
  if (watched == readerHost_ && event->type() == QEvent::LayoutRequest) fitWidths();
  // The request is only observed; the base returns false, so the host still handles it.
  return QWidget::eventFilter(watched, event);
}

// Safe to call at any time after construction has made the widgets, and cheap while the
// arrangement stays the same. The reader pane is chosen first because a change of picked messages
// can swap it without a new arrangement, and because fitWidths() measures the pane that is shown.
void MailView::relayout() {
  placeReaderPane();
  const std::string next = arrangement();
  // Set ahead of the early return: dragging the height handle doesn't change the arrangement, so
  // the drag would otherwise have no effect.
  if (next == "bottom") list_->setFixedHeight(static_cast<int>(heightResizer_->drawn()));
  // Returning here avoids hiding and showing the panes on every store change, which would take the
  // focus from them.
  if (next == arrangement_) {
    fitWidths();
    return;
  }
  // Recorded before the rebuild because fitWidths() reads it at the end. The loop that follows
  // deletes only the layout's items; the widgets remain children of `right_` and can be added
  // again.
  arrangement_ = next;
  while (rightLayout_->count() > 0) delete rightLayout_->takeAt(0);
  for (QWidget* w : {static_cast<QWidget*>(list_), readerHost_, static_cast<QWidget*>(listResizer_),
                     static_cast<QWidget*>(heightResizer_), contacts_, tickets_})
    if (w != nullptr) w->hide();
  // Lifts the fixed width left by "right" and the fixed height left by "bottom"; else a list from
  // "bottom" would keep that height when shown alone.
  list_->setMinimumSize(0, 0);
  list_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  backToList_->hide();
  // Takes back the strip that "reader" reserves for the back button.
  readerHost_->layout()->setContentsMargins(0, 0, 0, 0);
  auto add = [this](QWidget* w, int stretch = 0) {
    rightLayout_->addWidget(w, stretch);
    w->show();
  };
  if (agents_) {
    // Leaving the screen discards it (and its filters and open sheet); a later visit starts afresh.
    agents_->hide();
    // Deleted from the event loop, not at once, as the change that leads here may come from a
    // handler inside that screen. Clearing the pointer makes agentAccess() return null right away.
    agents_->deleteLater();
    agents_ = nullptr;
  }
  if (next == "agents") {
    auto& make = WindowHooks::shared().makeAgentAccess;
    agents_ = make ? make(right_) : screenPlaceholder("agents.root", "Agent access", right_);
    add(agents_, 1);
  } else if (next == "contacts") {
    // Made on the first visit, not with the window: it reads every address of the loaded mail,
    // which would hold up the launch, and a shown screen starts afresh anyway.
    if (contacts_ == nullptr) contacts_ = new ContactsView(store_, settings_, right_);
    add(contacts_, 1);
  } else if (next == "tickets") {
    add(tickets_, 1);
  } else if (next == "bottom") {
    rightLayout_->setDirection(QBoxLayout::TopToBottom);
    // Needed again although set above: the limits were cleared in between.
    list_->setFixedHeight(static_cast<int>(heightResizer_->drawn()));
    add(list_);
    add(heightResizer_);
    add(readerHost_, 1);
  } else if (next == "reader") {
    // The back button in a strip of its own at the reader's leading edge: laid over the reader it
    // would cover the toolbar's first button.
    readerHost_->layout()->setContentsMargins(backStrip, 0, 0, 0);
    add(readerHost_, 1);
    backToList_->show();
    // At x = 8 and 28 px wide the button ends at 36, inside the 42 px strip.
    backToList_->move(8, 12);
    backToList_->raise();
  } else if (next == "list") {
    add(list_, 1);
  } else {
    rightLayout_->setDirection(QBoxLayout::LeftToRight);
    // The handle's full width for now; fitWidths() narrows it where the row is too small.
    list_->setFixedWidth(static_cast<int>(listResizer_->drawn()));
    add(list_);
    add(listResizer_);
    add(readerHost_, 1);
  }
  if (next != "bottom") rightLayout_->setDirection(QBoxLayout::LeftToRight);
  // Last, when the new widgets are in the layout and can be measured.
  fitWidths();
}

// From two picked messages on the bulk pane replaces the reader; a single picked one leaves the
// reader in place. arrangement() and escape() use the same limit and must agree with it.
void MailView::placeReaderPane() {
  const bool bulk = store_.state().picked.size() >= 2;
  bulk_->setVisible(bulk);
  reader_->setVisible(!bulk);
  readerPane_ = bulk ? static_cast<QWidget*>(bulk_) : reader_;
}

// Each press takes the first step that applies and no other. With the prompt open over three
// picked messages, one press closes the prompt and leaves the picks for the next. Side by side or
// stacked, with neither, Escape does nothing.
void MailView::escape() {
  const auto& s = store_.state();
  if (s.mode == ReaderMode::prompt) store_.prompt().closePrompt();
  else if (s.picked.size() >= 2) store_.list().clearPicked();
  else if (layoutOf(settings_.readingPane()) == "off" || collapsed()) store_.screens().setReaderInFront(false);
}

void MailView::showToast() {
  const auto& entries = store_.state().toastQueue.entries;
  if (entries.empty() || store_.toast().empty()) {
    toast_->hide();
    return;
  }
  // Only the last entry is shown, however many the queue holds.
  const ToastEntry& newest = entries.back();
  if (newest.undoable()) {
    // The id is copied because `newest` refers into the store's queue, which may have changed by
    // the time Undo is clicked.
    const QUuid id = newest.id;
    toast_->display(qs(newest.text), [this, id] { store_.undo(id); });
  } else {
    toast_->display(qs(newest.text), qs(newest.buttonTitle), newest.button);
  }
  // The size must be settled before the move, which is computed from it: a 300 x 40 toast in a
  // 1000 x 700 view goes to x = 350, y = 634.
  toast_->adjustSize();
  toast_->show();
  toast_->raise();
  toast_->move((width() - toast_->width()) / 2, height() - toast_->height() - 26);
}

void MailView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Whether the row is wide enough for the list beside the reader is known from now on.
  relayout();
}

void MailView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new width can change the arrangement itself, not just the pane widths, as collapsed()
  // depends on it.
  relayout();
  if (toast_->isVisible()) toast_->move((width() - toast_->width()) / 2, height() - toast_->height() - 26);
}

} // namespace brisvane
