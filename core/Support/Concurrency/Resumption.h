#pragma once

#include <condition_variable>
#include <exception>

#include "Support/Concurrency/LockLevels.h"

namespace zarodido {

/// What a blocked caller leaves behind for whoever will let it continue: a small waiter object that
/// the blocked thread waits on. It is resumed once, with success or with an error; later resumes are
/// ignored. Shared through std::shared_ptr between the waiter and the parties that may resume it.
class Resumption {
 public:
  /// Lets the waiter continue normally. Never blocks; ignored after the first resume.
  void resume() noexcept;
  /// Lets the waiter continue with `error`, which wait() throws. Ignored after the first resume.
  void resume(std::exception_ptr error) noexcept;

  /// Blocks until resumed, then returns, or throws the error it was resumed with. It does not wake
  /// on cancellation: whoever cancels the waiter resumes it. Returns at once if already resumed.
  void wait();

  bool isResumed() const;

 private:
  mutable LeafMutex mutex_;
  std::condition_variable_any resumedSignal_;
  bool resumed_ = false;
  std::exception_ptr error_;
};

}  // namespace zarodido
