#pragma once

// The main window as the app shows it: on its mail page, at its default size, shown and active,
// with the events of its first layout handled. For tests that drive the whole window (its menu
// bar, its sidebar).

#include "Main/MainWindow.h"

#include <QApplication>

#include <memory>

namespace brisvane::testsupport {

inline std::unique_ptr<MainWindow> shownMainWindow(AppStore& store, SettingsStore& settings) {
  auto window = std::make_unique<MainWindow>(store, settings);
  window->setRoute(MainWindow::Route::mail);
  window->resize(1280, 800);
  window->show();
  QApplication::setActiveWindow(window.get());
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
  return window;
}

} // namespace brisvane::testsupport
