#include "Reader/ReaderView.h"
#include "Contacts/ContactsStore.h"
#include "Triage/SnoozeMenuButton.h"

#include "AI/PromptView.h"
#include "Body/ViewText.h"
#include "Body/BodyWidgets.h"
#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Kit/FocusRing.h"
#include "Kit/Retire.h"
#include "Reader/DigestReader.h"
#include "Reader/OTPClipboard.h"
#include "Reader/ReaderContent.h"
#include "Reader/ReaderPage.h"
#include "Shell/ThreadLayout.h"
#include "Shell/AppStore.h"
#include "Shell/Perf.h"
#include "Shell/ReaderController.h"
#include "Shell/ReaderHooks.h"
#include "Shell/ReaderPane.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

namespace brisvane {
using namespace zarodido;

namespace {

void openReply(AppStore& store, ComposeKind kind) {
  ComposeRequest request;
  request.kind = kind;
  if (store.state().selId) request.emailID = std::to_string(*store.state().selId);
  if (auto& opener = WindowOpeners::compose()) opener(request);
}

} // namespace

void ReaderView::install() {
  ReaderPane::factory() = [](AppStore& store, QWidget* parent) -> QWidget* { return new ReaderView(store, parent); };
}

ReaderView::ReaderView(AppStore& store, QWidget* parent) : QWidget(parent), store_(store) {
  ax(this, "reader.root", "Reader");
  setAutoFillBackground(true);
  root_ = new QVBoxLayout(this);
  root_->setContentsMargins(0, 0, 0, 0);
  root_->setSpacing(0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("reader.scroll");
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  root_->addWidget(scroll_, 1);
  hover_ = new LinkHoverBar(this);
  connect(&store_, &AppStore::changed, this, [this](AppStore::Fields) { refresh(); });
  // A code read on a worker (a long message) shows its banner when it is found.
  connect(&OTPCodeNotice::shared(), &OTPCodeNotice::found, this, [this](int64_t id) {
    if (!shown_ || !shown_->email || shown_->email->id != id) return;
    shown_.reset();
    refresh();
  });
  connect(&Theme::shared(), &Theme::changed, this, [this] {
    shown_.reset();
    barKey_.reset();
    restyle_ = true; // no body keeps the colours it was made with
    refresh();
  });
  refresh();
}

ReaderView::~ReaderView() {
  // The shown column first: its bodies then drop the views handed to them while loading before the
  // retired parts that answer those loads go.
  page_ = nullptr;
  delete scroll_->takeWidget();
  retired_.clear();
}

void ReaderView::refresh() {
  ReaderContent content = ReaderContent::of(store_, shown_ ? &*shown_ : nullptr);
  if (shown_ && *shown_ == content) return;
  shown_ = std::move(content);
  present(*shown_);
}

void ReaderView::present(const ReaderContent& content) {
  const bool restyle = std::exchange(restyle_, false);
  const Email* next = content.email ? &*content.email : nullptr;
  const Shown kind = content.digest ? Shown::digest : next != nullptr ? Shown::conversation : Shown::prompt;
  if (next != nullptr && !next->body.empty()) store_.perf().endAfterCommit("messageOpen");
  // The same thing as shown now: the prompt pane, a digest, or the open conversation.
  const bool again = kind == kind_ && (kind != Shown::conversation ||
                                       (page_ != nullptr && page_->conversation() == content.conversation.value_or(next->id)));
  // The prompt pane follows the state itself; the same conversation is patched.
  const bool same = !restyle && again && kind != Shown::digest;
  if (same && page_ != nullptr) page_->update(*next);
  else if (!same) replacePage(kind, content, restyle, again);
  placeToolbar(next, content);
  // Parts made anew take their places in the Tab order: the toolbar, then the page, as read.
  chainTabOrder({bar_, scroll_->widget()});
  if (next == nullptr) {
    if (kind != Shown::digest) conversationKey_.clear();
    return;
  }
  const std::string conversation = std::to_string(next->id) + ":" + (next->thread.empty() ? "true" : "false");
  if (conversation != conversationKey_) {
    conversationKey_ = conversation;
    QTimer::singleShot(0, this, &ReaderView::scrollToFocus);
  }
  hover_->raise();
}

void ReaderView::replacePage(Shown kind, const ReaderContent& content, bool restyle, bool again) {
  const int scrollValue = scroll_->verticalScrollBar()->value();
  QWidget* old = scroll_->widget();
  const std::vector<QWidget*> going = old != nullptr ? std::vector<QWidget*>{old} : std::vector<QWidget*>{};
  const Email* next = content.email ? &*content.email : nullptr;
  page_ = nullptr;
  kind_ = kind;
  // The focus in the old page stays in the pane while the page changes (hidden, the old page
  // would hand it to the next control of the window: the list's, where a typed "e" archives).
  // When the page shows the same thing anew it goes on in the control of the same name, caret and
  // all: the quick reply the user is typing in stays theirs.
  const KeptFocus focus = again ? KeptFocus::take({old}) : KeptFocus{};
  if (old != nullptr && old->isAncestorOf(window()->focusWidget())) scroll_->setFocus(Qt::OtherFocusReason);
  // Made in the pane's window (hidden until the scroll area shows it): the body sections it keeps
  // from the old page move into it without changing windows.
  retired_.replace(going, next, restyle, [&] {
    QWidget* made = nullptr;
    if (kind == Shown::digest) made = new DigestReader(store_, *content.digest, this);
    else if (kind == Shown::prompt) made = new PromptView(store_, this); // also in read mode with no message to show
    else made = page_ = new ReaderPage(store_, retired_, content.conversation.value_or(next->id), *next, this);
    if (old != nullptr) scroll_->takeWidget();
    scroll_->setWidget(made);
  });
  focus.restore({scroll_->widget()});
  // A theme change keeps the place in the same conversation.
  if (next != nullptr && conversationKey_.rfind(std::to_string(next->id) + ":", 0) == 0)
    QTimer::singleShot(0, this, [this, scrollValue] { scroll_->verticalScrollBar()->setValue(scrollValue); });
}

void ReaderView::placeToolbar(const Email* email, const ReaderContent& content) {
  if (email == nullptr) {
    if (bar_ != nullptr) {
      // Hidden at once: the widget goes when the event loop next runs (a button of it may be the
      // one that asked for the change).
      root_->removeWidget(bar_);
      retireChild(bar_);
      bar_ = nullptr;
      position_ = nullptr;
    }
    barKey_.reset();
    return;
  }
  const ToolbarKey key{email->id, email->folder, email->starred, email->unread, content.senderBlocked,
                       content.summaryFor == std::optional<int64_t>(email->id), content.view};
  if (bar_ == nullptr || barKey_ != key) {
    barKey_ = key;
    QWidget* old = bar_;
    const KeptFocus focus = KeptFocus::take({old});
    bar_ = toolbar(*email);
    root_->insertWidget(0, bar_);
    if (old != nullptr) {
      root_->removeWidget(old);
      // The control that had the focus goes on in the new bar before the old one is hidden.
      focus.restore({bar_});
      retireChild(old);
    }
  }
  position_->setText(QString::number(content.position) + " of " + QString::number(content.listed));
  position_->setVisible(content.position != 0);
}

void ReaderView::scrollToFocus() {
  if (scroll_->widget() == nullptr) return;
  if (auto* focus = scroll_->widget()->findChild<QWidget*>(ThreadFocus::scrollID)) {
    scroll_->verticalScrollBar()->setValue(focus->mapTo(scroll_->widget(), QPoint(0, 0)).y());
  } else {
    scroll_->verticalScrollBar()->setValue(0);
  }
}

void ReaderView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  hover_->refresh();
}

namespace {
/// Lays the toolbar's two groups side by side while they fit its width, else one over the other.
/// The bar asks only for the width of its wider group: side by side the groups would ask for
/// both, and a pane once wide could then never narrow far enough to put them one over the other
/// (nor a window holding it shrink to a small screen).
void wrapToolbar(QWidget* bar, QBoxLayout* groups, QWidget* first, QWidget* second) {
  class Wrap final : public QObject {
  public:
    Wrap(QWidget* bar, QBoxLayout* groups, QWidget* first, QWidget* second)
        : QObject(bar), groups_(groups), first_(first), second_(second) {
      bar->installEventFilter(this);
      apply(bar);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) apply(static_cast<QWidget*>(watched));
      return false;
    }

  private:
    void apply(QWidget* bar) {
      const QMargins margins = groups_->contentsMargins();
      bar->setMinimumWidth(std::max(first_->minimumSizeHint().width(), second_->minimumSizeHint().width()) +
                           margins.left() + margins.right());
      const bool fits = first_->sizeHint().width() + second_->sizeHint().width() + margins.left() + margins.right() <=
                        bar->width();
      groups_->setDirection(fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
      bar->setFixedHeight(fits ? 52 : 88);
    }
    QBoxLayout* groups_;
    QWidget* first_;
    QWidget* second_;
  };
  new Wrap(bar, groups, first, second);
}
} // namespace

QWidget* ReaderView::toolbar(const Email& email) {
  auto* bar = new QWidget(this);
  bar->setObjectName("reader.toolbar");
  styleBox(bar, "background: " + css(DS::card) + "; border-bottom: 1px solid " + css(DS::rowDivider) + ";");
  // The actions on the message, then the position, the view switch and the replies: on one line
  // where they fit, else the second group on a line of its own (a narrow reader on a small screen).
  auto* groups = new QBoxLayout(QBoxLayout::LeftToRight, bar);
  groups->setContentsMargins(12, 0, 12, 0);
  groups->setSpacing(0);
  auto* actions = new QWidget(bar);
  auto* rest = new QWidget(bar);
  auto* row = new QHBoxLayout(actions);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  auto* restRow = new QHBoxLayout(rest);
  restRow->setContentsMargins(0, 0, 0, 0);
  restRow->setSpacing(2);
  groups->addWidget(actions);
  groups->addWidget(rest);
  wrapToolbar(bar, groups, actions, rest);
  QPointer<AppStore> guard(&store_);
  auto icon = [&](const std::string& symbol, const QString& title, const QString& id, std::function<void()> action,
                  DSColor tint = DS::avatarFg) {
    auto* button = new IconButton(symbol, title, 32, 15, tint, DS::pillTrack, id, bar);
    connect(button, &QAbstractButton::clicked, bar, [action] { action(); });
    row->addWidget(button);
  };
  static const std::set<std::string> restorable = {"trash", "archive", "junk", "all"};
  if (restorable.count(email.folder))
    icon("tray.and.arrow.up", "Move to Inbox", "reader.moveToInbox", [guard] { if (guard) guard->moveToInbox(); });
  if (email.folder != "archive")
    icon("archivebox", "Archive", "reader.archive", [guard] { if (guard) guard->move("archive", "Archived"); });
  icon("trash", "Delete", "reader.trash", [guard] { if (guard) guard->move("trash", "Moved to Trash"); });
  row->addWidget(email.folder == "snoozed" ? UnsnoozeButton::make(store_, email.id, bar) : SnoozeMenuButton::make(store_, bar));
  const bool blocked = store_.settings().blockedSet().count(text::lowercased(email.email)) != 0;
  icon(blocked ? "hand.raised.slash" : "hand.raised", blocked ? "Unblock sender" : "Block sender", "reader.block",
       [guard] { if (guard) ContactsStore::blockSender(*guard); });
  icon(email.starred ? "star.fill" : "star", email.starred ? "Unstar" : "Star", "reader.star",
       [guard] { if (guard) guard->toggleStar(); }, email.starred ? DS::star : DS::avatarFg);
  const int64_t id = email.id;
  icon(email.unread ? "envelope.open" : "envelope.badge", email.unread ? "Mark as read" : "Mark as unread", "reader.markUnread",
       [guard, id] { if (guard) guard->toggleRead(id); });
  auto* summarize = new QPushButton(Icons::icon("sparkle", Theme::shared().color(DS::teal), 12), "Summarize", bar);
  ax(summarize, "reader.summarize", "Summarize");
  const bool summaryOpen = store_.state().summaryFor == std::optional<int64_t>(email.id);
  summarize->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 15px; padding: 0 11px; min-height: 30px; }")
                               .arg(css(DS::teal), css(summaryOpen ? DS::tint : DS::card), css(DS::tintBorder)));
  connect(summarize, &QPushButton::clicked, bar, [guard] { if (guard) guard->toggleSummary(); });
  row->addSpacing(6);
  row->addWidget(summarize);
  row->addStretch();
  row = restRow;
  row->addStretch();
  // The position line is set in place (placeToolbar): new mail moves it without making the bar anew.
  position_ = textLabel(QString(), bar, 12, DSFontWeight::regular, DS::text3);
  position_->setObjectName("reader.position");
  row->addWidget(position_);
  row->addSpacing(10);
  auto segment = [&](const std::string& symbol, const QString& label, ThreadViewMode mode) {
    const bool active = store_.state().view == mode;
    auto* button = new IconButton(symbol, label, 30, 13, active ? DS::text : DS::text3, DS::segmentThumb,
                                  "reader.view." + AX::slug(label), bar);
    connect(button, &QAbstractButton::clicked, bar, [guard, mode] {
      if (guard) guard->reader().setThreadView(mode);
    });
    row->addWidget(button);
  };
  segment("rectangle.grid.1x2", "Message view", ThreadViewMode::messages);
  segment("bubble.left", "Conversation view", ThreadViewMode::chat);
  row->addSpacing(6);
  if (email.folder == "drafts") {
    icon("paperplane", "Send draft", "reader.sendDraft", [guard, id] {
      if (guard && ReaderHooks::shared().sendDraft) ReaderHooks::shared().sendDraft(*guard, id);
    });
    icon("square.and.pencil", "Edit draft", "reader.editDraft", [guard, id] {
      if (guard) editDraft(*guard, id);
    });
  } else {
    icon("arrowshape.turn.up.left", "Reply", "reader.reply", [guard] {
      if (guard) openReply(*guard, guard->settings().defaultReply() == "replyAll" ? ComposeKind::replyAll : ComposeKind::reply);
    });
    icon("arrowshape.turn.up.left.2", "Reply all", "reader.replyAll", [guard] { if (guard) openReply(*guard, ComposeKind::replyAll); });
    icon("arrowshape.turn.up.right", "Forward", "reader.forward", [guard] { if (guard) openReply(*guard, ComposeKind::forward); });
  }
  return bar;
}

} // namespace brisvane
