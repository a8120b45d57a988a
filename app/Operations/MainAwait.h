#pragma once

// Two awaitables for the app's main-thread coroutines: a pause on the app's clock (tests move
// virtual time through it) and a one-shot value that a callback delivers. A coroutine that awaits
// either is resumed on the main thread; one whose clock or callback never fires stays suspended.

#include "Shell/MainClock.h"

#include <coroutine>
#include <memory>
#include <optional>

namespace brisvane {

/// co_await ClockPause{clock, 1.0}: resumes `seconds` later on the clock.
struct ClockPause {
  MainClock& clock;
  double seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    clock.schedule(seconds, [handle] { handle.resume(); });
  }
  void await_resume() const noexcept {}
};

/// A value delivered once by a callback: `deliver` it from the callback, co_await `wait()`.
template <class T> class OneShot {
  struct State {
    std::optional<T> value;
    std::coroutine_handle<> waiting;
  };

public:
  OneShot() : state_(std::make_shared<State>()) {}
  /// Hands the value over (later deliveries are ignored) and resumes the waiting coroutine.
  void deliver(T value) const {
    if (state_->value) return;
    state_->value = std::move(value);
    if (auto waiting = state_->waiting) {
      state_->waiting = nullptr;
      waiting.resume();
    }
  }
  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->value.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { state->waiting = handle; }
    T await_resume() { return std::move(*state->value); }
  };
  Awaiter wait() const { return Awaiter{state_}; }

private:
  std::shared_ptr<State> state_;
};

} // namespace brisvane
