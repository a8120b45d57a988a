#pragma once

#include <memory>
#include <vector>

#include "Support/Concurrency/Clock.h"
#include "Support/Concurrency/LockLevels.h"

namespace zarodido {

/// Timed waits, injectable so that tests never sleep for real.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  /// Waits `seconds` (nothing for 0 or less, beyond the cancellation check). Throws CancellationError
  /// when the current token fires before or during the wait.
  virtual void sleep(double seconds) = 0;
};

/// Sleeps until its clock reaches the deadline: with the system clock a real sleep, with a
/// ManualClock a wait that ends when the test advances the clock past it.
class ClockSleeper final : public Sleeper {
 public:
  explicit ClockSleeper(std::shared_ptr<Clock> clock);
  void sleep(double seconds) override;

 private:
  std::shared_ptr<Clock> clock_;
};

/// The process-wide sleeper on the system clock.
std::shared_ptr<Sleeper> systemSleeper();

/// A test sleeper that does not block: each sleep records its length and moves the ManualClock
/// forward by it at once, so code with retries and back-off runs straight through while its clock
/// shows the time it would have taken.
class AdvancingSleeper final : public Sleeper {
 public:
  explicit AdvancingSleeper(std::shared_ptr<ManualClock> clock);
  void sleep(double seconds) override;
  /// The lengths asked for so far, in order (including those of 0 or less).
  std::vector<double> requests() const;

 private:
  std::shared_ptr<ManualClock> clock_;
  mutable LeafMutex mutex_;
  std::vector<double> requests_;
};

}  // namespace zarodido
