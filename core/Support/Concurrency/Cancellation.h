#pragma once

// Cooperative cancellation for blocking code.
//
// A task (see TaskHandle.h) runs with its own std::stop_token, made *current* on its thread for as
// long as the task runs. Code that takes no cancel argument reads it with currentStopToken(), and
// every blocking wait of this kit (gates, channels, sleeps, timers) wakes when it fires and throws
// CancellationError. A cancellation handler is a std::stop_callback on the current token.
//
// Support sits below Contracts, so it cannot throw MailError: it throws CancellationError and
// DeadlineExceeded, which MailError::wrapping maps to `cancelled` and to a time-out.
//
// Lock levels: see LockLevels.h. In short, never block (and never destroy a std::stop_callback whose
// callback takes a lock) while holding an actor mutex or a leaf lock.

#include <exception>
#include <stop_token>
#include <utility>

namespace zarodido {

/// Thrown by a blocking wait or checkCancellation() when the current task was cancelled.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override;
};

/// Thrown by withDeadline() when its time ran out before its body finished.
class DeadlineExceeded : public std::exception {
 public:
  explicit DeadlineExceeded(double seconds = 0) : seconds_(seconds) {}
  /// The time limit that passed, in seconds.
  double seconds() const noexcept { return seconds_; }
  const char* what() const noexcept override;

 private:
  double seconds_;
};

/// The stop token of the task running on this thread. Outside any task (and inside an
/// Uninterruptible scope) it is a token that never fires (stop_possible() is false).
std::stop_token currentStopToken() noexcept;

/// True when the current token has fired.
bool isCancelled() noexcept;

/// Throws CancellationError when the current token has fired; otherwise does nothing.
void checkCancellation();

/// Makes `token` the current token of this thread until the scope ends, then restores the previous
/// one. Scopes nest; destroy them in reverse order on the thread that made them.
class StopTokenScope {
 public:
  explicit StopTokenScope(std::stop_token token) noexcept;
  ~StopTokenScope();
  StopTokenScope(const StopTokenScope&) = delete;
  StopTokenScope& operator=(const StopTokenScope&) = delete;

 private:
  std::stop_token previous_;
};

/// Runs a stretch with a fresh token that never fires, for work that must finish even when its task
/// was cancelled (a protocol's closing command, logging out, dropping sessions). The task's own
/// cancellation is not lost: it is visible again once the scope ends.
class Uninterruptible {
 public:
  Uninterruptible() noexcept : scope_(std::stop_token{}) {}

 private:
  StopTokenScope scope_;
};

/// Calls `body` inside an Uninterruptible scope and returns its result.
template <class Body>
decltype(auto) uninterruptibly(Body&& body) {
  Uninterruptible scope;
  return std::forward<Body>(body)();
}

}  // namespace zarodido
