#include "Kit/LayOutNow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollArea>
#include <QWidget>

namespace brisvane {

void layOutUpNow(QWidget* widget) {
  for (QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
    // A layout redone here tells the one above it through a request posted to that widget: each
    // level's request is there by the time the walk reaches it.
    QCoreApplication::sendPostedEvents(at, QEvent::LayoutRequest);
    // A resizable scroll area sizes its page when asked; the request meant for it goes to its
    // viewport, where the walk passes first.
    if (auto* area = qobject_cast<QScrollArea*>(at); area && area->widgetResizable()) {
      QEvent request(QEvent::LayoutRequest);
      QCoreApplication::sendEvent(area, &request);
    }
    if (at->isWindow()) break;
  }
}

} // namespace brisvane
