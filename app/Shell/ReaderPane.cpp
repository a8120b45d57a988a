/*
 * Keeps the factory in a static, returned by reference for installing.
 */
#include "Shell/ReaderPane.h"

namespace brisvane {

std::function<QWidget*(AppStore&, QWidget*)>& ReaderPane::factory() {
  static std::function<QWidget*(AppStore&, QWidget*)> make;
  return make;
}

} // namespace brisvane
