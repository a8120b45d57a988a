#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "Support/Concurrency/Clock.h"
#include "Support/Time/Date.h"

namespace zarodido {

/// One thread that runs scheduled actions when its Clock reaches their time: deadlines, debounces,
/// wake-ups and polling. Actions run one at a time on that thread, outside every lock, in order of
/// their time (ties in order of scheduling). An action must be short and must not block; one that
/// throws is ignored. With a ManualClock, actions run when the test advances the clock.
class TimerThread {
 public:
  using TimerID = std::uint64_t;

  /// Starts the thread. Throws std::system_error when it cannot be started.
  explicit TimerThread(std::shared_ptr<Clock> clock);
  /// Stops the thread, dropping pending actions unrun, and waits for an action that is running
  /// (except when destroyed on the timer thread itself, where it cannot wait).
  ~TimerThread();
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  /// The process-wide timer thread on the system clock (never destroyed).
  static TimerThread& shared();

  const std::shared_ptr<Clock>& clock() const noexcept;

  /// Runs `action` on the timer thread once the clock reaches `at` (at once if already past).
  /// Returns an id for cancel(); ids are never 0 and never reused.
  TimerID schedule(Date at, std::function<void()> action);
  /// schedule(clock()->now() + seconds, action).
  TimerID scheduleAfter(double seconds, std::function<void()> action);

  /// Removes a pending action: true when it was pending and now will not run; false when it already
  /// ran, is running or was unknown. Never blocks.
  bool cancel(TimerID id);
  /// cancel(), and if the action is running right now on the timer thread, waits until it returns
  /// (unless called on the timer thread itself). After this returns the action is not running and
  /// will not run. Must not be called while holding a lock that the action takes.
  bool cancelAndWait(TimerID id);

  /// Actions scheduled and not yet started (for diagnostics and tests).
  std::size_t pendingCount() const;

 private:
  struct State;
  static void run(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace zarodido
