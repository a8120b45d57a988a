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

/// The same for a widget that stays its parent's child until it goes: a view deleted before the
/// event loop runs again takes it along, so nothing of it outlives the view it was part of.
inline void retireChild(QWidget* widget) {
  widget->hide();
  widget->deleteLater();
}

} // namespace brisvane
