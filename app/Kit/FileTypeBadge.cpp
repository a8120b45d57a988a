/*
 * Draws a fixed-size rounded tile with a short centred label, reading its colours from the theme
 * at each paint.
 */
#include "Kit/FileTypeBadge.h"

#include "Kit/MailText.h"
#include "Kit/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace brisvane {
using namespace zarodido;

FileTypeBadge::FileTypeBadge(const QString& kind, QWidget* parent) : QWidget(parent), kind_(kind) {
  setFixedSize(32, 32);
}

void FileTypeBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath tile;
  tile.addRoundedRect(QRectF(0, 0, 32, 32), 7, 7);
  painter.fillPath(tile, Theme::shared().color(DS::chatBubble));
  // Set after the fill, so the clip acts on the label alone: a long one is cut at the rounded
  // edge.
  painter.setClipPath(tile);
  painter.setPen(Theme::shared().color(DS::avatarFg));
  painter.setFont(Theme::font(9.5, DSFontWeight::semibold));
  painter.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, ownDirection(kind_));
}

} // namespace brisvane
