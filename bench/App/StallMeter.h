#pragma once

// The longest gap between the turns of a 1 ms timer on the main thread while it runs: how long
// the window could not answer. Main thread only.
//
// Also the longest such gap in the main thread's own CPU time: on a machine busier than its
// cores, the wall-clock gap counts the time the thread waited for a core (a preempted thread may
// wait tens of milliseconds), the CPU-time gap only the work the main thread did in one go.

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace brisvane::appbench {

class StallMeter {
public:
  StallMeter() {
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      const int64_t cpu = threadCPUNanoseconds();
      if (last_ >= 0) {
        longest_ = std::max(longest_, now - last_);
        longestCPU_ = std::max(longestCPU_, cpu - lastCPU_);
        if (now - last_ > 16'000'000) ++over16_;
      }
      last_ = now;
      lastCPU_ = cpu;
    });
    clock_.start();
    timer_.start();
  }
  double longestMs() const { return static_cast<double>(longest_) / 1e6; }
  /// The longest gap in the main thread's CPU time.
  double longestCPUMs() const { return static_cast<double>(longestCPU_) / 1e6; }
  /// Gaps longer than a 60 Hz frame.
  int over16ms() const { return over16_; }

private:
  static int64_t threadCPUNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }

  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = -1;
  qint64 longest_ = 0;
  int64_t lastCPU_ = 0;
  int64_t longestCPU_ = 0;
  int over16_ = 0;
};

} // namespace brisvane::appbench
