/*
 * Builds the centred column of one open conversation and then keeps patching it. The constructor
 * lays out the header, attaches the notice rows and adds a closing stretch, then calls update, the
 * same path later refreshes take. update sets the header texts, compares notice keys to find which
 * notices to remake, and then places the thread and the quick reply. That order matters: the
 * thread finds its first place from the closing stretch, and the reply finds its place from the
 * thread. Widgets that drop out are retired, and draft actions reach the rest of the app through
 * ReaderHooks.
 */
#include "Reader/ReaderPage.h"

#include "AI/AISummaryViews.h"
#include "Body/BodyWidgets.h"
#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Retire.h"
#include "Kit/Theme.h"
#include "Reader/OTPClipboard.h"
#include "Reader/QuickReplyCard.h"
#include "Reader/ReaderNotices.h"
#include "Reader/ReaderThreads.h"
#include "Reader/RetiredWidgets.h"
#include "Shell/AppStore.h"
#include "Shell/ComposeRequest.h"
#include "Shell/ReaderHooks.h"
#include "Shell/SettingsStore.h"
#include "Triage/UnsubscribeBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

/// The subject as the reader shows it: one line of mail text made safe.
QString shownSubject(const Email& email) { return mailLine(email.subject); }

// A thread of 0 or 1 entries gives an empty text, which callers take as the sign to hide the
// label; 2 entries give "2 messages".
QString countLine(const Email& email) {
  return email.thread.size() >= 2 ? QString::number(email.thread.size()) + " messages" : QString();
}

} // namespace

// The request comes back through a callback, and an empty one opens nothing. The callback captures
// nothing, so it does not depend on the page that started it still being there.
void editDraft(AppStore& store, int64_t id) {
  if (!ReaderHooks::shared().editDraftRequest) return;
  ReaderHooks::shared().editDraftRequest(store, id, [](std::optional<ComposeRequest> request) {
    if (request)
      if (auto& opener = WindowOpeners::compose()) opener(*request);
  });
}

ReaderPage::ReaderPage(AppStore& store, RetiredWidgets& retired, int64_t conversation, const Email& email,
                       QWidget* parent)
    : QWidget(parent), store_(store), retired_(retired), conversation_(conversation) {
  setObjectName("reader.page");
  styleBox(this, "background: " + css(DS::card) + ";");
  auto* centre = new QHBoxLayout(this);
  centre->setContentsMargins(32, 28, 32, 40);
  content_ = new QWidget(this);
  content_->setMaximumWidth(700);
  centre->addStretch();
  // The large factor lets the content take the width first, up to its maximum; the side stretches
  // share only what is left. In a pane 1000 wide the margins leave 936, the content takes 700 and
  // the rest is split between the two sides.
  centre->addWidget(content_, 100);
  centre->addStretch();
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(18);
  auto* header = new QVBoxLayout();
  header->setSpacing(4);
  subject_ = textLabel(shownSubject(email), content_, 21, DSFontWeight::semibold, DS::text);
  subject_->setWordWrap(true);
  // Lines break at the pane's width; a long unbroken run must not widen the reader.
  subject_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  subject_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ax(subject_, "reader.subject", shownSubject(email));
  header->addWidget(subject_);
  count_ = textLabel(countLine(email), content_, 12.5, DSFontWeight::regular, DS::text3);
  count_->setVisible(!count_->text().isEmpty());
  header->addWidget(count_);
  column_->addLayout(header);
  // The notices follow the header; the thread, the quick reply and the stretch follow them.
  notices_.attach(column_, 1);
  // Has to be in the column before update runs, because placeThread takes the last item to be this
  // stretch when it places the first thread.
  column_->addStretch();
  update(email);
}

// The accessible text is set together with the visible subject, so the two stay equal. The count
// label is hidden, not removed, so a thread growing from 1 to 2 messages only has to show it
// again.
void ReaderPage::setHeader(const Email& email) {
  const QString subject = shownSubject(email);
  if (subject_->text() != subject) {
    subject_->setText(subject);
    ax(subject_, "reader.subject", subject);
  }
  const QString count = countLine(email);
  if (count_->text() != count) count_->setText(count);
  count_->setVisible(!count.isEmpty());
}

// Outgoing notices are retired only after their replacements have been made. placeThread comes
// before placeReply, which needs a valid thread_ to stand under.
void ReaderPage::update(const Email& email) {
  setHeader(email);
  const std::vector<QWidget*> going = notices_.plan(noticeKeys(email));
  notices_.make([&](const NoticeKey& key, std::size_t) { return makeNotice(email, key); });
  for (QWidget* notice : going) retireChild(notice);
  placeThread(email);
  placeReply(email);
}

// Gives one key for each Kind, in the same order every time, even for notices with nothing to
// show. A key must hold whatever its notice displays or captures: a value left out could change
// without the notice being remade.
std::vector<ReaderPage::NoticeKey> ReaderPage::noticeKeys(const Email& email) const {
  Email seen = email;
  seen.unread = false;
  seen.starred = false;
  Email plain = seen;
  plain.thread.clear();
  using Kind = NoticeKey::Kind;
  std::vector<NoticeKey> keys;
  // This key keeps the thread, unlike the ones built from plain, so a message added to the
  // conversation remakes the summary card but not the unsubscribe bar.
  keys.push_back({Kind::summary, seen, store_.state().summaryFor == std::optional<int64_t>(email.id), {}});
  // The flag stays false because makeNotice does not read it for this kind:
  // UnsubscribeBar::forReader decides, and a null result hides the holder.
  keys.push_back({Kind::unsubscribe, plain, false, {}});
  // The number is part of the key, so going from 3 blocked items to 4 remakes the label with the
  // new count.
  keys.push_back({Kind::remoteBlocked, std::nullopt, email.remoteBlocked >= 1 && !store_.engineRuns(),
                  std::to_string(email.remoteBlocked)});
  const auto code = OTPClipboard::code(email);
  keys.push_back({Kind::oneTimeCode, std::nullopt, code.has_value(), code.value_or("")});
  // The message goes into the key only when there is a bounce; otherwise any change to an ordinary
  // message would remake an empty holder. The read receipt below follows the same rule.
  keys.push_back({Kind::bounce, email.bounce ? std::optional<Email>(plain) : std::nullopt, email.bounce.has_value(), {}});
  const bool receipt = ReadReceiptActions::offers(email, store_.settings().readReceipts());
  keys.push_back({Kind::readReceipt, receipt ? std::optional<Email>(plain) : std::nullopt, receipt, {}});
  // The draft buttons capture the id, so another draft in the same place needs new buttons.
  keys.push_back({Kind::draft, std::nullopt, email.folder == "drafts", std::to_string(email.id)});
  return keys;
}

// Expects a key that noticeKeys made from this same email: the bounce case dereferences
// email.bounce on the strength of key.shown alone.
QWidget* ReaderPage::makeNotice(const Email& email, const NoticeKey& key) {
  // Each notice in a holder of its own, hidden while it has nothing to show (a hidden row takes
  // no space in the column).
  auto* holder = new QWidget(content_);
  auto* box = new QVBoxLayout(holder);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  QWidget* shown = nullptr;
  using Kind = NoticeKey::Kind;
  switch (key.kind) {
  case Kind::summary: shown = key.shown ? AISummaryCard::forReader(store_, email, holder) : nullptr; break;
  case Kind::unsubscribe: shown = UnsubscribeBar::forReader(store_, email, holder); break;
  case Kind::remoteBlocked:
    if (key.shown) {
      auto* notice = textLabel("Remote content blocked (" + QString::number(email.remoteBlocked) + ")", holder, 12.5,
                               DSFontWeight::regular, DS::text3);
      ax(notice, "reader.remoteBlocked", "Remote content blocked: " + QString::number(email.remoteBlocked) + " items");
      shown = notice;
    }
    break;
  case Kind::oneTimeCode:
    if (key.shown) shown = new OTPBanner(store_, key.text, holder);
    break;
  case Kind::bounce:
    if (key.shown) shown = new BounceBanner(store_, email, *email.bounce, holder);
    break;
  case Kind::readReceipt:
    if (key.shown) shown = new ReadReceiptNotice(store_, email, holder);
    break;
  case Kind::draft:
    if (!key.shown) break;
    {
      // The click handlers outlive this call, so they hold the store weakly and a copy of the id,
      // not the email reference.
      QPointer<AppStore> guard(&store_);
      const int64_t id = email.id;
      auto* controls = new QWidget(holder);
      auto* row = new QHBoxLayout(controls);
      row->setContentsMargins(0, 0, 0, 0);
      auto* send = new QPushButton(Icons::icon("paperplane", Theme::shared().color(DS::onAccent), 12), "Send", controls);
      ax(send, "reader.sendDraftButton", "Send");
      send->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; border-radius: 16px; padding: 0 14px; min-height: 32px; }")
                              .arg(css(DS::onAccent), css(DS::tealFill)));
      connect(send, &QPushButton::clicked, controls, [guard, id] {
        if (guard && ReaderHooks::shared().sendDraft) ReaderHooks::shared().sendDraft(*guard, id);
      });
      auto* edit = new QPushButton(Icons::icon("square.and.pencil", Theme::shared().color(DS::teal), 12), "Edit draft", controls);
      ax(edit, "reader.editDraftButton", "Edit draft");
      edit->setStyleSheet(QString("QPushButton { color: %1; background: transparent; border: 1px solid %2; border-radius: 16px; padding: 0 14px; min-height: 32px; }")
                              .arg(css(DS::teal), css(DS::tealFill)));
      connect(edit, &QPushButton::clicked, controls, [guard, id] {
        if (guard) editDraft(*guard, id);
      });
      row->addWidget(send);
      row->addWidget(edit);
      row->addStretch();
      shown = controls;
    }
    break;
  }
  if (shown != nullptr) box->addWidget(shown);
  else holder->setVisible(false);
  return holder;
}

// With the layout unchanged the existing thread takes the new message itself. The first call
// always builds, since thread_ is still null even when the view equals the initial view_.
void ReaderPage::placeThread(const Email& email) {
  const ThreadViewMode view = store_.state().view;
  if (thread_ != nullptr && view == view_) {
    if (auto* cards = qobject_cast<MessagesThread*>(thread_)) cards->update(email);
    else if (auto* chat = qobject_cast<ChatThread*>(thread_)) chat->update(email);
    return;
  }
  // The other layout: made in place of the one shown.
  view_ = view;
  QWidget* old = thread_;
  const std::vector<QWidget*> going = old != nullptr ? std::vector<QWidget*>{old} : std::vector<QWidget*>{};
  // The lambda borrows locals by reference and placeReply reads thread_ right afterwards, so it
  // has to run before replace returns.
  retired_.replace(going, &email, false, [&] {
    if (view == ThreadViewMode::chat) thread_ = new ChatThread(store_, email, content_);
    else thread_ = new MessagesThread(store_, retired_, email, content_);
    // The old thread's index is read before it leaves the layout, so the new one lands in the same
    // slot, above the reply. On the first build the slot is the stretch's: with the header, seven
    // notice holders and the stretch, count() is 9, so the thread goes in at 8 and the stretch
    // moves to 9.
    const int at = old != nullptr ? column_->indexOf(old) : column_->count() - 1;
    if (old != nullptr) column_->removeWidget(old);
    column_->insertWidget(at, thread_);
  });
}

void ReaderPage::placeReply(const Email& email) {
  const bool wanted = email.folder != "drafts";
  if (reply_ != nullptr && wanted) {
    reply_->setEmail(email);
    return;
  }
  // Reached with a card only when the message is now in drafts. Clearing the pointer lets a later
  // update make a new card if the message leaves that folder.
  if (reply_ != nullptr) {
    retireChild(reply_);
    reply_ = nullptr;
  }
  if (!wanted) return;
  reply_ = new QuickReplyCard(store_, email, content_);
  column_->insertWidget(column_->indexOf(thread_) + 1, reply_);
}

} // namespace brisvane
