/*
 * Sizes a text field to its content: a change of text, limits or line height, or a new width,
 * leads to refit(), which measures the wrapped lines, bounds them by the cap and sets both the
 * fixed height and the scroll bar policy. The key, show and focus handlers add submitting, taking
 * the focus and reporting its changes through optional callbacks.
 */
#include "Kit/SubmitTextField.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>

#include <cmath>

namespace brisvane {

SubmitTextField::SubmitTextField(QWidget* parent) : PlainTextInput(parent) {
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  document()->setDocumentMargin(0);
  connect(this, &QPlainTextEdit::textChanged, this, &SubmitTextField::refit);
  refit();
}

void SubmitTextField::setMaxLines(int lines) {
  maxLines_ = lines;
  refit();
}

void SubmitTextField::setMaxHeight(std::optional<double> height) {
  maxHeight_ = height;
  refit();
}

void SubmitTextField::setLineHeight(std::optional<double> height) {
  lineHeight_ = height;
  QTextCursor cursor(document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat format;
  if (height) format.setLineHeight(*height, QTextBlockFormat::FixedHeight);
  cursor.mergeBlockFormat(format);
  refit();
}

// Half of the spare height goes above the text: a line of 20 with ascent 11, descent 3 and leading
// 0 gives 3.
double SubmitTextField::baselineOffset(double lineHeight, double ascent, double descent, double leading) {
  return std::max(0.0, (lineHeight - (ascent + descent + leading)) * 0.5);
}

double SubmitTextField::oneLine() const {
  return lineHeight_ ? *lineHeight_ : static_cast<double>(fontMetrics().lineSpacing());
}

// Adds up visual lines, not paragraphs: three blocks, one of them wrapped in two, at a line height
// of 20 use 80. A block not laid out yet counts as one line.
double SubmitTextField::usedHeight() const {
  const int lines = std::max(1, document()->lineCount());
  double used = 0;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    const int blockLines = block.layout() != nullptr ? std::max(1, block.layout()->lineCount()) : 1;
    used += blockLines * oneLine();
  }
  // An empty field shows its hint, wrapped to the field's width: all of its lines.
  if (document()->isEmpty() && !placeholderText().isEmpty()) {
    const int margin = static_cast<int>(document()->documentMargin());
    const int room = std::max(1, viewport()->width() - 2 * margin);
    const QRect hint = fontMetrics().boundingRect(QRect(0, 0, room, 1 << 20), Qt::TextWordWrap, placeholderText());
    // Rounds up to whole lines: a hint 33 high at a spacing of 16 gives (33 + 15) / 16 = 3.
    const int hintLines = std::max(1, (hint.height() + fontMetrics().lineSpacing() - 1) / fontMetrics().lineSpacing());
    used = std::max(used, hintLines * oneLine());
  }
  return std::max(used, lines * 0.0);
}

double SubmitTextField::cap() const { return maxHeight_ ? *maxHeight_ : maxLines_ * oneLine(); }

// The cap is applied last, so a maximum height below one line still wins. With six lines of 16,
// the cap is 96: eight lines use 128, get 96 and scroll.
double SubmitTextField::fittingHeight() const {
  return std::ceil(std::min(cap(), std::max(usedHeight(), oneLine())));
}

bool SubmitTextField::scrolls() const { return usedHeight() > cap() + 0.5; }

// Setting the height can raise a resize event; resizeEvent() comes back here only when the width
// changed, so a change of height alone does not loop.
void SubmitTextField::refit() {
  setFixedHeight(static_cast<int>(fittingHeight()));
  setVerticalScrollBarPolicy(scrolls() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void SubmitTextField::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  // The text wraps again at the new width, and may need more lines or fewer.
  if (event->size().width() != event->oldSize().width()) refit();
}

// QPlainTextEdit and QTextEdit are unrelated classes, so each needs its own cast. A read-only
// input does not count as typing.
bool SubmitTextField::typingElsewhere() const {
  QWidget* focused = QApplication::focusWidget();
  if (focused == nullptr || focused == this || !focused->isVisible()) return false;
  if (auto* line = qobject_cast<QLineEdit*>(focused)) return !line->isReadOnly();
  if (auto* text = qobject_cast<QPlainTextEdit*>(focused)) return !text->isReadOnly();
  if (auto* rich = qobject_cast<QTextEdit*>(focused)) return !rich->isReadOnly();
  return false;
}

void SubmitTextField::showEvent(QShowEvent* event) {
  QPlainTextEdit::showEvent(event);
  // At once, not on a later turn: a key pressed in between would go to the window's shortcuts.
  // Never out of another text input, though: the field may come on screen through a change in the
  // background (the message shown went away) while the user types elsewhere.
  if (focusOnAppear_ && !event->spontaneous() && !typingElsewhere()) setFocus(Qt::OtherFocusReason);
}

// Return is accepted even without a callback, so it never adds a line or reaches the parent.
void SubmitTextField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (event->modifiers() & Qt::ShiftModifier) {
      insertPlainText("\n");
    } else if (onSubmit) {
      onSubmit();
    }
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void SubmitTextField::focusInEvent(QFocusEvent* event) {
  QPlainTextEdit::focusInEvent(event);
  if (onFocusChange) onFocusChange(true);
}

void SubmitTextField::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  if (onFocusChange) onFocusChange(false);
}

} // namespace brisvane
