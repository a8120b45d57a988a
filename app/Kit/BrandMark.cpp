/*
 * Draws the brand mark as vector paths, so one geometry serves widgets, the tray picture and icons
 * at any size. The path functions turn grid coordinates into outlines inside a given rectangle and
 * know nothing of colours. The drawing code picks the square, the bar's weight and the fills.
 * Small sizes get a heavier bar so that it stays visible.
 */
#include "Kit/BrandMark.h"

#include <QPainter>
#include <QPainterPathStroker>

namespace brisvane {

namespace {
// Maps a grid point into r, each axis on its own: in a rectangle 128 wide that begins at 10, x =
// 27 lands at 10 + 54 = 64. A rectangle that is not square would stretch the mark.
QPointF grid(const QRectF& r, double x, double y) {
  return {r.left() + r.width() * x / 64.0, r.top() + r.height() * y / 64.0};
}
} // namespace

QColor BrandMarkGeometry::gold() { return QColor(201, 162, 75); }

QPainterPath BrandMarkGeometry::blades(const QRectF& r) {
  QPainterPath path;
  path.moveTo(grid(r, 27, 52));
  path.cubicTo(grid(r, 27, 36), grid(r, 32, 19), grid(r, 49, 6));
  path.cubicTo(grid(r, 40, 23), grid(r, 36, 38), grid(r, 36, 52));
  path.closeSubpath();
  path.moveTo(grid(r, 31, 43));
  path.cubicTo(grid(r, 26, 35), grid(r, 20, 31), grid(r, 12, 30));
  path.cubicTo(grid(r, 19, 35), grid(r, 24, 40), grid(r, 28.5, 47));
  path.closeSubpath();
  return path;
}

QPainterPath BrandMarkGeometry::waterline(const QRectF& r, double weight) {
  QPainterPath line;
  line.moveTo(grid(r, 12, 57));
  line.lineTo(grid(r, 52, 57));
  QPainterPathStroker stroker;
  // Weight is in grid units: 6 makes the bar span 54 to 60 vertically, clear of the blades, which
  // end at 52. The round caps add half the weight at each end, here from 9 to 55.
  stroker.setWidth(r.width() * weight / 64.0);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::MiterJoin);
  stroker.setMiterLimit(10);
  return stroker.createStroke(line);
}

QImage BrandMarkGeometry::templateImage(double points) {
  if (points < 1) return {};
  const int side = static_cast<int>(points * 2);
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Must be set before the painter is opened, so that it works in points: for 18 points the image
  // has 36 pixels a side, while r stays 18 wide.
  image.setDevicePixelRatio(2);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF r(0, 0, points, points);
  QPainterPath path = blades(r);
  path.addPath(waterline(r, 6));
  path.setFillRule(Qt::WindingFill);
  painter.fillPath(path, Qt::black);
  return image;
}

BrandMark::BrandMark(const QColor& color, QWidget* parent) : QWidget(parent), color_(color) {
  setAccessibleName(QString());
}

void BrandMark::setColor(const QColor& color) {
  color_ = color;
  update();
}

void BrandMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double side = std::min(width(), height());
  // Centres the largest square that fits: a widget of 100 by 40 gets a side of 40 beginning at x =
  // 30.
  const QRectF r((width() - side) / 2, (height() - side) / 2, side, side);
  painter.fillPath(BrandMarkGeometry::blades(r), color_);
  painter.fillPath(BrandMarkGeometry::waterline(r, BrandMarkGeometry::markWeight(r.width())), color_);
}

BrandAppIcon::BrandAppIcon(double size, QWidget* parent) : QWidget(parent), size_(size) {
  setFixedSize(static_cast<int>(size), static_cast<int>(size));
}

void BrandAppIcon::draw(QPainter& painter, const QRectF& rect) {
  painter.setRenderHint(QPainter::Antialiasing);
  const double w = rect.width();
  const bool small = BrandMarkGeometry::iconIsSmall(w);
  QPainterPath tile;
  tile.addRoundedRect(rect, 185 * w / 824, 185 * w / 824);
  painter.fillPath(tile, QColor(0, 63, 71));
  // The smaller inset leaves the mark more room in small icons: at 32 it is about 3.6 a side, at
  // 64 about 10.9.
  const double d = w * (small ? 92.0 : 140.0) / 824.0;
  const QRectF mark = rect.adjusted(d, d, -d, -d);
  painter.fillPath(BrandMarkGeometry::blades(mark), QColor(232, 241, 241));
  // The weight follows the size of the whole tile, not markWeight: in a tile of 32 the mark is
  // about 24.9 wide, where markWeight would give 4.5, yet the bar gets 6.
  painter.fillPath(BrandMarkGeometry::waterline(mark, small ? 6 : 4.5), BrandMarkGeometry::gold());
}

QImage BrandAppIcon::image(int pixels) {
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  draw(painter, QRectF(0, 0, pixels, pixels));
  return image;
}

void BrandAppIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  draw(painter, QRectF(0, 0, size_, size_));
}

} // namespace brisvane
