#include "Kit/FocusRing.h"

#include "Kit/Theme.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <optional>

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
    painter.setBrush(Qt::NoBrush);
    const QRectF edge = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = std::min({6.0, edge.width() / 2, edge.height() / 2});
    painter.setPen(QPen(Theme::shared().color(zarodido::DS::teal), 2));
    painter.drawRoundedRect(edge, radius, radius);
    // A line of the card's colour just inside the accent: on a control filled with the accent
    // itself (the primary buttons) the mark still stands out at 3 : 1 or more.
    const QRectF inner = edge.adjusted(1.5, 1.5, -1.5, -1.5);
    if (inner.width() > 2 && inner.height() > 2) {
      const double innerRadius = std::max(0.0, radius - 1.5);
      painter.setPen(QPen(Theme::shared().color(zarodido::DS::card), 1));
      painter.drawRoundedRect(inner, innerRadius, innerRadius);
    }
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

namespace {

/// The text cursor of a text input (a line, a plain or a rich text edit), else none.
std::optional<QTextCursor> textCursorOf(const QWidget* widget) {
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return plain->textCursor();
  if (auto* rich = qobject_cast<const QTextEdit*>(widget)) return rich->textCursor();
  return std::nullopt;
}

/// Puts a text input's selection at (anchor, caret), each cut to the input's text.
void setSelection(QWidget* widget, int anchor, int caret) {
  if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    const int end = static_cast<int>(line->text().size());
    const int from = std::clamp(anchor, 0, end);
    const int to = std::clamp(caret, 0, end);
    if (from == to) line->setCursorPosition(to);
    else line->setSelection(from, to - from);
    return;
  }
  std::optional<QTextCursor> cursor = textCursorOf(widget);
  if (!cursor) return;
  QTextCursor end(*cursor);
  end.movePosition(QTextCursor::End);
  cursor->setPosition(std::clamp(anchor, 0, end.position()));
  cursor->setPosition(std::clamp(caret, 0, end.position()), QTextCursor::KeepAnchor);
  if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) plain->setTextCursor(*cursor);
  else if (auto* rich = qobject_cast<QTextEdit*>(widget)) rich->setTextCursor(*cursor);
}

} // namespace

KeptFocus KeptFocus::take(std::initializer_list<const QWidget*> roots) {
  for (const QWidget* root : roots) {
    if (!root) continue;
    // In a window the user is not in (the settings window is in front, another program is), the
    // control that gets the keys when the user comes back.
    const QWidget* focused = root->window()->focusWidget();
    if (!focused || focused->objectName().isEmpty() || (root != focused && !root->isAncestorOf(focused))) continue;
    KeptFocus kept{focused->objectName(), FocusRing::shownOn(focused)};
    if (auto* line = qobject_cast<const QLineEdit*>(focused)) {
      kept.caret = line->cursorPosition();
      kept.anchor = line->hasSelectedText() ? (line->selectionStart() == kept.caret ? line->selectionEnd() : line->selectionStart())
                                            : kept.caret;
    } else if (std::optional<QTextCursor> cursor = textCursorOf(focused)) {
      kept.anchor = cursor->anchor();
      kept.caret = cursor->position();
    }
    return kept;
  }
  return {};
}

void KeptFocus::restore(std::initializer_list<QWidget*> roots) const { restore(std::vector<QWidget*>(roots)); }

void KeptFocus::restore(const std::vector<QWidget*>& roots) const {
  if (name.isEmpty()) return;
  // The old widgets may still be there, hidden until they are deleted: the successor is the one
  // not hidden on purpose.
  const auto successor = [](QWidget* widget) {
    return !(widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide));
  };
  // A layout shows the widgets added to it on the next turn of the event loop: those on the way
  // up are shown now, so that the focus moves at once. Nothing is shown when one of them is hidden
  // on purpose, or the window itself is not on screen.
  const auto reveal = [](QWidget* widget) {
    std::vector<QWidget*> pending;
    for (QWidget* up = widget; up != nullptr; up = up->parentWidget()) {
      if (up->isWindow()) {
        if (!up->isVisible()) return false;
        break;
      }
      if (!up->isHidden()) continue;
      if (up->testAttribute(Qt::WA_WState_ExplicitShowHide)) return false;
      pending.push_back(up);
    }
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) (*it)->show();
    return widget->isVisible();
  };
  for (QWidget* root : roots) {
    if (!root) continue;
    QList<QWidget*> named = root->findChildren<QWidget*>(name);
    if (root->objectName() == name) named.prepend(root);
    for (QWidget* again : named) {
      if (!successor(again)) continue;
      if (caret >= 0) setSelection(again, anchor, caret);
      if (reveal(again)) {
        FocusRing::focusAgain(again, ringed);
        return;
      }
      QPointer<QWidget> target(again);
      const bool ring = ringed;
      QMetaObject::invokeMethod(
          again, [target, ring] { if (target && target->isVisible()) FocusRing::focusAgain(target, ring); },
          Qt::QueuedConnection);
      return;
    }
  }
}

void chainTabOrder(const std::vector<QWidget*>& roots) {
  std::vector<QWidget*> order;
  std::function<void(QWidget*)> walk = [&](QWidget* parent) {
    for (QObject* child : parent->children()) {
      auto* widget = qobject_cast<QWidget*>(child);
      if (widget == nullptr || widget->isWindow()) continue;
      // A widget that hands its focus to another is reached through that one.
      if (widget->focusPolicy() != Qt::NoFocus && widget->focusProxy() == nullptr) order.push_back(widget);
      walk(widget);
    }
  };
  for (QWidget* root : roots)
    if (root != nullptr) walk(root);
  for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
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
