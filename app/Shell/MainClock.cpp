/*
 * Runs callbacks once after a delay, through real QTimers or through virtual time that only
 * advance() moves. Both clocks keep pending timers in a map under rising ids. A timer leaves the
 * map before its callback runs, so that callback may schedule or cancel freely.
 */
#include "Shell/MainClock.h"

#include <QTimer>

#include <chrono>
#include <cmath>

namespace brisvane {

QtMainClock::QtMainClock() = default;

QtMainClock::~QtMainClock() {
  for (auto& [id, timer] : timers_) delete timer;
}

double QtMainClock::now() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

MainClock::TimerID QtMainClock::schedule(double seconds, std::function<void()> fire) {
  const TimerID id = next_++;
  auto* timer = new QTimer();
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  // Non-finite and negative delays become zero, and the cap keeps the cast within a 32-bit int:
  // 0.25 s gives 250 ms.
  const double ms = std::isfinite(seconds) ? std::max(0.0, seconds * 1000.0) : 0.0;
  timer->setInterval(static_cast<int>(std::min(ms, 2.0e9)));
  QObject::connect(timer, &QTimer::timeout, timer, [this, id, fire = std::move(fire)] {
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    // Deletion is deferred because the running lambda belongs to this timer's connection.
    found->second->deleteLater();
    timers_.erase(found);
    fire();
  });
  timers_[id] = timer;
  timer->start();
  return id;
}

void QtMainClock::cancel(TimerID id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  found->second->stop();
  found->second->deleteLater();
  timers_.erase(found);
}

MainClock::TimerID ManualMainClock::schedule(double seconds, std::function<void()> fire) {
  const TimerID id = next_++;
  timers_[id] = Entry{now_ + std::max(0.0, seconds), std::move(fire)};
  return id;
}

void ManualMainClock::cancel(TimerID id) { timers_.erase(id); }

void ManualMainClock::advance(double seconds) {
  const double end = now_ + seconds;
  for (;;) {
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      // Strict less-than lets the lowest id win a tie. From 1000, advance(2) runs a 0.5 s timer at
      // 1000.5; a 1 s timer scheduled there is due at 1001.5 and fires too.
      if (it->second.deadline <= end + 1e-9 &&
          (due == timers_.end() || it->second.deadline < due->second.deadline))
        due = it;
    }
    if (due == timers_.end()) break;
    now_ = std::max(now_, due->second.deadline);
    auto fire = std::move(due->second.fire);
    timers_.erase(due);
    fire();
  }
  now_ = end;
}

std::optional<double> ManualMainClock::nextDelay() const {
  std::optional<double> best;
  for (const auto& [id, entry] : timers_) {
    const double delay = entry.deadline - now_;
    if (!best || delay < *best) best = delay;
  }
  return best;
}

} // namespace brisvane
