#pragma once

// The main window's reader slot: the factory of the reader pane widget, installed by the reader at
// start (empty until then; the window then shows its own minimal reader). Main thread only.

#include <functional>

class QWidget;

namespace brisvane {

class AppStore;

struct ReaderPane {
  static std::function<QWidget*(AppStore& store, QWidget* parent)>& factory();
};

} // namespace brisvane
