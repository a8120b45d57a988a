/*
 * Tracks whether something is selected and whether a composer window is the active one, and emits
 * one changed signal for both, only when a value really differs.
 */
#include "Shell/SelectionState.h"

#include <QApplication>

namespace brisvane {

SelectionState& SelectionState::shared() {
  // Never deleted, so no destructor runs at exit after the application is gone.
  static SelectionState* state = new SelectionState();
  return *state;
}

SelectionState::SelectionState() {
  // The connection is made only here, so the first call to shared must come after the QApplication
  // exists.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    connect(app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
      keyWindowChanged(now != nullptr ? now->window() : QApplication::activeWindow());
    });
  }
}

void SelectionState::setHasSelection(bool value) {
  if (value == hasSelection_) return;
  hasSelection_ = value;
  Q_EMIT changed();
}

void SelectionState::registerComposer(QWidget* window) {
  composers_.emplace_back(window);
  // A window already active on registration may bring no further focus change, so it is checked at
  // once.
  if (window != nullptr && window->isActiveWindow() && !composerIsKey_) {
    composerIsKey_ = true;
    Q_EMIT changed();
  }
}

void SelectionState::keyWindowChanged(QWidget* window) {
  bool isComposer = false;
  for (const auto& composer : composers_) isComposer = isComposer || (composer && composer == window);
  if (window == nullptr) isComposer = false;
  if (isComposer == composerIsKey_) return;
  composerIsKey_ = isComposer;
  Q_EMIT changed();
}

} // namespace brisvane
