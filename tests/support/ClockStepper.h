#pragma once

// Drives an engine's virtual clock through the waits it starts, for tests whose engine retries
// over minutes of virtual time. The clock is moved to the earliest wait when it is at most maxStep
// away. A wait that is further (a back-off of several minutes beside the poll's) is reached
// maxStep at a time, and only once the waits have stayed the same over `settledSteps` calls: a
// loop still at work is then not carried past a nearer wait it is about to start, and a loop whose
// only wait is far is not left waiting for ever.

#include "Support/Concurrency/Clock.h"

#include <cstddef>
#include <optional>

namespace zarodido::testsupport {

class ClockStepper {
public:
  explicit ClockStepper(ManualClock& clock, double maxStep = 120, int settledSteps = 25)
      : clock_(clock), maxStep_(maxStep), settledSteps_(settledSteps) {}

  /// One step; where the clock was moved to, if it moved. Never past `limit`.
  std::optional<Date> step(std::optional<Date> limit = std::nullopt) {
    const std::optional<Date> next = clock_.nextDeadline();
    const std::size_t waiters = clock_.waiterCount();
    if (!next || !(*next > clock_.now())) {
      settled_ = 0;
      return std::nullopt;
    }
    const bool same = seenNext_ && *seenNext_ == *next && seenWaiters_ == waiters;
    seenNext_ = next;
    seenWaiters_ = waiters;
    settled_ = same ? settled_ + 1 : 0;
    Date to = *next;
    if (next->timeIntervalSince(clock_.now()) > maxStep_) {
      if (settled_ < settledSteps_) return std::nullopt;
      to = clock_.now().addingTimeInterval(maxStep_);
    }
    if (limit && to > *limit) return std::nullopt;
    clock_.set(to);
    settled_ = 0;
    return to;
  }

private:
  ManualClock& clock_;
  double maxStep_;
  int settledSteps_;
  std::optional<Date> seenNext_;
  std::size_t seenWaiters_ = 0;
  int settled_ = 0;
};

} // namespace zarodido::testsupport
