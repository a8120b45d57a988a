/*
 * Paints a checkable button as a track and a knob, taking the colour and the knob's side from
 * isChecked(), while QAbstractButton handles the toggling.
 */
#include "Kit/ToggleSwitch.h"

#include "Kit/Theme.h"

#include <QPainter>

namespace brisvane {
using namespace zarodido;

ToggleSwitch::ToggleSwitch(QWidget* parent, QSize size) : QAbstractButton(parent), size_(size) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(size_);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Theme::shared().color(isChecked() ? DS::teal : DS::text4));
  painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  // At 34 by 20 the track is 33 by 19 and the knob 15 across; its left edge is at 2.5 when off and
  // 16.5 when on.
  const double knob = track.height() - 4;
  const double x = isChecked() ? track.right() - knob - 2 : track.left() + 2;
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

} // namespace brisvane
