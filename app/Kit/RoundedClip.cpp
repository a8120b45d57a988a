#include "Kit/RoundedClip.h"

#include <QEvent>
#include <QPainterPath>
#include <QPolygonF>
#include <QRegion>
#include <QWidget>

namespace brisvane {
namespace {

QRegion roundedRegion(const QSize& size, double radius, int bottomShadow) {
  // The outline is drawn half a pixel inside the rectangle; the region takes the pixels whose
  // centre lies inside the outline's outer edge, so the card's own antialiased border stays whole.
  const QRectF shape(0, 0, size.width(), size.height() - bottomShadow);
  QPainterPath path;
  path.addRoundedRect(shape, radius + 0.5, radius + 0.5);
  if (bottomShadow > 0) path.addRoundedRect(shape.translated(0, bottomShadow), radius + 0.5, radius + 0.5);
  path.setFillRule(Qt::WindingFill);
  return QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill);
}

class RoundedClip final : public QObject {
public:
  RoundedClip(QWidget* card, double radius, int bottomShadow)
      : QObject(card), radius_(radius), bottomShadow_(bottomShadow) {
    card->installEventFilter(this);
    apply(card);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) apply(static_cast<QWidget*>(watched));
    return false;
  }

private:
  void apply(QWidget* card) const {
    if (card->size().isEmpty()) return;
    card->setMask(roundedRegion(card->size(), radius_, bottomShadow_));
  }

  double radius_;
  int bottomShadow_;
};

} // namespace

void clipToRoundedShape(QWidget* card, double radius, int bottomShadow) {
  new RoundedClip(card, radius, bottomShadow);
}

} // namespace brisvane
