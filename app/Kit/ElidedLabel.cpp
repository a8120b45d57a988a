/*
 * Shows as much of a text as fits and keeps the whole of it in full_, apart from the text QLabel
 * holds. A change of text, font, line limit or size leads to refresh(), which has fitted() cut the
 * text for the current width and then updates the label and its tool tip. Size hints take their
 * width from full_, so a cut label still asks for its full room.
 */
#include "Kit/ElidedLabel.h"

#include "Kit/Theme.h"
#include "Kit/TokenColor.h"

#include <QEvent>
#include <QResizeEvent>
#include <QTextLayout>

#include <algorithm>

namespace brisvane {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setAccessibleName(full_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  QLabel::setText(full_);
}

QSize ElidedLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  const int width = std::max(fontMetrics().horizontalAdvance(full_), preferredWidth_);
  if (maxLines_ > 1) return {width + m.left() + m.right(), heightForWidth(width + m.left() + m.right())};
  return {width + m.left() + m.right(), QLabel::sizeHint().height()};
}

void ElidedLabel::setMaxLines(int lines) {
  lines = std::max(1, lines);
  if (lines == maxLines_) return;
  maxLines_ = lines;
  setWordWrap(false);
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(maxLines_ > 1);
  policy.setVerticalPolicy(maxLines_ > 1 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
  setSizePolicy(policy);
  updateGeometry();
  refresh();
}

// The -1 says that the height does not depend on the width. Fitted lines are joined by breaks, so
// two breaks mean three lines, and an empty text still counts as one. The cut flag is local
// because measuring some other width must not change elided_.
int ElidedLabel::heightForWidth(int width) const {
  if (maxLines_ <= 1) return -1;
  const QMargins m = contentsMargins();
  bool cut = false;
  const int lines = int(fitted(width - m.left() - m.right(), cut).count('\n')) + 1;
  return lines * fontMetrics().lineSpacing() + m.top() + m.bottom();
}

QString ElidedLabel::fitted(int width, bool& cut) const {
  if (maxLines_ <= 1) {
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, width);
    cut = shown != full_;
    return shown;
  }
  QString text = full_;
  // QTextLayout breaks at a line separator but not at a newline. The swap is one character for
  // one, so positions in the text stay the same.
  text.replace('\n', QChar::LineSeparator);
  QTextLayout layout(text, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  cut = false;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max(1, width));
    const int start = line.textStart();
    // With maxLines_ at 2 this holds on the second line, when text remains beyond it.
    if (int(lines.size()) == maxLines_ - 1 && start + line.textLength() < text.size()) {
      // The last line that shows takes the rest of the text, cut with an ellipsis where it must be.
      const QString rest = text.mid(start).simplified();
      lines.push_back(fontMetrics().elidedText(rest, Qt::ElideRight, width));
      cut = lines.back() != rest;
      break;
    }
    lines.push_back(text.mid(start, line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines.join('\n');
}

void ElidedLabel::setPreferredWidth(int width) {
  if (width == preferredWidth_) return;
  preferredWidth_ = width;
  updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + m.left() + m.right(),
          QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  refresh();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) refresh();
}

void ElidedLabel::setFullText(const QString& text) {
  if (text == full_) return;
  full_ = text;
  setAccessibleName(full_);
  updateGeometry();
  refresh();
}

void ElidedLabel::refresh() {
  const QString shown = fitted(contentsRect().width(), elided_);
  if (shown != text()) QLabel::setText(shown);
  // Only a cut text gets a tool tip; the empty string clears one left from a narrower width.
  setToolTip(elided_ ? plainToolTip(full_) : QString());
}

ElidedLabel* elidedLabel(const QString& text, QWidget* parent, double size, zarodido::DSFontWeight weight,
                         const zarodido::DSColor& color) {
  auto* label = new ElidedLabel(text, parent);
  // A changed font sends FontChange, on which changeEvent cuts the text again with the new
  // metrics.
  label->setFont(Theme::font(size, weight));
  keepTextColor(label, color);
  return label;
}

QString plainToolTip(const QString& text) {
  // Empty text stays empty, because convertFromPlainText would wrap it in paragraph tags and leave
  // a tool tip to show. Special characters are escaped: "a < b" becomes "a &lt; b".
  return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap);
}

} // namespace brisvane
