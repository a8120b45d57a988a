#include "Reader/ReaderView.h"
#include "Contacts/ContactsStore.h"
#include "Triage/SnoozeMenuButton.h"
#include "Triage/UnsubscribeBar.h"

#include "AI/AISummaryViews.h"
#include "AI/PromptView.h"
#include "Body/ViewText.h"
#include "Body/BodyWidgets.h"
#include "Body/MessageBodySection.h"
#include "Body/MessageWebView.h"
#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "Reader/DigestReader.h"
#include "Reader/OTPClipboard.h"
#include "Reader/QuickReplyCard.h"
#include "Reader/ReaderContent.h"
#include "Reader/ReaderNotices.h"
#include "Reader/ReaderThreads.h"
#include "Reader/ThreadLayout.h"
#include "Shell/AppStore.h"
#include "Shell/Perf.h"
#include "Shell/ReaderController.h"
#include "Shell/ReaderHooks.h"
#include "Shell/ReaderPane.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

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
  connect(&Theme::shared(), &Theme::changed, this, [this] {
    shown_.reset();
    restyle_ = true; // no body keeps the colours it was made with
    refresh();
  });
  refresh();
}

ReaderView::~ReaderView() {
  // The shown column first: its bodies then drop the views handed to them while loading before the
  // retired columns that answer those loads go.
  delete scroll_->takeWidget();
  for (const auto& widget : retired_) delete widget.data();
}

void ReaderView::refresh() {
  ReaderContent content = ReaderContent::of(store_);
  if (shown_ && *shown_ == content) return;
  shown_ = std::move(content);
  rebuild();
}

void ReaderView::rebuild() {
  const int scrollValue = scroll_->verticalScrollBar()->value();
  if (bar_ != nullptr) {
    // Hidden at once: the widget goes when the event loop next runs (a button of it may be the
    // one that asked for this rebuild).
    bar_->hide();
    root_->removeWidget(bar_);
    bar_->deleteLater();
    bar_ = nullptr;
  }
  // The old column stays in the pane's window while the new one is built, so that the bodies the
  // new one keeps move over without leaving the window; the others hand their views on first.
  QWidget* old = scroll_->widget();
  const bool restyle = std::exchange(restyle_, false);
  const auto& s = store_.state();
  std::optional<Email> next;
  const bool digest = s.mode == ReaderMode::read && s.openDigestID && s.digests.digest(*s.openDigestID) != nullptr;
  auto selected = store_.selected();
  if (!digest && s.mode != ReaderMode::prompt && selected && store_.showReader()) next = std::move(*selected);
  std::vector<MessageBodySection*> keepable;
  std::vector<QPointer<MessageWebView>> loading;
  if (old != nullptr) {
    std::vector<MessageBodySection*> others;
    for (auto* section : old->findChildren<MessageBodySection*>())
      (next && !restyle && section->mayShow(*next) ? keepable : others).push_back(section);
    handOn(others, loading);
  }
  QWidget* content = nullptr;
  {
    KeptBodySections kept(keepable);
    if (digest) {
      content = new DigestReader(store_, *s.digests.digest(*s.openDigestID));
    } else if (!next) {
      // The prompt pane, also in read mode when there is no message to show.
      content = new PromptView(store_);
    } else {
      if (!next->body.empty()) store_.perf().endAfterCommit("messageOpen");
      bar_ = toolbar(*next);
      root_->insertWidget(0, bar_);
      content = column(*next);
    }
    handOn(kept.left(), loading);
  }
  if (old != nullptr) retire(scroll_->takeWidget(), std::move(loading));
  scroll_->setWidget(content);
  if (!next) {
    if (!digest) conversationKey_.clear();
    return;
  }
  const Email& email = *next;
  const std::string conversation = std::to_string(email.id) + ":" + (email.thread.empty() ? "true" : "false");
  if (conversation != conversationKey_) {
    conversationKey_ = conversation;
    QTimer::singleShot(0, this, &ReaderView::scrollToFocus);
  } else {
    QTimer::singleShot(0, this, [this, scrollValue] { scroll_->verticalScrollBar()->setValue(scrollValue); });
  }
  hover_->raise();
}

void ReaderView::handOn(const std::vector<MessageBodySection*>& sections, std::vector<QPointer<MessageWebView>>& loading) {
  for (auto* section : sections)
    if (MessageWebView* view = section->releaseView()) loading.emplace_back(view);
}

void ReaderView::retire(QWidget* old, std::vector<QPointer<MessageWebView>> loading) {
  old->hide();
  // A view deleted before the event loop runs again takes it along: nothing of it is left to be
  // deleted later over a store that may be gone by then.
  std::erase_if(retired_, [](const QPointer<QWidget>& widget) { return widget.isNull(); });
  retired_.emplace_back(old);
  std::erase_if(loading, [](const QPointer<MessageWebView>& view) { return view.isNull(); });
  if (loading.empty()) {
    old->deleteLater();
    return;
  }
  auto handed = std::make_shared<std::vector<QPointer<MessageWebView>>>(std::move(loading));
  auto deleteWhenEnded = [old, handed] {
    for (const auto& view : *handed)
      if (view && view->loading()) return;
    old->deleteLater();
  };
  for (const auto& view : *handed) {
    connect(view, &MessageWebView::loadEnded, old, deleteWhenEnded);
    // Queued: the view is half destroyed while it says so.
    connect(view, &QObject::destroyed, old, deleteWhenEnded, Qt::QueuedConnection);
  }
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
/// Reopens the stored draft in a compose window (the toolbar's and the draft row's "Edit draft").
void editDraft(AppStore& store, int64_t id) {
  if (!ReaderHooks::shared().editDraftRequest) return;
  ReaderHooks::shared().editDraftRequest(store, id, [](std::optional<ComposeRequest> request) {
    if (request)
      if (auto& opener = WindowOpeners::compose()) opener(*request);
  });
}
} // namespace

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
  const auto& visible = store_.visible();
  for (std::size_t i = 0; i < visible.size(); ++i) {
    if (visible[i].id == email.id) {
      auto* position = textLabel(QString::number(i + 1) + " of " + QString::number(visible.size()), bar, 12,
                                 DSFontWeight::regular, DS::text3);
      position->setObjectName("reader.position");
      row->addWidget(position);
      row->addSpacing(10);
      break;
    }
  }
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

QWidget* ReaderView::column(const Email& email) {
  // Made in the pane's window (hidden until the scroll area shows it): the body sections it keeps
  // from the old column move into it without changing windows.
  auto* page = new QWidget(this);
  page->setObjectName("reader.page");
  styleBox(page, "background: " + css(DS::card) + ";");
  auto* centre = new QHBoxLayout(page);
  centre->setContentsMargins(32, 28, 32, 40);
  auto* content = new QWidget(page);
  content->setMaximumWidth(700);
  centre->addStretch();
  centre->addWidget(content, 100);
  centre->addStretch();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(18);
  auto* header = new QVBoxLayout();
  header->setSpacing(4);
  const QString subject = mailLine(email.subject);
  auto* subjectLabel = textLabel(subject, content, 21, DSFontWeight::semibold, DS::text);
  subjectLabel->setWordWrap(true);
  // Lines break at the pane's width; a long unbroken run must not widen the reader.
  subjectLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  subjectLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ax(subjectLabel, "reader.subject", subject);
  header->addWidget(subjectLabel);
  if (email.thread.size() >= 2)
    header->addWidget(textLabel(QString::number(email.thread.size()) + " messages", content, 12.5, DSFontWeight::regular, DS::text3));
  column->addLayout(header);
  if (auto* summary = AISummaryCard::forReader(store_, email, content)) column->addWidget(summary);
  if (auto* unsubscribe = UnsubscribeBar::forReader(store_, email, content)) column->addWidget(unsubscribe);
  if (email.remoteBlocked >= 1 && !store_.engineRuns()) {
    auto* notice = textLabel("Remote content blocked (" + QString::number(email.remoteBlocked) + ")", content, 12.5,
                             DSFontWeight::regular, DS::text3);
    ax(notice, "reader.remoteBlocked", "Remote content blocked: " + QString::number(email.remoteBlocked) + " items");
    column->addWidget(notice);
  }
  if (auto code = OTPClipboard::code(email)) column->addWidget(new OTPBanner(store_, *code, content));
  if (email.bounce) column->addWidget(new BounceBanner(store_, email, *email.bounce, content));
  if (ReadReceiptActions::offers(email, store_.settings().readReceipts()))
    column->addWidget(new ReadReceiptNotice(store_, email, content));
  QPointer<AppStore> guard(&store_);
  const int64_t id = email.id;
  if (email.folder == "drafts") {
    auto* row = new QHBoxLayout();
    auto* send = new QPushButton(Icons::icon("paperplane", Theme::shared().color(DS::onAccent), 12), "Send", content);
    ax(send, "reader.sendDraftButton", "Send");
    send->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; border-radius: 16px; padding: 0 14px; min-height: 32px; }")
                            .arg(css(DS::onAccent), css(DS::tealFill)));
    connect(send, &QPushButton::clicked, content, [guard, id] {
      if (guard && ReaderHooks::shared().sendDraft) ReaderHooks::shared().sendDraft(*guard, id);
    });
    auto* edit = new QPushButton(Icons::icon("square.and.pencil", Theme::shared().color(DS::teal), 12), "Edit draft", content);
    ax(edit, "reader.editDraftButton", "Edit draft");
    edit->setStyleSheet(QString("QPushButton { color: %1; background: transparent; border: 1px solid %2; border-radius: 16px; padding: 0 14px; min-height: 32px; }")
                            .arg(css(DS::teal), css(DS::tealFill)));
    connect(edit, &QPushButton::clicked, content, [guard, id] {
      if (guard) editDraft(*guard, id);
    });
    row->addWidget(send);
    row->addWidget(edit);
    row->addStretch();
    column->addLayout(row);
  }
  if (store_.state().view == ThreadViewMode::chat) column->addWidget(new ChatThread(store_, email, content));
  else column->addWidget(new MessagesThread(store_, email, content));
  if (email.folder != "drafts") column->addWidget(new QuickReplyCard(store_, email, content));
  column->addStretch();
  return page;
}

} // namespace brisvane
