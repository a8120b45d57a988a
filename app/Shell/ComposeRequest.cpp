/*
 * Keeps each hook in a function-local static and returns it by reference, so assigning installs
 * it.
 */
#include "Shell/ComposeRequest.h"

namespace brisvane {

std::function<void()>& WindowOpeners::mainWindow() {
  static std::function<void()> hook;
  return hook;
}

std::function<void(const ComposeRequest&)>& WindowOpeners::compose() {
  static std::function<void(const ComposeRequest&)> hook;
  return hook;
}

} // namespace brisvane
