#pragma once

#include <QWidget>

namespace brisvane {

/// Takes a widget out of its view at once and deletes it once control is back in the event
/// loop: it may be the button whose click is being handled.
inline void retireWidget(QWidget* widget) {
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

} // namespace brisvane
