#pragma once

// The app's clock for everything it times on the main thread: toast lifetimes, the reload
// debounce, the delayed mark-read, the search pause, the send countdown. Production uses Qt's
// timers; tests use ManualMainClock and move virtual time, so no test waits for a real interval.
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTimer;

namespace brisvane {

class MainClock {
public:
  using TimerID = uint64_t;
  virtual ~MainClock() = default;
  /// Monotonic seconds since an arbitrary start.
  virtual double now() const = 0;
  /// Calls `fire` once, on the main thread, `seconds` from now (0 or less: on the next turn of
  /// the event loop for Qt, at the next advance for the manual clock). Returns an id for cancel.
  virtual TimerID schedule(double seconds, std::function<void()> fire) = 0;
  /// Forgets the timer; nothing happens for an id that fired or was cancelled already.
  virtual void cancel(TimerID id) = 0;
};

/// Qt single-shot timers, with a steady clock.
class QtMainClock final : public MainClock {
public:
  QtMainClock();
  ~QtMainClock() override;
  double now() const override;
  TimerID schedule(double seconds, std::function<void()> fire) override;
  void cancel(TimerID id) override;

private:
  TimerID next_ = 1;
  std::map<TimerID, QTimer*> timers_;
};

/// Virtual time: timers fire only inside advance(), in deadline order (then scheduling order).
class ManualMainClock final : public MainClock {
public:
  double now() const override { return now_; }
  TimerID schedule(double seconds, std::function<void()> fire) override;
  void cancel(TimerID id) override;
  /// Moves time forward by `seconds`, firing every timer that comes due, each at its own time
  /// (a timer scheduled by a firing one fires too when it falls inside the step).
  void advance(double seconds);
  /// The earliest pending deadline, as seconds from now.
  std::optional<double> nextDelay() const;
  std::size_t pendingCount() const { return timers_.size(); }

private:
  struct Entry {
    double deadline;
    std::function<void()> fire;
  };
  double now_ = 1000.0;
  TimerID next_ = 1;
  std::map<TimerID, Entry> timers_;
};

} // namespace brisvane
