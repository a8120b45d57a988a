#include "AI/AnswerText.h"

#include "Kit/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace brisvane {

namespace {

/// A block that continues the paragraph of the block before it (a cut of a long paragraph).
constexpr int continuation = 1;

bool isBreak(QChar c) {
  const char16_t u = c.unicode();
  return u == '\n' || u == '\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029;
}

} // namespace

AnswerText::AnswerText(double points, double lineSpacing, const zarodido::DSColor& color, QWidget* parent)
    : QTextEdit(parent), lineSpacing_(lineSpacing) {
  setReadOnly(true);
  setAcceptRichText(false);
  setUndoRedoEnabled(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFont(Theme::font(points));
  document()->setDocumentMargin(0);
  document()->setUndoRedoEnabled(false);
  QPalette colors = palette();
  colors.setColor(QPalette::Text, Theme::shared().color(color));
  colors.setColor(QPalette::Base, Qt::transparent);
  setPalette(colors);
  viewport()->setAutoFillBackground(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  QTextBlockFormat format;
  format.setLineHeight(lineSpacing_, QTextBlockFormat::LineDistanceHeight);
  QTextCursor(document()).setBlockFormat(format);
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          [this] { fitHeight(); });
  fitHeight();
}

void AnswerText::append(std::string_view utf8) {
  if (utf8.empty()) return;
  const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  QTextBlockFormat format;
  format.setLineHeight(lineSpacing_, QTextBlockFormat::LineDistanceHeight);
  // Splitting a block may hand its state to either part: both parts are set explicitly.
  auto split = [&](QTextCursor& at, int state) {
    const int before = at.block().userState();
    at.insertBlock(format);
    at.block().previous().setUserState(before);
    at.block().setUserState(state);
  };
  auto cutLongBlock = [&] {
    // Keep each laid-out block short: cut the last block at a space near `segment`.
    for (QTextBlock last = document()->lastBlock(); last.length() - 1 > segment; last = document()->lastBlock()) {
      const QString body = last.text();
      qsizetype cut = body.lastIndexOf(QChar(' '), segment - 1);
      cut = cut <= 0 ? segment : cut + 1;
      QTextCursor at(document());
      at.setPosition(last.position() + static_cast<int>(cut));
      split(at, continuation);
    }
  };
  qsizetype from = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (!isBreak(c)) {
      pendingCR_ = false;
      continue;
    }
    if (c == '\n' && pendingCR_ && i == from) {
      // The LF of a CR LF pair split between two chunks.
      pendingCR_ = false;
      from = i + 1;
      continue;
    }
    cursor.insertText(text.mid(from, i - from));
    cutLongBlock();
    cursor.movePosition(QTextCursor::End);
    split(cursor, -1);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    pendingCR_ = c == '\r' && i + 1 == text.size();
    from = i + 1;
  }
  if (from < text.size()) {
    cursor.insertText(text.mid(from));
    cutLongBlock();
  }
  cursor.endEditBlock();
}

void AnswerText::setText(std::string_view text) {
  clear();
  pendingCR_ = false;
  QTextBlockFormat format;
  format.setLineHeight(lineSpacing_, QTextBlockFormat::LineDistanceHeight);
  QTextCursor(document()).setBlockFormat(format);
  append(text);
}

void AnswerText::trimWhiteSpace() {
  auto blank = [](QChar c) { return c.isSpace() || isBreak(c); };
  QTextDocument* doc = document();
  QTextCursor cursor(doc);
  int end = doc->characterCount() - 1;
  int back = end;
  while (back > 0 && blank(doc->characterAt(back - 1))) --back;
  if (back < end) {
    // Removing a block's end may leave it with the state of the block after it.
    const int state = doc->findBlock(back).userState();
    cursor.setPosition(back);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    doc->lastBlock().setUserState(state);
  }
  end = doc->characterCount() - 1;
  int front = 0;
  while (front < end && blank(doc->characterAt(front))) ++front;
  if (front > 0) {
    cursor.setPosition(0);
    cursor.setPosition(front, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    doc->firstBlock().setUserState(-1);
  }
  pendingCR_ = false;
}

QString AnswerText::textBetween(int from, int to) const {
  QString out;
  for (QTextBlock b = document()->findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
    if (b.position() > from && b.userState() != continuation) out += '\n';
    const int start = std::max(from, b.position()) - b.position();
    const int end = std::min(to, b.position() + b.length() - 1) - b.position();
    if (end > start) out += b.text().mid(start, end - start);
  }
  return out;
}

QString AnswerText::text() const { return textBetween(0, document()->characterCount()); }

QMimeData* AnswerText::createMimeDataFromSelection() const {
  const QTextCursor cursor = textCursor();
  auto* data = new QMimeData();
  data->setText(textBetween(cursor.selectionStart(), cursor.selectionEnd()));
  return data;
}

void AnswerText::fitHeight() {
  const int height = static_cast<int>(std::ceil(document()->size().height()));
  if (height != this->height() || minimumHeight() != height) setFixedHeight(std::max(height, fontMetrics().height()));
}

void AnswerText::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  fitHeight();
}

int AnswerText::heightForWidth(int) const { return height(); }

QSize AnswerText::sizeHint() const { return {QTextEdit::sizeHint().width(), height()}; }

QSize AnswerText::minimumSizeHint() const { return {0, height()}; }

} // namespace brisvane
