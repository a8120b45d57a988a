#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/TimerThread.h"

namespace zarodido {

/// The state of one withDeadline() run; use withDeadline() instead.
class DeadlineScope {
 public:
  /// Schedules the expiry `seconds` from now on `timers`, and until finish() makes current a token
  /// that fires when the caller's token fires or the time runs out.
  DeadlineScope(TimerThread& timers, double seconds, std::function<void()> onExpiry);
  ~DeadlineScope();
  DeadlineScope(const DeadlineScope&) = delete;
  DeadlineScope& operator=(const DeadlineScope&) = delete;

  /// Cancels the expiry, or waits for it to return if it is running; restores the current token.
  /// Idempotent.
  void finish() noexcept;
  /// True when the time ran out (the expiry was called).
  bool expired() const noexcept { return expired_.load(); }
  double seconds() const noexcept { return seconds_; }

 private:
  struct ParentForwarder {
    std::stop_source* target;
    void operator()() const noexcept { target->request_stop(); }
  };

  TimerThread& timers_;
  const double seconds_;
  std::function<void()> onExpiry_;
  std::stop_source source_;
  std::optional<std::stop_callback<ParentForwarder>> parentLink_;
  std::optional<StopTokenScope> tokenScope_;
  std::atomic<bool> expired_{false};
  TimerThread::TimerID timer_ = 0;
  bool finished_ = false;
};

/// Runs `body` on the calling thread with a time limit of `seconds` on the clock of `timers`. If the
/// time passes first, the timer thread calls `onExpiry` (which should tear down whatever `body` is
/// blocked on, for example close its connection) and then fires `body`'s current token, so that its
/// cancellable waits end too. If `body` then fails, whatever it threw, withDeadline throws
/// DeadlineExceeded(seconds). A `body` that returns normally returns its result even when the time ran
/// out during it. Cancellation of the caller reaches `body` as usual and its CancellationError passes
/// through. `onExpiry` runs at most once, never after withDeadline returned, and must not block or
/// take a lock that is held while withDeadline returns. Do not call on the timer thread itself.
template <class Body>
std::invoke_result_t<Body&> withDeadline(TimerThread& timers, double seconds,
                                         std::function<void()> onExpiry, Body&& body) {
  DeadlineScope scope(timers, seconds, std::move(onExpiry));
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
      body();
      scope.finish();
    } else {
      std::invoke_result_t<Body&> result = body();
      scope.finish();
      return result;
    }
  } catch (...) {
    scope.finish();
    if (scope.expired()) throw DeadlineExceeded(seconds);
    throw;
  }
}

/// withDeadline() on the process-wide timer thread (system clock).
template <class Body>
std::invoke_result_t<Body&> withDeadline(double seconds, std::function<void()> onExpiry, Body&& body) {
  return withDeadline(TimerThread::shared(), seconds, std::move(onExpiry), std::forward<Body>(body));
}

}  // namespace zarodido
