/*
 * Answers an open conversation in a short box and hands the text on, to a send hook or to the full
 * editor. The store holds the text and files: the field writes each edit there, and the store's
 * changed signal leads back to refresh(), which is also how a suggestion or a cleared reply
 * reaches the field. The static functions take the store and no card, so the card's buttons need
 * just a guarded pointer to it. The conversation itself comes in through the constructor and
 * setEmail(), not through that signal.
 */
#include "Reader/QuickReplyCard.h"

#include "Kit/UTF8.h"
#include "Body/ViewText.h"
#include "Contracts/Demo/SeedText.h"
#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Kit/ElidedLabel.h"
#include "Kit/FlowLayout.h"
#include "Kit/FocusRing.h"
#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/PlainTextInput.h"
#include "Kit/Retire.h"
#include "Kit/Theme.h"
#include "Kit/TokenColor.h"
#include "Reader/AttachmentViews.h"
#include "Reader/ReplySuggestions.h"
#include "Shell/AppStore.h"
#include "Shell/MailboxController.h"
#include "Shell/ReaderController.h"
#include "Shell/ReaderHooks.h"
#include "Support/Text/Unicode.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace brisvane {
using namespace zarodido;

namespace {

// The pointer leads into the given email's thread, so it is good only while that email lives and
// its thread is unchanged. With entries from A, B and the user, in that order, the search from the
// end passes the user's own and gives B's.
const ThreadMsg* target(const Email& email) {
  if (email.thread.empty()) return nullptr;
  for (auto it = email.thread.rbegin(); it != email.thread.rend(); ++it)
    if (!it->me) return &*it;
  return &email.thread.back();
}

std::string sizeText(int64_t bytes) {
  // Units are decimal, and the limit itself still counts as KB: 1000000 bytes give "1000 KB",
  // 1500000 give "1.5 MB".
  if (bytes > 1000000) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", double(bytes) / 1000000);
    return buffer;
  }
  // Adding 500 before the division rounds to the nearest thousand: 1499 gives 1, 1500 gives 2. The
  // lower bound keeps an empty or tiny file from reading "0 KB".
  return std::to_string(std::max<int64_t>(1, (bytes + 500) / 1000)) + " KB";
}

} // namespace

std::string QuickReply::to(const Email& email) {
  const ThreadMsg* m = target(email);
  if (m == nullptr) return email.from;
  if (!m->replyTo.empty()) return m->replyTo.front().name.value_or(m->replyTo.front().email);
  return m->from;
}

// Takes the same branches as to(), since send() passes both to the hook: a name from one source
// with an address from another would mislabel the reply.
std::string QuickReply::toAddress(const Email& email) {
  const ThreadMsg* m = target(email);
  if (m == nullptr) return email.email;
  if (!m->replyTo.empty()) return m->replyTo.front().email;
  return m->email;
}

std::string QuickReply::replySubject(const std::string& subject) {
  // Only the test is lowercased: "RE: Plan" stays as written, "Plan" becomes "Re: Plan".
  return text::asciiLowercased(subject).starts_with("re:") ? subject : "Re: " + subject;
}

void QuickReply::send(AppStore& store) {
  auto selected = store.selected();
  if (!selected) return;
  // Text and files are copied out of the state, so clearReply() further down cannot empty what is
  // being sent. White space alone counts as no text, but files without text are enough to send.
  const std::string body = text::trimmingWhiteSpaceAndLineBreaks(store.state().replyText);
  const auto files = store.state().replyFiles;
  if (body.empty() && files.empty()) return;
  // With no engine the reply exists only as a new entry in the row's thread. Its attachments are
  // described by name, size text and a fixed "FILE" kind; no file is read here.
  if (!store.engineRuns()) {
    std::vector<Attachment> attach;
    for (const auto& chip : files) attach.emplace_back(chip.name, chip.size, "FILE");
    const auto account = store.account(selected->acct);
    const ThreadMsg mine(true, store.myName(selected->acct), account.email, "Just now", SeedText::paras(body), attach,
                         {toAddress(*selected)}, {}, {}, std::nullopt, true, {}, std::nullopt);
    store.reader().clearReply();
    store.mailbox().patchRow(selected->id, [&mine](Email& e) { e.thread.push_back(mine); });
    store.flash("Reply sent");
    return;
  }
  auto& hook = ReaderHooks::shared().sendReply;
  // The hook's answer decides what becomes of the draft: true clears it, while false or an unset
  // hook leaves text and files in place behind the toast, so the user can try again.
  if (hook && hook(store, to(*selected), toAddress(*selected), replySubject(selected->subject), body, files)) {
    store.reader().clearReply();
    return;
  }
  store.flash("Could not send the reply");
}

void QuickReply::useSuggestion(AppStore& store, const std::string& suggestion) {
  std::string text = suggestion;
  // The empty test comes first because back() on an empty string is undefined. "Sounds good" gains
  // a full stop, "Shall we?" stays as it is.
  if (text.empty() || (text.back() != '.' && text.back() != '?' && text.back() != '!')) text += ".";
  text += "\n\n";
  if (auto selected = store.selected()) {
    const std::string name = store.myName(selected->acct);
    // For a name without a space find() gives npos, and substr() then takes the whole name.
    text += name.substr(0, name.find(' '));
  }
  store.reader().setReplyText(text);
}

ComposeRequest QuickReply::takeRequest(AppStore& store, ComposeKind kind) {
  ComposeRequest request;
  request.kind = kind;
  if (kind != ComposeKind::new_ && store.state().selId) request.emailID = std::to_string(*store.state().selId);
  request.prefilledText = store.state().replyText;
  for (const auto& chip : store.state().replyFiles) request.attachmentPaths.push_back(chip.path.value_or(chip.name));
  // Cleared last, because the request is filled from the very state this empties.
  store.reader().clearReply();
  return request;
}

AIChip::AIChip(const QString& label, std::function<void()> action, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* button = new QPushButton(literalButtonText(label), this);
  ax(button, "chip." + AX::slug(label), label);
  button->setCursor(Qt::PointingHandCursor);
  button->setFixedHeight(26);
  button->setFont(Theme::font(12));
  keepStyleSheet(button, [] {
    return QString("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 13px; padding: 0 10px; }"
                   "QPushButton:hover { background: %4; }")
        .arg(css(DS::text), css(DS::card), css(DS::tintBorder), css(DS::tint));
  });
  connect(button, &QPushButton::clicked, this, [action] {
    if (action) action();
  });
  row->addWidget(button);
}

QuickReplyCard::QuickReplyCard(AppStore& store, const Email& email, QWidget* parent)
    : QFrame(parent), store_(store), suggest_(email.suggest) {
  setObjectName("reader.quickReply");
  // The name selector keeps the border off the child labels, which are frames too. The dot is
  // escaped because a style sheet would otherwise read what follows it as a class.
  setStyleSheet(QString("QFrame#reader\\.quickReply { border: 1px solid %1; border-radius: 10px; }").arg(css(DS::hairline)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QHBoxLayout();
  header->setContentsMargins(14, 8, 8, 0);
  header->setSpacing(8);
  auto label = [this](const QString& text, double size, DSFontWeight weight, const DSColor& color) {
    auto* l = new QLabel(text, this);
    l->setTextFormat(Qt::PlainText);
    l->setFont(Theme::font(size, weight));
    l->setStyleSheet("color: " + css(color));
    return l;
  };
  header->addWidget(label("Quick reply", 12.5, DSFontWeight::semibold, DS::text));
  header->addWidget(label("to", 12.5, DSFontWeight::regular, DS::text3));
  auto* pill = elidedLabel(mailLine(QuickReply::to(email)), this, 12.5, DSFontWeight::regular, DS::text);
  to_ = pill;
  pill->setObjectName("reader.quickReply.to");
  // The pill's inset as margins, not as style-sheet padding: the label measures and cuts its text
  // inside its margins, and padding it does not know of would clip the name's end with no ellipsis.
  pill->setStyleSheet(pill->styleSheet() + "; background: " + css(DS::chatBubble) + "; border-radius: 5px;");
  pill->setContentsMargins(7, 2, 7, 2);
  header->addWidget(pill);
  header->addStretch(1);
  auto* expand = new IconButton("arrow.up.left.and.arrow.down.right", "Open full editor", 28, 12, DS::text2, DS::pillTrack,
                                "reader.quickReply.expand", this);
  QPointer<AppStore> guard(&store);
  connect(expand, &QAbstractButton::clicked, this, [guard] {
    if (!guard) return;
    const ComposeRequest request = QuickReply::takeRequest(*guard, ComposeKind::reply);
    if (auto& opener = WindowOpeners::compose()) opener(request);
  });
  header->addWidget(expand);
  column->addLayout(header);
  field_ = new PlainTextInput(this);
  ax(field_, "reader.quickReply.field", "Quick reply");
  field_->setPlaceholderText("Write a reply");
  field_->setFont(Theme::font(14));
  field_->setMinimumHeight(76);
  field_->setFrameShape(QFrame::NoFrame);
  // Filled before textChanged is connected, so a reply kept from an earlier card is shown without
  // being written to the state again.
  field_->setPlainText(q(store.state().replyText));
  connect(field_, &QPlainTextEdit::textChanged, this, [this] {
    store_.reader().setReplyText(field_->toPlainText().toStdString());
  });
  auto* fieldBox = new QVBoxLayout();
  fieldBox->setContentsMargins(14, 10, 14, 6);
  fieldBox->addWidget(field_);
  column->addLayout(fieldBox);
  files_ = new QWidget(this);
  new QVBoxLayout(files_);
  files_->layout()->setContentsMargins(14, 0, 14, 10);
  column->addWidget(files_);
  auto* attachBar = new QHBoxLayout();
  attachBar->setContentsMargins(10, 4, 10, 4);
  attachBar->addStretch();
  auto* attach = new QPushButton(Icons::icon("paperclip", Theme::shared().color(DS::avatarFg), 13), "Attach", this);
  attach->setFlat(true);
  ax(attach, "reader.quickReply.attach", "Attach file to reply");
  connect(attach, &QPushButton::clicked, this, [guard] {
    if (!guard) return;
    const QStringList paths = QFileDialog::getOpenFileNames(nullptr, "Attach files");
    std::vector<FileChip> chips;
    for (const QString& path : paths) {
      const QFileInfo info(path);
      chips.push_back(
          FileChip{QUuid::createUuid(), info.fileName().toStdString(), sizeText(info.size()), path.toStdString()});
    }
    guard->reader().addReplyFiles(chips);
  });
  attachBar->addWidget(attach);
  column->addLayout(attachBar);
  auto* suggestions = new QVBoxLayout();
  suggestions_ = suggestions;
  suggestions->setContentsMargins(14, 10, 10, 10);
  suggestions->setSpacing(8);
  auto* send = new QPushButton("Send", this);
  ax(send, "reader.quickReply.send", "Send reply");
  send->setFixedHeight(26);
  send->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; border-radius: 13px; padding: 0 14px; }")
                          .arg(css(DS::onAccent), css(DS::tealFill)));
  connect(send, &QPushButton::clicked, this, [guard] {
    if (guard) QuickReply::send(*guard);
  });
  // Send sits in whichever row heads the suggestions: the live row is given the button, otherwise
  // it goes beside the label below. live_ stays null in the second case, and setEmail() tells the
  // two apart by it.
  if (AISuggestionRow::wanted(store)) {
    live_ = new AISuggestionRow(store, email, send, this);
    suggestions->addWidget(live_);
  } else {
    auto* topRow = new QHBoxLayout();
    auto* aiLabel = label("AI suggestions", 12, DSFontWeight::medium, DS::teal);
    aiLabel->setObjectName("reader.aiSuggestionsLabel");
    topRow->addWidget(aiLabel);
    topRow->addStretch();
    topRow->addWidget(send);
    suggestions->addLayout(topRow);
  }
  if (live_ == nullptr) {
    chips_ = suggestionChips(email);
    suggestions->addWidget(chips_);
  }
  column->addLayout(suggestions);
  connect(&store, &AppStore::changed, this, [this](AppStore::Fields fields) {
    if (fields & AppStore::Reply) refresh();
  });
  refresh();
}

QWidget* QuickReplyCard::suggestionChips(const Email& email) {
  auto* chips = new QWidget(this);
  chips->setVisible(!email.suggest.empty());
  auto* flow = new FlowLayout(6, 6, chips);
  flow->setContentsMargins(0, 0, 0, 0);
  QPointer<AppStore> guard(&store_);
  for (const auto& suggestion : email.suggest)
    flow->addWidget(new AIChip(q(suggestion), [guard, suggestion] {
      if (guard) QuickReply::useSuggestion(*guard, suggestion);
    }, chips));
  return chips;
}

void QuickReplyCard::setEmail(const Email& email) {
  // Each part is compared on its own: a copy of the conversation kept to compare it whole would
  // cost a long message's patches their time.
  const QString to = mailLine(QuickReply::to(email));
  if (to_->fullText() != to) to_->setFullText(to);
  // The live row asks about the message as the app holds it when asked; the stored chips are made
  // anew when they changed.
  if (live_ == nullptr && suggest_ != email.suggest) {
    suggest_ = email.suggest;
    QWidget* old = chips_;
    // The focus is noted while the old chips still stand and given back once the new ones are in
    // the layout, so a patch does not throw a keyboard user out of the row.
    const KeptFocus focus = KeptFocus::take({old});
    chips_ = suggestionChips(email);
    suggestions_->replaceWidget(old, chips_);
    focus.restore({chips_});
    retireChild(old);
  }
}

void QuickReplyCard::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    field_->setFocus(Qt::MouseFocusReason);
    event->accept();
    return;
  }
  QFrame::mousePressEvent(event);
}

void QuickReplyCard::refresh() {
  const QString text = q(store_.state().replyText);
  // Typing comes back here through the store. setPlainText() would move the caret to the start and
  // drop the undo history, so the field is touched only when its text really differs, as after a
  // suggestion or a send.
  if (field_->toPlainText() != text) field_->setPlainText(text);
  // shownFiles_ starts empty and so equals a state without files; filesBuilt_ makes the first run
  // go on all the same and hide files_ with its margins.
  if (filesBuilt_ && shownFiles_ == store_.state().replyFiles) return;
  filesBuilt_ = true;
  shownFiles_ = store_.state().replyFiles;
  for (auto* old : files_->findChildren<FileChipRow*>(QString(), Qt::FindDirectChildrenOnly)) {
    // The call may come from a click inside this very row, when a chip is removed, so deletion
    // waits for the event loop. Unparented at once, the row takes no more room and does not turn
    // up in the next search.
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  files_->setVisible(!shownFiles_.empty());
  if (shownFiles_.empty()) return;
  QPointer<AppStore> guard(&store_);
  files_->layout()->addWidget(new FileChipRow(shownFiles_, [guard](const FileChip& chip) {
    // Removed by id, since two attached files may share a name.
    if (guard) guard->reader().removeReplyFile(chip.id);
  }, "reader.quickReply.attachment", files_));
}

} // namespace brisvane
