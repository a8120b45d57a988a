/*
 * Turns pointer movement along one axis into a stored pane size. A press records the global
 * position, each move hands dragBy the whole distance from it, and release clears both the press
 * point and the drag's starting size. Drags and double clicks both end in write, which stores the
 * size before calling onChange.
 */
#include "MainWindow/PaneResizer.h"

#include "Shell/Defaults.h"

#include <QMouseEvent>

#include <algorithm>

namespace brisvane {

PaneResizer::PaneResizer(bool vertical, Defaults& defaults, std::string key, double lower, double upper,
                         double defaultSize, QWidget* parent)
    : QWidget(parent), vertical_(vertical), defaults_(defaults), key_(std::move(key)), lower_(lower), upper_(upper),
      default_(defaultSize) {
  setObjectName(QString::fromStdString("resizer." + key_));
  setCursor(vertical ? Qt::SplitVCursor : Qt::SplitHCursor);
  if (vertical) setFixedHeight(6);
  else setFixedWidth(6);
}

double PaneResizer::stored() const { return defaults_.number(key_).value_or(default_); }
double PaneResizer::drawn() const { return std::min(upper_, std::max(lower_, stored())); }

void PaneResizer::write(double size) {
  defaults_.set(key_, size);
  if (onChange) onChange();
}

void PaneResizer::dragBy(double translation) {
  // The translation counts from the drag's start, not from the last move: from 300, calls with 50
  // and then 60 give 350 and 360, range permitting.
  if (!start_) start_ = drawn();
  write(std::min(upper_, std::max(lower_, *start_ + translation)));
}

void PaneResizer::restoreDefault() { write(default_); }

void PaneResizer::mousePressEvent(QMouseEvent* event) {
  pressAt_ = vertical_ ? event->globalPosition().y() : event->globalPosition().x();
}

void PaneResizer::mouseMoveEvent(QMouseEvent* event) {
  if (!pressAt_) return;
  const double at = vertical_ ? event->globalPosition().y() : event->globalPosition().x();
  // Until a drag has begun, movement under one point writes nothing, so a plain click leaves the
  // stored size alone.
  if (!start_ && std::abs(at - *pressAt_) < 1) return;
  dragBy(at - *pressAt_);
}

void PaneResizer::mouseReleaseEvent(QMouseEvent*) {
  pressAt_.reset();
  endDrag();
}

void PaneResizer::mouseDoubleClickEvent(QMouseEvent*) { restoreDefault(); }

} // namespace brisvane
