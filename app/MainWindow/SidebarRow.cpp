/*
 * Draws a sidebar entry by hand from its Spec: background, marker or icon, unread badge and elided
 * title, in that order. setSpec swaps the contents in place and repaints only on a real
 * difference, while hovering and marker changes ask for repaints of their own. The badge is laid
 * out before the title because its width decides how much room the title gets. The shared
 * WindowHooks instance is also defined here.
 */
#include "MainWindow/SidebarRow.h"

#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "MainWindow/AccountMarkViews.h"
#include "MainWindow/AccountMarkers.h"
#include "Shell/WindowHooks.h"

#include <QPainter>
#include <QPainterPath>

namespace brisvane {
using namespace zarodido;

WindowHooks& WindowHooks::shared() {
  static WindowHooks hooks;
  return hooks;
}

SidebarRow::SidebarRow(Spec spec, QWidget* parent) : QAbstractButton(parent), spec_(std::move(spec)) {
  setObjectName(QString::fromStdString(spec_.axID));
  setAccessibleName(spokenLabel(spec_.title, spec_.badge));
  setAccessibleDescription(spec_.selected ? "selected" : "");
  setFixedHeight(30);
  setCursor(Qt::PointingHandCursor);
  // The mark is looked up during painting and is not part of the Spec, so a marker change has to
  // trigger a repaint itself.
  if (AccountMarkers* store = AccountMarkers::shared())
    connect(store, &AccountMarkers::changed, this, qOverload<>(&QWidget::update));
}

void SidebarRow::setSpec(Spec spec) {
  // A field that affects painting or the spoken label must be compared here, or a change to it
  // alone would be dropped.
  const bool same = spec.icon == spec_.icon && spec.title == spec_.title && spec.badge == spec_.badge &&
                    spec.badgeDark == spec_.badgeDark && spec.selected == spec_.selected && spec.accent == spec_.accent &&
                    spec.indent == spec_.indent && spec.markerKey == spec_.markerKey;
  if (same) return;
  // The identifier given at construction stays for the row's lifetime, matching the object name
  // set there.
  spec.axID = spec_.axID;
  spec_ = std::move(spec);
  setAccessibleName(spokenLabel(spec_.title, spec_.badge));
  setAccessibleDescription(spec_.selected ? "selected" : "");
  update();
}

QString SidebarRow::badgeText(int64_t badge) { return badge >= 1000 ? "999+" : QString::number(badge); }

// Speaks the exact count where the badge is capped: 1000 is drawn as "999+" but read as "1000
// unread". Below 1 the title stands alone.
QString SidebarRow::spokenLabel(const std::string& title, int64_t badge) {
  // A folder's name comes from the server: shown as mail text.
  const QString t = mailLine(title);
  return badge < 1 ? t : t + ", " + QString::number(badge) + " unread";
}

void SidebarRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& t = Theme::shared();
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 7, 7);
  if (spec_.selected) {
    QColor fill = spec_.accent ? t.color(DS::teal) : t.color(DS::selection);
    if (spec_.accent) fill.setAlphaF(0.14f);
    p.fillPath(shape, fill);
  } else if (hovering_) {
    p.fillPath(shape, t.color(DS::hoverOverlay));
  }
  double x = 10 + spec_.indent;
  const QRectF marker(x, (height() - 16) / 2.0, 16, 16);
  // The icon is drawn only when no mark was painted. At 13.5 wide it is inset by 1.25 to sit
  // centred in the same 16-wide slot, so titles line up either way.
  if (!AccountMarkPainter::paintMark(p, marker, AccountMarkers::shared(), spec_.markerKey)) {
    const QColor tint = t.color(spec_.selected && spec_.accent ? DS::teal : DS::text);
    Icons::paint(p, spec_.icon, tint, QRectF(x + 1.25, (height() - 13.5) / 2.0, 13.5, 13.5));
  }
  x += 16 + 10;
  double badgeWidth = 0;
  if (spec_.badge >= 1) {
    p.setFont(Theme::font(11, DSFontWeight::semibold));
    const QString text = badgeText(spec_.badge);
    // The minimum of 20 equals the badge's height, so a single digit gets a full circle rather
    // than a narrow pill.
    badgeWidth = std::max(20.0, p.fontMetrics().horizontalAdvance(text) + 12.0);
    const QRectF badge(width() - 10 - badgeWidth, (height() - 20) / 2.0, badgeWidth, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(t.color(spec_.badgeDark ? DS::tealFill : DS::hairline));
    p.drawRoundedRect(badge, 10, 10);
    p.setPen(t.color(spec_.badgeDark ? DS::onAccent : DS::textStrong));
    p.drawText(badge, Qt::AlignCenter, ownDirection(text));
  }
  p.setFont(Theme::font(13, spec_.selected && spec_.accent ? DSFontWeight::semibold : DSFontWeight::regular));
  p.setPen(t.color(DS::text));
  // With width 220, no indent and a 30-wide badge, x is 36 and the title gets 220 - 36 - 10 - 30 -
  // 4 = 140.
  const double room = width() - x - 10 - badgeWidth - 4;
  p.drawText(QRectF(x, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft,
             ownDirection(p.fontMetrics().elidedText(mailLine(spec_.title), Qt::ElideRight, static_cast<int>(room))));
}

void SidebarRow::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void SidebarRow::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

} // namespace brisvane
