/*
 * Empties layouts, nested ones included, and builds flat text buttons; neither function keeps
 * state between calls.
 */
#include "AI/AIViewParts.h"

#include "Body/ViewText.h"

#include <QLayout>
#include <QPushButton>
#include <QWidget>

namespace brisvane {

void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    } else if (QLayout* inner = item->layout()) {
      clearLayout(inner);
    }
    // takeAt() gave up ownership, so the item is freed here; a widget outlives its item, while a
    // nested layout is the item itself and must be emptied first.
    delete item;
  }
}

QPushButton* aiPlainButton(const QString& title, double size, bool medium, const zarodido::DSColor& color,
                           QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  QFont font = button->font();
  font.setPointSizeF(size);
  font.setWeight(medium ? QFont::Medium : QFont::Normal);
  button->setFont(font);
  // The selector limits these rules to the button; bare declarations would also style its tooltip.
  button->setStyleSheet("QPushButton { color: " + css(color) + "; border: none; background: transparent; padding: 0; }");
  return button;
}

} // namespace brisvane
