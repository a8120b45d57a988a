/*
 * Creates the shared pool and stop source on first use; the pool is never deleted, so no
 * destructor waits for its threads.
 */
#include "Shell/EngineCall.h"

namespace brisvane {

QThreadPool& enginePool() {
  static QThreadPool* pool = [] {
    auto* created = new QThreadPool();
    created->setMaxThreadCount(32);
    created->setExpiryTimeout(30000);
    return created;
  }();
  return *pool;
}

std::stop_source& appStopSource() {
  static std::stop_source source;
  return source;
}

} // namespace brisvane
