#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>

#include "Support/Concurrency/LockLevels.h"
#include "Support/Time/Date.h"

namespace zarodido {

/// A waiter's private wake-up signal for Clock::waitUntil: signal() ends the current (or the next)
/// wait early. The signal is sticky until a wait consumes it. Used by the timer thread to notice an
/// earlier timer; a plain sleep never signals its own.
class ClockWakeup {
 public:
  /// Wakes the wait on this signal. Never blocks (beyond a leaf lock) and never fails.
  void signal();

 private:
  friend class SystemClock;
  friend class ManualClock;
  LeafMutex mutex_;
  std::condition_variable_any changed_;
  bool signalled_ = false;
};

/// The source of "now" for everything that schedules: injected so that tests move time by hand.
class Clock {
 public:
  enum class WaitResult { deadlineReached, woken, stopped };

  virtual ~Clock() = default;

  virtual Date now() const = 0;

  /// Blocks until now() >= `deadline` (deadlineReached), `wakeup` is signalled (woken, consuming the
  /// signal) or `token` fires (stopped). A passed deadline returns at once. The wake-up signal wins
  /// over the others, then the token. Must not be called while holding a lock (LockLevels.h).
  virtual WaitResult waitUntil(Date deadline, ClockWakeup& wakeup, std::stop_token token) = 0;
};

/// The system's wall clock. Waits follow it: a change of the system time moves pending deadlines
/// (noticed within a minute).
class SystemClock final : public Clock {
 public:
  Date now() const override;
  WaitResult waitUntil(Date deadline, ClockWakeup& wakeup, std::stop_token token) override;
};

/// The process-wide system clock.
std::shared_ptr<Clock> systemClock();

/// A clock that moves only when told to, for tests. Threads waiting on it wake when advance() or
/// set() reaches their deadline. Tests synchronise with waitForWaiters() instead of sleeping.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Date start = Date(0));

  Date now() const override;
  WaitResult waitUntil(Date deadline, ClockWakeup& wakeup, std::stop_token token) override;

  /// Moves time forward by `seconds` (a negative value moves it back) and wakes the waiters whose
  /// deadline has come.
  void advance(double seconds);
  /// Sets the time and wakes the waiters whose deadline has come.
  void set(Date date);

  /// Threads currently blocked in waitUntil (a timer thread on this clock counts as one).
  std::size_t waiterCount() const;
  /// Blocks until at least `count` threads wait in waitUntil. Throws CancellationError when the
  /// current token fires.
  void waitForWaiters(std::size_t count);
  /// The earliest deadline of the current waiters, if any.
  std::optional<Date> nextDeadline() const;

 private:
  struct Registration {
    Date deadline;
    ClockWakeup* wakeup;
  };
  void wakeWaitersLocked();  // with mutex_ held

  std::atomic<double> now_;
  mutable LeafMutex mutex_;  // guards waiters_; taken before any waiter's own mutex
  std::condition_variable_any waitersChanged_;
  std::list<Registration> waiters_;
};

}  // namespace zarodido
