#pragma once

// The small views that report a failed AI request: the failure row (a warning mark, the failure's
// sentence as plain text, a retry button that counts down to the provider's wait on the app's
// clock, and an optional dismiss button), and the prompt pane's status of a failed draft. Main
// thread only.

#include "AI/AIFailure.h"
#include "Shell/MainClock.h"

#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace brisvane {

class AIJob;

class AIFailureRow final : public QWidget {
  Q_OBJECT
public:
  static constexpr double tick = 0.5;
  /// `retryAt` is a time on `clock`; no `dismiss`: no dismiss button.
  AIFailureRow(const AIFailure& failure, std::optional<double> retryAt, MainClock& clock, std::function<void()> retry,
               std::function<void()> dismiss = {}, QWidget* parent = nullptr);
  ~AIFailureRow() override;
  /// Whole seconds left until retryAt (rounded up; below 1 is 0).
  static long long remaining(std::optional<double> retryAt, double now);

private:
  void update();
  MainClock& clock_;
  std::optional<double> retryAt_;
  QPushButton* retry_ = nullptr;
  MainClock::TimerID timer_ = 0;
};

/// A failed draft's failure row, at most 480 wide, centred; dismiss resets the job.
class AIDraftStatus final : public QWidget {
  Q_OBJECT
public:
  AIDraftStatus(AIJob& job, std::function<void()> retry, QWidget* parent = nullptr);
};

} // namespace brisvane
