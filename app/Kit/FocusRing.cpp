#include "Kit/FocusRing.h"

#include "Kit/Theme.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>

namespace brisvane {

namespace {

FocusRing* installed = nullptr;

/// Paints the ring over its parent, the focused control; takes no input.
class RingOverlay final : public QWidget {
public:
  explicit RingOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName("kit.focusRing");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::shared().color(zarodido::DS::teal), 2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF edge = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = std::min({6.0, edge.width() / 2, edge.height() / 2});
    painter.drawRoundedRect(edge, radius, radius);
  }
};

} // namespace

FocusRing::FocusRing(QObject* parent) : QObject(parent) {}

void FocusRing::install() {
  if (installed || !qApp) return;
  installed = new FocusRing(qApp);
  qApp->installEventFilter(installed);
}

QWidget* FocusRing::ring() { return installed ? installed->overlay_.data() : nullptr; }

bool FocusRing::shownOn(const QWidget* widget) {
  if (!installed || !widget || !installed->overlay_ || !installed->target_) return false;
  return installed->target_ == widget || installed->target_->isAncestorOf(widget);
}

void FocusRing::focusAgain(QWidget* successor, bool ringed) {
  if (successor) successor->setFocus(ringed ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

KeptFocus KeptFocus::take(std::initializer_list<const QWidget*> roots) {
  const QWidget* focused = QApplication::focusWidget();
  if (!focused || focused->objectName().isEmpty()) return {};
  for (const QWidget* root : roots)
    if (root && (root == focused || root->isAncestorOf(focused))) return {focused->objectName(), FocusRing::shownOn(focused)};
  return {};
}

void KeptFocus::restore(std::initializer_list<QWidget*> roots) const {
  if (name.isEmpty()) return;
  // The old widgets may still be there, hidden until they are deleted: the successor is the one
  // not hidden on purpose. A layout shows new widgets on the next turn of the event loop; the
  // focus follows them there.
  const auto successor = [](QWidget* widget) {
    return !(widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide));
  };
  for (QWidget* root : roots) {
    if (!root) continue;
    QList<QWidget*> named = root->findChildren<QWidget*>(name);
    if (root->objectName() == name) named.prepend(root);
    for (QWidget* again : named) {
      if (!successor(again)) continue;
      QPointer<QWidget> target(again);
      const bool ring = ringed;
      QMetaObject::invokeMethod(
          again, [target, ring] { if (target && target->isVisible()) FocusRing::focusAgain(target, ring); },
          Qt::QueuedConnection);
      return;
    }
  }
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget == QApplication::focusWidget())
      focusChanged(widget, static_cast<QFocusEvent*>(event)->reason());
  } else if (event->type() == QEvent::FocusOut && watched == target_) {
    focusChanged(nullptr, static_cast<QFocusEvent*>(event)->reason());
  } else if (watched == target_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
    place();
  } else if (watched == target_ && event->type() == QEvent::Hide && overlay_) {
    overlay_->hide();
  }
  return false;
}

void FocusRing::focusChanged(QWidget* now, Qt::FocusReason reason) {
  const bool keyboard =
      reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
  if (overlay_) {
    overlay_->hide();
    overlay_->deleteLater();
    overlay_ = nullptr;
  }
  target_ = nullptr;
  if (!now || !keyboard) return;
  // A control inside a scrolling editor keeps its ring on the scroll area, around the whole field.
  QWidget* host = now;
  if (auto* area = qobject_cast<QAbstractScrollArea*>(now->parentWidget()); area && area->viewport() == now) host = area;
  target_ = host;
  overlay_ = new RingOverlay(host);
  place();
}

void FocusRing::place() {
  if (!overlay_ || !target_) return;
  overlay_->setGeometry(target_->rect());
  overlay_->raise();
  overlay_->show();
}

} // namespace brisvane
