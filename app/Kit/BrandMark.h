#pragma once

// The app's mark, drawn in code on a 64-by-64 grid scaled to the rectangle drawn: two blades and a
// waterline. BrandMark is the mark alone in one colour; BrandAppIcon the full-colour icon on its
// rounded tile; templateImage the monochrome picture of the tray icon.

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

namespace brisvane {

struct BrandMarkGeometry {
  /// Gold, C9A24B.
  static QColor gold();
  static QPainterPath blades(const QRectF& rect);
  /// The bar from (12, 57) to (52, 57), as an outline of a stroke width(rect) * weight / 64 with
  /// round caps.
  static QPainterPath waterline(const QRectF& rect, double weight);
  /// The monochrome tray picture of `points` points: blades and waterline (weight 6) in black on
  /// transparent; an empty image for a size below 1.
  static QImage templateImage(double points);
  /// The weight of the mark's bar at this width: 6 below 24 points, else 4.5.
  static double markWeight(double width) { return width < 24 ? 6 : 4.5; }
  /// The icon is small up to 32 points: inset 92/824 and weight 6; else 140/824 and 4.5.
  static bool iconIsSmall(double size) { return size <= 32; }
};

class BrandMark final : public QWidget {
  Q_OBJECT
public:
  explicit BrandMark(const QColor& color, QWidget* parent = nullptr);
  void setColor(const QColor& color);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QColor color_;
};

class BrandAppIcon final : public QWidget {
  Q_OBJECT
public:
  explicit BrandAppIcon(double size, QWidget* parent = nullptr);
  /// Draws the icon into `rect` (the widget, the About box and the window icon share it).
  static void draw(QPainter& painter, const QRectF& rect);
  static QImage image(int pixels);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  double size_;
};

} // namespace brisvane
