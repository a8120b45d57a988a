/*
 * Holds the process's one set of reader hooks, made on first use.
 */
#include "Shell/ReaderHooks.h"

namespace brisvane {

ReaderHooks& ReaderHooks::shared() {
  static ReaderHooks hooks;
  return hooks;
}

} // namespace brisvane
