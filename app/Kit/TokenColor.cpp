#include "Kit/TokenColor.h"

#include "Kit/Theme.h"

#include <QPointer>
#include <QWidget>

namespace brisvane {

void keepTextColor(QWidget* widget, const zarodido::DSColor& token) {
  if (!widget) return;
  const auto apply = [widget, token] {
    widget->setStyleSheet("color: " + Theme::shared().color(token).name(QColor::HexArgb));
  };
  apply();
  QObject::connect(&Theme::shared(), &Theme::changed, widget, apply);
}

} // namespace brisvane
