#include "Kit/ElidedLabel.h"

#include "Kit/Theme.h"
#include "Kit/TokenColor.h"

#include <QEvent>
#include <QResizeEvent>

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
  return {std::max(fontMetrics().horizontalAdvance(full_), preferredWidth_) + m.left() + m.right(),
          QLabel::sizeHint().height()};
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
  const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, contentsRect().width());
  if (shown != text()) QLabel::setText(shown);
  setToolTip(shown == full_ ? QString() : plainToolTip(full_));
}

ElidedLabel* elidedLabel(const QString& text, QWidget* parent, double size, zarodido::DSFontWeight weight,
                         const zarodido::DSColor& color) {
  auto* label = new ElidedLabel(text, parent);
  label->setFont(Theme::font(size, weight));
  keepTextColor(label, color);
  return label;
}

QString plainToolTip(const QString& text) {
  return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap);
}

} // namespace brisvane
