/*
 * A one-shot latch: the first resume() stores the outcome under the lock, and wait() returns or
 * throws accordingly.
 */
#include "Support/Concurrency/Resumption.h"

#include <mutex>

namespace zarodido {

void Resumption::resume() noexcept { resume(nullptr); }

void Resumption::resume(std::exception_ptr error) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (resumed_) return;
    resumed_ = true;
    error_ = std::move(error);
  }
  resumedSignal_.notify_all();
}

void Resumption::wait() {
  assertMayBlock("Resumption::wait");
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so a resume that came before wait() is not lost.
  resumedSignal_.wait(lock, [this] { return resumed_; });
  if (error_) std::rethrow_exception(error_);
}

bool Resumption::isResumed() const {
  std::lock_guard lock(mutex_);
  return resumed_;
}

}  // namespace zarodido
