/*
 * ClockSleeper blocks on its clock until a deadline, while AdvancingSleeper records the length and
 * moves a manual clock forward instead. Both check for cancellation before any time passes.
 */
#include "Support/Concurrency/Sleeper.h"

#include <mutex>
#include <utility>

#include "Support/Concurrency/Cancellation.h"

namespace zarodido {

ClockSleeper::ClockSleeper(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

void ClockSleeper::sleep(double seconds) {
  checkCancellation();
  if (seconds <= 0) return;
  // Fixed once, so another round of the loop does not lengthen the sleep: 5 seconds asked at time
  // 100 end at 105.
  const Date deadline = clock_->now().addingTimeInterval(seconds);
  ClockWakeup wakeup;  // never signalled: only the deadline or the token end this wait
  const std::stop_token token = currentStopToken();
  for (;;) {
    switch (clock_->waitUntil(deadline, wakeup, token)) {
      case Clock::WaitResult::deadlineReached:
        return;
      case Clock::WaitResult::stopped:
        throw CancellationError();
      case Clock::WaitResult::woken:
        break;
    }
  }
}

std::shared_ptr<Sleeper> systemSleeper() {
  static const std::shared_ptr<Sleeper> sleeper = std::make_shared<ClockSleeper>(systemClock());
  return sleeper;
}

AdvancingSleeper::AdvancingSleeper(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

void AdvancingSleeper::sleep(double seconds) {
  {
    std::lock_guard lock(mutex_);
    // Recorded before the cancellation check, so a cancelled sleep is listed too.
    requests_.push_back(seconds);
  }
  checkCancellation();
  // Runs after mutex_ is released, so waiters woken by the advance can call requests().
  if (seconds > 0) clock_->advance(seconds);
}

std::vector<double> AdvancingSleeper::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace zarodido
