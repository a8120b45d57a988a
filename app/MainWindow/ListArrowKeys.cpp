#include "MainWindow/ListArrowKeys.h"

#include "Kit/TextInputKeys.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>

namespace brisvane {

ListArrowKeys::ListArrowKeys(QWidget* owner, Callbacks callbacks)
    : QObject(owner), owner_(owner), callbacks_(std::move(callbacks)) {
  // Tells a held key's repeats from presses.
  TextInputKeys::install();
  QApplication::instance()->installEventFilter(this);
}

ListArrowKeys::~ListArrowKeys() {
  if (auto* app = QApplication::instance()) app->removeEventFilter(this);
}

std::optional<ListArrowKeys::Action> ListArrowKeys::actionFor(const QKeyEvent& event) {
  const Qt::KeyboardModifiers mods =
      event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  Action action;
  if (mods == Qt::ControlModifier) {
    // The key at the position of "A", whatever the keyboard layout.
    if (event.key() == Qt::Key_A || event.nativeVirtualKey() == 'a' || event.nativeVirtualKey() == 'A') {
      action.selectAll = true;
      return action;
    }
    return std::nullopt;
  }
  if (mods != Qt::NoModifier) return std::nullopt;
  switch (event.key()) {
  case Qt::Key_Down: action.step = 1; return action;
  case Qt::Key_Up: action.step = -1; return action;
  case Qt::Key_End: action.step = 1000000; return action;
  case Qt::Key_Home: action.step = -1000000; return action;
  case Qt::Key_Backspace:
  case Qt::Key_Delete: action.triage = Triage::trash; return action;
  default: break;
  }
  const QString typed = event.text().toLower();
  if (typed == "j") action.step = 1;
  else if (typed == "k") action.step = -1;
  else if (typed == "e") action.triage = Triage::archive;
  else return std::nullopt;
  return action;
}

bool ListArrowKeys::keysBelongElsewhere(QWidget* window) {
  if (QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget() != nullptr) return true;
  // A sheet or dialog of this window (shown window-modal or not) keeps the keys too.
  if (window != nullptr) {
    for (auto* dialog : window->findChildren<QDialog*>()) {
      if (dialog->isVisible()) return true;
    }
  }
  return TextInputKeys::isTextInput(QApplication::focusWidget());
}

bool ListArrowKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !owner_ || !owner_->isVisible()) return false;
  auto* target = qobject_cast<QWidget*>(watched);
  if (target == nullptr || target->window() != owner_->window()) return false;
  // One key event passes through the filter once for every widget it is offered to; act on its
  // first delivery only (the focus widget, or the window when nothing has the focus).
  if (QWidget* focus = QApplication::focusWidget(); focus != nullptr ? target != focus : target != owner_->window())
    return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  auto action = actionFor(*key);
  if (!action) return false;
  if (keysBelongElsewhere(owner_->window())) return false;
  if (action->step) {
    if (callbacks_.move) callbacks_.move(*action->step);
  } else if (action->selectAll) {
    if (callbacks_.selectAll) callbacks_.selectAll();
  } else if (action->triage) {
    // A held key acts once: its repeats move, delete or archive nothing (but are still taken,
    // so they reach nothing else either).
    if (!TextInputKeys::repeatedPress(*key) && callbacks_.triage) callbacks_.triage(*action->triage);
  }
  return true;
}

} // namespace brisvane
