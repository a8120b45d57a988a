#include "Settings/PanelCard.h"

#include "Kit/RoundedClip.h"
#include "Kit/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace brisvane {
using namespace zarodido;

PanelCard::PanelCard(QWidget* parent) : QFrame(parent) {
  setAttribute(Qt::WA_StyledBackground, false);
  // The content is laid out inside the one-point border and above the shadow's two points.
  setContentsMargins(1, 1, 1, 2);
  // What the card holds is cut at its rounded outline, so no child's square corner shows past it.
  clipToRoundedShape(this, cornerRadius, 2);
  connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void PanelCard::paintCard(QPainter& painter, const QRectF& rect) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF card = rect.adjusted(0.5, 0.5, -0.5, -0.5);
  // The shadow: two fading passes one point down, black at 3 % in all.
  for (int i = 0; i < 2; ++i) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, i == 0 ? 5 : 3));
    painter.drawRoundedRect(card.translated(0, 1).adjusted(-i, -i + 1, i, i), cornerRadius + i, cornerRadius + i);
  }
  painter.setBrush(Theme::shared().color(DS::card));
  QPen border(Theme::shared().color(DS::cardBorder), 1);
  border.setCapStyle(Qt::FlatCap);
  border.setJoinStyle(Qt::MiterJoin);
  border.setMiterLimit(10);
  painter.setPen(border);
  painter.drawRoundedRect(card, cornerRadius, cornerRadius);
  painter.restore();
}

void PanelCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintCard(painter, QRectF(rect()).adjusted(0, 0, 0, -2));
}

} // namespace brisvane
