#pragma once

// The one card look of the app: a rounded rectangle (corner 10 points) filled with `DS.card`, a
// faint drop shadow (black at 3 %, blur 2, one point down) and a one-point `DS.cardBorder`
// outline centred on the edge, all drawn beneath the content. The card adds no inner spacing and
// sets no size: it is exactly as large as what its owner lays out in it. Colours are read at every
// paint, so a change of appearance or contrast shows at once. Main thread only.

#include <QFrame>

class QPainter;

namespace brisvane {

class PanelCard : public QFrame {
  Q_OBJECT
public:
  static constexpr double cornerRadius = 10;
  explicit PanelCard(QWidget* parent = nullptr);
  /// Draws the card background into `rect` (the shadow falls just below it).
  static void paintCard(QPainter& painter, const QRectF& rect);

protected:
  void paintEvent(QPaintEvent* event) override;
};

} // namespace brisvane
