#pragma once

// The longest gap between the turns of a 1 ms timer on the main thread while it runs: how long
// the window could not answer. Main thread only.

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace brisvane::appbench {

class StallMeter {
public:
  StallMeter() {
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      if (last_ >= 0) {
        longest_ = std::max(longest_, now - last_);
        if (now - last_ > 16'000'000) ++over16_;
      }
      last_ = now;
    });
    clock_.start();
    timer_.start();
  }
  double longestMs() const { return static_cast<double>(longest_) / 1e6; }
  /// Gaps longer than a 60 Hz frame.
  int over16ms() const { return over16_; }

private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = -1;
  qint64 longest_ = 0;
  int over16_ = 0;
};

} // namespace brisvane::appbench
