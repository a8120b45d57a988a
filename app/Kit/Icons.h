#pragma once

// The app's symbols: SVG files compiled into the program, found by symbol name through one map
// ("trash" -> Icons/trash.svg, "arrow.clockwise" -> Icons/arrow-clockwise.svg, ...). Drawn in a
// given colour (the files paint with currentColor). An unknown name draws nothing.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <map>
#include <string>

class QPainter;
class QRectF;

namespace brisvane {

struct Icons {
  /// Every symbol name the app draws, to its resource path.
  static const std::map<std::string, QString>& files();
  static bool has(const std::string& name);
  /// The symbol as a square pixmap of `points` logical points at `scale` device pixels a point.
  static QPixmap pixmap(const std::string& name, const QColor& color, double points, double scale = 1.0);
  static QIcon icon(const std::string& name, const QColor& color, double points = 16);
  /// Draws the symbol into `rect`.
  static void paint(QPainter& painter, const std::string& name, const QColor& color, const QRectF& rect);
};

} // namespace brisvane
