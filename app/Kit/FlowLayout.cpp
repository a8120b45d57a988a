/*
 * Wraps child items into lines and reports the height they need at a given width. Measuring and
 * placing both start from sizes(), then apply the same break test: heightForWidth() goes through
 * sizeFor(), setGeometry() through place(). The layout owns its items until takeAt() hands one
 * over, and the destructor deletes those that are left.
 */
#include "Kit/FlowLayout.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace brisvane {

FlowLayout::FlowLayout(double spacing, double lineSpacing, QWidget* parent)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
  // The arithmetic below uses the whole rect and leaves no room for margins, so they start at
  // zero.
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

// Without a width nothing breaks. Children 50, 40 and 30 wide, all 20 high, with spacing 10 and
// line spacing 5, take 100 by 45 at width 100: the second ends exactly at the edge and stays, the
// third wraps. With no width they take 140 by 20.
QSizeF FlowLayout::sizeFor(const std::vector<QSizeF>& children, std::optional<double> width, double spacing,
                           double lineSpacing) {
  const double available = width.value_or(std::numeric_limits<double>::infinity());
  double x = 0, y = 0, lineHeight = 0, widest = 0;
  for (const QSizeF& child : children) {
    if (x > 0 && x + child.width() > available) {
      y += lineHeight + lineSpacing;
      x = 0;
      lineHeight = 0;
    }
    x += child.width() + spacing;
    lineHeight = std::max(lineHeight, child.height());
    // Takes off the gap added after the last child, which is not part of the line's width.
    widest = std::max(widest, x - spacing);
  }
  return {width ? *width : widest, y + lineHeight};
}

std::vector<QPointF> FlowLayout::place(const std::vector<QSizeF>& children, const QRectF& bounds, double spacing,
                                       double lineSpacing) {
  std::vector<QPointF> out;
  double x = bounds.left(), y = bounds.top(), lineHeight = 0;
  for (const QSizeF& child : children) {
    // Must stay the same test as in sizeFor(), or the reported height would not match the lines
    // placed here.
    if (x > bounds.left() && x + child.width() > bounds.right()) {
      x = bounds.left();
      y += lineHeight + lineSpacing;
      lineHeight = 0;
    }
    out.emplace_back(x, y);
    x += child.width() + spacing;
    lineHeight = std::max(lineHeight, child.height());
  }
  return out;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }
void FlowLayout::addLayout(QLayout* layout) {
  // Makes this layout the parent of the nested one, which addItem() alone does not do.
  addChildLayout(layout);
  addItem(layout);
}
int FlowLayout::count() const { return static_cast<int>(items_.size()); }
QLayoutItem* FlowLayout::itemAt(int index) const { return index >= 0 && index < items_.size() ? items_[index] : nullptr; }
QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

std::vector<QSizeF> FlowLayout::sizes(std::optional<int> width) const {
  std::vector<QSizeF> out;
  for (QLayoutItem* item : items_) {
    QSize size = item->sizeHint();
    // At width 100, a child that asks for 150 gets 100, or 120 if that is its minimum. Its height
    // stays that of the hint.
    if (width && size.width() > *width) size.setWidth(std::max(item->minimumSize().width(), *width));
    out.emplace_back(size);
  }
  return out;
}

QSize FlowLayout::sizeHint() const { return sizeFor(sizes(), std::nullopt, spacing_, lineSpacing_).toSize(); }
QSize FlowLayout::minimumSize() const { return {0, 0}; }

int FlowLayout::heightForWidth(int width) const {
  // Rounded up so that a fractional spacing cannot cut off the last line: 45.5 becomes 46.
  return static_cast<int>(std::ceil(sizeFor(sizes(width), static_cast<double>(width), spacing_, lineSpacing_).height()));
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const auto children = sizes(rect.width());
  const auto points = place(children, QRectF(rect), spacing_, lineSpacing_);
  // Lines start at the trailing edge in a right-to-left layout: each place mirrored in the rect.
  const Qt::LayoutDirection direction = parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight;
  for (int i = 0; i < items_.size(); ++i) {
    const QRect placed(points[static_cast<std::size_t>(i)].toPoint(), children[static_cast<std::size_t>(i)].toSize());
    // In a right-to-left rect from 0 to 100, a child 30 wide placed at 0 lands at 70.
    items_[i]->setGeometry(QStyle::visualRect(direction, rect, placed));
  }
}

} // namespace brisvane
