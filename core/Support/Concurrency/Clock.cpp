#include "Support/Concurrency/Clock.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "Support/Concurrency/Cancellation.h"

namespace zarodido {

void ClockWakeup::signal() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  changed_.notify_all();
}

Date SystemClock::now() const { return Date::now(); }

Clock::WaitResult SystemClock::waitUntil(Date deadline, ClockWakeup& wakeup, std::stop_token token) {
  assertMayBlock("SystemClock::waitUntil");
  // Waits in slices of at most a minute, re-reading the wall clock after each, so a change of the
  // system time is noticed.
  constexpr double maxSlice = 60.0;
  std::unique_lock lock(wakeup.mutex_);
  for (;;) {
    if (wakeup.signalled_) {
      wakeup.signalled_ = false;
      return WaitResult::woken;
    }
    if (token.stop_requested()) return WaitResult::stopped;
    const double remaining = deadline.timeIntervalSince(now());
    if (remaining <= 0) return WaitResult::deadlineReached;
    const auto slice = std::chrono::duration<double>(std::min(remaining, maxSlice));
    wakeup.changed_.wait_for(lock, token, std::chrono::duration_cast<std::chrono::nanoseconds>(slice),
                             [&wakeup] { return wakeup.signalled_; });
  }
}

std::shared_ptr<Clock> systemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

ManualClock::ManualClock(Date start) : now_(start.timeIntervalSinceReferenceDate) {}

Date ManualClock::now() const { return Date(now_.load()); }

Clock::WaitResult ManualClock::waitUntil(Date deadline, ClockWakeup& wakeup, std::stop_token token) {
  assertMayBlock("ManualClock::waitUntil");
  std::list<Registration>::iterator entry;
  {
    std::lock_guard lock(mutex_);
    entry = waiters_.insert(waiters_.end(), Registration{deadline, &wakeup});
  }
  waitersChanged_.notify_all();

  WaitResult result = WaitResult::deadlineReached;
  {
    std::unique_lock lock(wakeup.mutex_);
    // advance() stores the time before taking our mutex to notify, so the time read here under it
    // cannot miss a wake-up.
    wakeup.changed_.wait(lock, token, [&] { return wakeup.signalled_ || now() >= deadline; });
    if (wakeup.signalled_) {
      wakeup.signalled_ = false;
      result = WaitResult::woken;
    } else if (now() >= deadline) {
      result = WaitResult::deadlineReached;
    } else {
      result = WaitResult::stopped;
    }
  }
  {
    std::lock_guard lock(mutex_);
    waiters_.erase(entry);
  }
  waitersChanged_.notify_all();
  return result;
}

void ManualClock::advance(double seconds) {
  // Under the lock, so that two advances never lose one another's step.
  std::lock_guard lock(mutex_);
  now_.store(now_.load() + seconds);
  wakeWaitersLocked();
}

void ManualClock::set(Date date) {
  std::lock_guard lock(mutex_);
  now_.store(date.timeIntervalSinceReferenceDate);
  wakeWaitersLocked();
}

void ManualClock::wakeWaitersLocked() {
  for (const Registration& waiter : waiters_) {
    // Taking the waiter's mutex orders the new time before its next check of the predicate.
    { std::lock_guard wake(waiter.wakeup->mutex_); }
    waiter.wakeup->changed_.notify_all();
  }
}

std::size_t ManualClock::waiterCount() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void ManualClock::waitForWaiters(std::size_t count) {
  assertMayBlock("ManualClock::waitForWaiters");
  const std::stop_token token = currentStopToken();
  std::unique_lock lock(mutex_);
  if (!waitersChanged_.wait(lock, token, [&] { return waiters_.size() >= count; })) {
    throw CancellationError();
  }
}

std::optional<Date> ManualClock::nextDeadline() const {
  std::lock_guard lock(mutex_);
  std::optional<Date> earliest;
  for (const Registration& waiter : waiters_) {
    if (!earliest || waiter.deadline < *earliest) earliest = waiter.deadline;
  }
  return earliest;
}

}  // namespace zarodido
