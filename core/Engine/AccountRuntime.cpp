/*
 * Numbers sync runs process-wide from 1, atomically, so ids never depend on a lock.
 */
#include "Engine/AccountRuntime.h"

#include <atomic>

namespace zarodido {

uint64_t SyncRun::nextID() {
  static std::atomic<uint64_t> counter{0};
  return ++counter;
}

} // namespace zarodido
