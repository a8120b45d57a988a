/*
 * Ties a timer and the caller's cancellation to one stop source, whose token stays current until
 * finish().
 */
#include "Support/Concurrency/Deadline.h"

namespace zarodido {

DeadlineScope::DeadlineScope(TimerThread& timers, double seconds, std::function<void()> onExpiry)
    : timers_(timers), seconds_(seconds), onExpiry_(std::move(onExpiry)) {
  parentLink_.emplace(currentStopToken(), ParentForwarder{&source_});
  tokenScope_.emplace(source_.get_token());
  timer_ = timers_.scheduleAfter(seconds, [this] {
    // Stored first, so a body woken by onExpiry_ or by the stop request already sees expired()
    // true.
    expired_.store(true);
    if (onExpiry_) {
      try {
        onExpiry_();
      } catch (...) {
        // The time-out is reported by withDeadline whatever the tear-down did.
      }
    }
    source_.request_stop();
  });
}

DeadlineScope::~DeadlineScope() { finish(); }

void DeadlineScope::finish() noexcept {
  if (finished_) return;
  finished_ = true;
  // Before the resets, so that no expiry is still using this object.
  timers_.cancelAndWait(timer_);
  tokenScope_.reset();
  parentLink_.reset();
}

}  // namespace zarodido
