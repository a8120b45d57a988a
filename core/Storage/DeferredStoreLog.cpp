#include "Storage/DeferredStoreLog.h"

namespace zarodido {

const Logger& DeferredStoreLog::storeLogger() {
  static const Logger logger("app.brisvane", "store");
  return logger;
}

DeferredStoreLog::~DeferredStoreLog() {
  for (const std::string& message : errors_) {
    try {
      logger_->error(message);
    } catch (...) {
      // Destroyed while a failure unwinds too: a lost line must not end the process.
    }
  }
}

} // namespace zarodido
