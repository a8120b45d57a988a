#pragma once

// Lines for the store's log, gathered while the store's mutex is held and written once it has been
// released: the system log is I/O, and I/O never runs under an actor's mutex. The store's read and
// write routines make one for each operation before they take the mutex and pass it to the
// operation's body; it is destroyed, and so written, after the mutex is released, whether the
// operation returned or failed.

#include "Support/Log/Log.h"

#include <string>
#include <utility>
#include <vector>

namespace zarodido {

class DeferredStoreLog {
public:
  /// The logger every store line goes to ("[app.brisvane:store]").
  static const Logger& storeLogger();

  /// logger must outlive this object.
  explicit DeferredStoreLog(const Logger& logger = storeLogger()) : logger_(&logger) {}
  /// Writes the gathered lines, in the order they were added. Never throws: a line that cannot be
  /// written is lost.
  ~DeferredStoreLog();
  DeferredStoreLog(const DeferredStoreLog&) = delete;
  DeferredStoreLog& operator=(const DeferredStoreLog&) = delete;

  /// Keeps message for writing at error level. Holds no lock and does no I/O.
  void error(std::string message) { errors_.push_back(std::move(message)); }

private:
  const Logger* logger_;
  std::vector<std::string> errors_;
};

} // namespace zarodido
