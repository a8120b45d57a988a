/*
 * Runs one recipient line as an editor over the draft's state. Key presses, focus changes and
 * edits of the line edit arrive through the event filter and textEdited, are split into entries,
 * and leave as recipients and leftover text written to the draft. The draft's changed signal leads
 * back to refresh, which redraws line, chips and suggestions from that state. The widget itself
 * keeps just what the draft does not hold: the flag for bad text, the suggestion list's open state
 * and highlight, and whether the line has focus.
 */
#include "Compose/RecipientTokenField.h"

#include "Body/ViewText.h"
#include "Compose/ComposeRecovery.h"
#include "Compose/ComposerDraft.h"
#include "Compose/EmailAddress.h"
#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Kit/FlowLayout.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "Shell/AppStore.h"
#include "Support/Text/Unicode.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

// A QChar is one UTF-16 unit; the separators are all ASCII, so half of a surrogate pair can't
// match one.
bool isSeparatorChar(QChar c) { return EmailAddress::isSeparator(c.unicode(), true); }

/// One committed recipient: the name and a round remove button.
QWidget* makeChip(const Recipient& recipient, RecipientField field, std::function<void()> remove) {
  // The chip is made without a parent, so the caller has to give it one.
  auto* chip = new QFrame();
  chip->setObjectName(QString("compose.%1.chip.%2").arg(toString(field), QString::fromStdString(recipient.email)));
  chip->setFixedHeight(26);
  const auto paint = [chip] {
    chip->setStyleSheet(QString("QFrame { background: %1; border-radius: 13px; } QLabel { color: %2; }")
                            .arg(css(DS::tint), css(DS::teal)));
  };
  paint();
  // The colours are written into the style sheet as text, so a theme change has to build it again.
  // With the chip as context, the connection ends when the chip is destroyed.
  QObject::connect(&Theme::shared(), &Theme::changed, chip, paint);
  auto* layout = new QHBoxLayout(chip);
  layout->setContentsMargins(10, 0, 3, 0);
  layout->setSpacing(3);
  auto* name = new QLabel(mailLine(recipient.name));
  // QLabel would otherwise guess the format and could render a name that looks like markup.
  name->setTextFormat(Qt::PlainText);
  name->setFont(Theme::font(12.5, DSFontWeight::medium));
  layout->addWidget(name);
  auto* button = new IconButton("xmark", "Remove " + mailLine(recipient.email), 20, 8, DS::teal, DS::tintBorder,
                                QString("compose.%1.remove.%2").arg(toString(field), QString::fromStdString(recipient.email)));
  // A tool tip guesses its format: an address taken from a message is escaped so it shows as written.
  button->setToolTip(Qt::convertFromPlainText("Remove " + mailLine(recipient.email)));
  QObject::connect(button, &QAbstractButton::clicked, chip, [remove] { remove(); });
  layout->addWidget(button);
  return chip;
}

} // namespace

RecipientTokenField::RecipientTokenField(RecipientField field, ComposerDraft& draft, QWidget* trailing, QWidget* parent)
    : QWidget(parent), field_(field), draft_(&draft), trailing_(trailing) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 9, 0, 9);
  column->setSpacing(4);
  flow_ = new QWidget(this);
  flowLayout_ = new FlowLayout(6, 6, flow_);
  flowLayout_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(flow_);
  line_ = new QLineEdit(flow_);
  line_->setFrame(false);
  line_->setMinimumSize(120, 26);
  line_->setFont(Theme::font(13));
  ax(line_, QString("compose.%1").arg(toString(field)),
     field == RecipientField::to ? "To" : field == RecipientField::cc ? "Cc" : "Bcc");
  line_->installEventFilter(this);
  // textEdited fires for the user's edits but not for setText or clear, so refresh can write to
  // the line without coming back into textChanged.
  connect(line_, &QLineEdit::textEdited, this, [this](const QString& text) { textChanged(text); });
  flowLayout_->addWidget(line_);
  if (trailing_) {
    // From here the trailing view belongs to this widget's tree and is destroyed with it.
    trailing_->setParent(flow_);
    flowLayout_->addWidget(trailing_);
  }
  suggestionList_ = new QFrame(this);
  suggestionList_->setObjectName(QString("compose.%1.suggestions").arg(toString(field)));
  suggestionList_->setMaximumWidth(360);
  suggestionLayout_ = new QVBoxLayout(suggestionList_);
  suggestionLayout_->setContentsMargins(4, 4, 4, 4);
  suggestionLayout_->setSpacing(0);
  suggestionList_->hide();
  column->addWidget(suggestionList_, 0, Qt::AlignLeft);
  connect(&draft, &ComposerDraft::changed, this, &RecipientTokenField::refresh);
  connect(&Theme::shared(), &Theme::changed, this, &RecipientTokenField::restyle);
  refresh();
}

// Reads the draft, not the line edit: during an edit the two differ until the new text is stored.
// Once the draft is destroyed the guarded pointer is null and the text is empty.
std::string RecipientTokenField::text() const { return draft_ ? draft_->cmp().input(field_) : std::string(); }

std::vector<Recipient> RecipientTokenField::chips() const { return draft_ ? draft_->cmp().list(field_) : std::vector<Recipient>{}; }

void RecipientTokenField::storeText(const std::string& value) {
  if (!draft_) return;
  draft_->edit([&](ComposerState& s) { s.inputs[field_] = value; });
}

void RecipientTokenField::requestFocus() {
  line_->setFocus(Qt::OtherFocusReason);
  // Set here as well as on FocusIn, because Qt sends that event only once the window is active.
  focused_ = true;
}

void RecipientTokenField::refresh() {
  if (!draft_) return;
  const QString wanted = QString::fromStdString(text());
  // setText moves the cursor to the end and drops the undo history, so it is skipped when the text
  // already matches; otherwise typing in the middle of a word would throw the cursor to its end.
  if (line_->text() != wanted) line_->setText(wanted);
  line_->setPlaceholderText(chips().empty() ? "Add people" : QString());
  rebuildChips();
  rebuildSuggestions();
  restyle();
}

void RecipientTokenField::rebuildChips() {
  const auto current = chips();
  std::vector<QUuid> ids;
  for (const auto& chip : current) ids.push_back(chip.id);
  // Ids are compared in order, so a draft change that leaves the recipients as they are, such as
  // each typed letter, doesn't recreate the chips.
  if (ids == shownChips_) return;
  shownChips_ = ids;
  for (QWidget* widget : chipWidgets_) {
    flowLayout_->removeWidget(widget);
    // The removal may come from this chip's own button while its clicked signal is still running,
    // so the deletion waits for the event loop.
    widget->deleteLater();
  }
  chipWidgets_.clear();
  // Chips go before the line edit: take the line and the trailing view out and add them after.
  flowLayout_->removeWidget(line_);
  if (trailing_) flowLayout_->removeWidget(trailing_);
  for (const auto& recipient : current) {
    QPointer<ComposerDraft> draft = draft_;
    // The handler holds the recipient's id rather than its position, which would shift when an
    // earlier chip goes.
    const QUuid id = recipient.id;
    const RecipientField field = field_;
    QWidget* chip = makeChip(recipient, field_, [draft, field, id] {
      if (draft) draft->removeRecipient(field, id);
    });
    chip->setParent(flow_);
    // setParent hides a widget, so the chip has to be shown again.
    chip->show();
    flowLayout_->addWidget(chip);
    chipWidgets_.push_back(chip);
  }
  flowLayout_->addWidget(line_);
  if (trailing_) flowLayout_->addWidget(trailing_);
  flow_->updateGeometry();
}

std::vector<Contact> RecipientTokenField::suggestions() const {
  // The list is worked out anew on each call and is empty while closed, so callers can take an
  // empty result to mean that there is nothing to pick.
  if (!suggestOpen_ || !draft_ || text::trimmingWhiteSpaceAndLineBreaks(text()).empty()) return {};
  return draft_->suggestions(text());
}

std::optional<Contact> RecipientTokenField::chosen() const {
  const auto list = suggestions();
  // A complete address in the line wins over the suggestions: Return then commits what was typed
  // instead of the highlighted contact.
  if (list.empty() || EmailAddress::isValid(text())) return std::nullopt;
  // The highlight may point past a list that has become shorter: with highlight_ at 4 and two
  // matches, the contact at index 1 is chosen.
  return list[static_cast<std::size_t>(std::min<int>(static_cast<int>(list.size()) - 1, highlight_))];
}

void RecipientTokenField::rebuildSuggestions() {
  while (QLayoutItem* item = suggestionLayout_->takeAt(0)) {
    // takeAt hands over the layout item but not its widget, so both need deleting. The row may be
    // the one whose click led here, hence the delayed deletion.
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  const auto list = suggestions();
  suggestionList_->setVisible(!list.empty());
  // The same clamp as in chosen, so the tinted row is the one that Return picks. For an empty list
  // it gives -1 and the loop doesn't run.
  const int shown = std::min<int>(static_cast<int>(list.size()) - 1, highlight_);
  for (int i = 0; i < static_cast<int>(list.size()); ++i) {
    const Contact contact = list[static_cast<std::size_t>(i)];
    auto* row = new QPushButton(suggestionList_);
    row->setFlat(true);
    row->setFixedHeight(26);
    row->setText(mailLine(contact.name) + "   " + mailLine(contact.address));
    row->setStyleSheet(QString("QPushButton { text-align: left; padding: 0 10px; border: none; border-radius: 6px; "
                               "color: %1; background: %2; }")
                           .arg(css(DS::text), i == shown ? css(DS::tint) : "transparent"));
    ax(row, QString("compose.%1.suggestion.%2").arg(toString(field_), QString::fromStdString(contact.address)),
       mailLine(contact.name + " " + contact.address));
    connect(row, &QPushButton::clicked, this, [this, contact] { pick(contact); });
    suggestionLayout_->addWidget(row);
  }
  // A dot in a style sheet selector starts a class name, so the dots of the object name are
  // escaped; otherwise the rule wouldn't match this frame.
  suggestionList_->setStyleSheet(QString("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 8px; }")
                                     .arg(suggestionList_->objectName().replace('.', "\\."), css(DS::card), css(DS::cardBorder)));
}

void RecipientTokenField::restyle() {
  const auto problem = flaggedProblem();
  // Flagged text can lack a problem sentence; the tooltip is then empty and the flagged colours
  // still apply.
  line_->setToolTip(flagged_ && problem ? QString::fromStdString(*problem) : QString());
  line_->setAccessibleDescription(line_->toolTip());
  line_->setTextMargins(flagged_ ? 8 : 0, 0, flagged_ ? 8 : 0, 0);
  line_->setStyleSheet(QString("QLineEdit { color: %1; background: %2; border-radius: 13px; }")
                           .arg(flagged_ ? css(DS::error) : css(DS::text), flagged_ ? css(DS::errorBg) : "transparent"));
}

void RecipientTokenField::textChanged(const QString& input) {
  if (!draft_) return;
  // Each edit starts unflagged, and the flag is raised again below if a finished piece is still
  // not an address.
  flagged_ = false;
  const std::string newText = input.toStdString();
  const std::string current = text();
  // Only a real change reopens the list and returns the highlight to the first row, so suggestions
  // closed with Escape stay closed until the text differs.
  if (newText != current) {
    suggestOpen_ = true;
    highlight_ = 0;
  }
  const bool endsWithSeparator = !input.isEmpty() && isSeparatorChar(input.back());
  const bool hasSeparator = std::any_of(input.begin(), input.end(), isSeparatorChar);
  if (!hasSeparator) {
    storeText(newText);
    return;
  }
  const auto pieces = EmailAddress::entries(newText, true, true);
  const long growth = static_cast<long>(text::characterCount(newText)) - static_cast<long>(text::characterCount(current));
  std::vector<std::string> remaining;
  std::vector<EmailAddress::Mailbox> adding;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const bool followed = i + 1 < pieces.size() || endsWithSeparator;
    const bool complete = followed || growth > 1;
    if (complete && EmailAddress::isValid(pieces[i])) {
      adding.push_back(EmailAddress::mailbox(pieces[i]));
      continue;
    }
    remaining.push_back(pieces[i]);
    // The last piece isn't flagged while no separator follows it, since the user may still be
    // typing it.
    if (complete && followed) flagged_ = true;
  }
  draft_->addRecipients(field_, adding);
  std::string joined;
  for (const auto& piece : remaining) joined += (joined.empty() ? "" : " ") + piece;
  storeText(joined);
  if (joined.empty()) clearFieldEditor();
  restyle();
}

void RecipientTokenField::pasteText(const QString& pasted) {
  QString current = line_->text();
  // The selection is replaced, or with none the text goes in at the cursor. In "abc" with "b"
  // selected, start is 1 and length is 1. The line edit is not changed first; textChanged gets the
  // combined text directly.
  const int start = line_->hasSelectedText() ? line_->selectionStart() : line_->cursorPosition();
  const int length = line_->hasSelectedText() ? static_cast<int>(line_->selectedText().size()) : 0;
  current.replace(start, length, pasted);
  textChanged(current);
}

// Unlike textChanged, this treats the last piece as complete too. The result is true when at least
// one address became a chip, even if other text stays behind; the Tab key relies on that.
bool RecipientTokenField::commitPending(bool flagInvalid) {
  if (!draft_) return false;
  const std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(text());
  if (trimmed.empty()) return false;
  bool committed = false;
  std::vector<std::string> remaining;
  std::vector<EmailAddress::Mailbox> adding;
  for (const auto& piece : EmailAddress::entries(trimmed, true, true)) {
    if (EmailAddress::isValid(piece)) {
      adding.push_back(EmailAddress::mailbox(piece));
      committed = true;
    } else {
      remaining.push_back(piece);
    }
  }
  draft_->addRecipients(field_, adding);
  std::string joined;
  for (const auto& piece : remaining) joined += (joined.empty() ? "" : " ") + piece;
  storeText(joined);
  // This can raise the flag but not lower it, so a call with flagInvalid false leaves an earlier
  // flag standing.
  if (flagInvalid && !remaining.empty()) flagged_ = true;
  restyle();
  return committed;
}

void RecipientTokenField::pick(const Contact& contact) {
  if (!draft_) return;
  bool present = false;
  for (const auto& chip : chips()) present = present || text::lowercased(chip.email) == text::lowercased(contact.address);
  if (!present) draft_->addContact(field_, contact);
  flagged_ = false;
  suggestOpen_ = false;
  highlight_ = 0;
  storeText("");
  clearFieldEditor();
  refresh();
}

bool RecipientTokenField::pullBackLastChip() {
  // Any text in the line, even a space, stops this, so Backspace goes on deleting characters
  // first.
  if (!draft_ || !text().empty()) return false;
  const auto current = chips();
  if (current.empty()) return false;
  const Recipient last = current.back();
  draft_->removeRecipient(field_, last.id);
  // The address alone comes back as text; the recipient's name is dropped with the chip.
  storeText(last.email);
  return true;
}

void RecipientTokenField::clearFieldEditor() {
  QPointer<RecipientTokenField> self(this);
  // Waits until control is back in the event loop, so the line edit has finished the key or edit
  // that led here before it is cleared. The focus request takes one more turn, after the clearing.
  // Both steps check that the widget still exists.
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->storeText("");
    self->line_->clear();
    QTimer::singleShot(0, self, [self] {
      if (self) self->requestFocus();
    });
  });
}

std::optional<std::string> RecipientTokenField::flaggedProblem() const {
  for (const auto& piece : EmailAddress::entries(text(), true, true)) {
    // Pieces made up entirely of trimmed characters, such as "<>", hold no address to complain
    // about. The first problem found is returned, whether or not the line is flagged.
    if (EmailAddress::trimmed(piece).empty()) continue;
    if (auto problem = EmailAddress::problem(piece)) return problem;
  }
  return std::nullopt;
}

bool RecipientTokenField::eventFilter(QObject* watched, QEvent* event) {
  if (watched != line_) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::FocusIn) {
    focused_ = true;
  } else if (event->type() == QEvent::FocusOut) {
    focused_ = false;
    commitPending(true);
    if (draft_ && draft_->store()) {
      QPointer<RecipientTokenField> self(this);
      // The list outlives the focus for a short delay and closes only if the line has not got the
      // focus back by then.
      draft_->store()->clock().schedule(0.3, [self] {
        if (self && !self->focused_) {
          self->suggestOpen_ = false;
          self->rebuildSuggestions();
        }
      });
    }
  } else if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Paste)) {
      pasteText(QApplication::clipboard()->text());
      // Reporting the key as handled keeps the line edit from inserting the clipboard a second
      // time.
      return true;
    }
    const auto list = suggestions();
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (auto contact = chosen()) pick(*contact);
      else commitPending(true);
      return true;
    case Qt::Key_Tab:
      if (auto contact = chosen()) {
        pick(*contact);
        return true;
      }
      // Tab stays in the line when it made a chip. With nothing committed it is passed on and
      // moves the focus as usual.
      return commitPending(true);
    case Qt::Key_Down:
      // With no list showing, the key goes on to the line edit; the same holds for Up and Escape.
      if (list.empty()) return false;
      highlight_ = std::min<int>(static_cast<int>(list.size()) - 1, highlight_ + 1);
      // The highlight is part of the row style sheets, so moving it means building the rows again.
      rebuildSuggestions();
      return true;
    case Qt::Key_Up:
      if (list.empty()) return false;
      highlight_ = std::max(0, highlight_ - 1);
      rebuildSuggestions();
      return true;
    case Qt::Key_Escape:
      if (list.empty()) return false;
      suggestOpen_ = false;
      rebuildSuggestions();
      return true;
    case Qt::Key_Backspace:
      // A handled Backspace must not reach the line edit, which now holds the pulled-back address
      // and would lose its last character. Combinations with Control, Alt or Meta keep their usual
      // editing meaning.
      if ((key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0 && pullBackLastChip())
        return true;
      return false;
    default:
      break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

} // namespace brisvane
