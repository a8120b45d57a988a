#include "Support/Concurrency/TimerThread.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/LockLevels.h"
#include "Support/Concurrency/TaskHandle.h"

namespace zarodido {

struct TimerThread::State {
  explicit State(std::shared_ptr<Clock> c) : clock(std::move(c)) {}

  struct Entry {
    TimerID id;
    std::function<void()> action;
  };

  const std::shared_ptr<Clock> clock;
  ClockWakeup wakeup;  // signalled when the earliest time may have changed
  mutable LeafMutex mutex;
  std::condition_variable_any runningChanged;
  // Keyed by (time, id), so that equal times run in order of scheduling.
  std::map<std::pair<double, TimerID>, Entry> timers;
  std::map<TimerID, double> timeOf;
  TimerID nextID = 0;
  TimerID running = 0;
  std::thread::id threadID;
  TaskHandle task;
};

namespace {
// Far enough that no real deadline comes after it, near enough to stay exact in a double.
constexpr double timerIdleDeadline = 1.0e15;
}  // namespace

TimerThread::TimerThread(std::shared_ptr<Clock> clock)
    : state_(std::make_shared<State>(std::move(clock))) {
  std::shared_ptr<State> state = state_;
  state_->task = TaskHandle::spawnDetached([state] { run(state); });
}

TimerThread::~TimerThread() {
  TaskHandle task;
  bool onTimerThread = false;
  std::map<std::pair<double, TimerID>, State::Entry> dropped;  // destroyed after the lock is left
  {
    std::lock_guard lock(state_->mutex);
    task = state_->task;
    onTimerThread = state_->threadID == std::this_thread::get_id();
    dropped.swap(state_->timers);
    state_->timeOf.clear();
  }
  task.cancel();
  if (!onTimerThread) task.wait();
}

TimerThread& TimerThread::shared() {
  // Never destroyed: timers may still be cancelled from static destructors of other objects.
  static TimerThread* const instance = new TimerThread(systemClock());
  return *instance;
}

const std::shared_ptr<Clock>& TimerThread::clock() const noexcept { return state_->clock; }

TimerThread::TimerID TimerThread::schedule(Date at, std::function<void()> action) {
  TimerID id = 0;
  {
    std::lock_guard lock(state_->mutex);
    id = ++state_->nextID;
    const double time = at.timeIntervalSinceReferenceDate;
    state_->timers.emplace(std::make_pair(time, id), State::Entry{id, std::move(action)});
    state_->timeOf.emplace(id, time);
  }
  state_->wakeup.signal();
  return id;
}

TimerThread::TimerID TimerThread::scheduleAfter(double seconds, std::function<void()> action) {
  return schedule(state_->clock->now().addingTimeInterval(seconds), std::move(action));
}

bool TimerThread::cancel(TimerID id) {
  std::function<void()> dropped;  // destroyed after the lock is left
  bool wasEarliest = false;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->timeOf.find(id);
    if (it == state_->timeOf.end()) return false;
    auto entry = state_->timers.find(std::make_pair(it->second, id));
    wasEarliest = entry == state_->timers.begin();
    dropped = std::move(entry->second.action);
    state_->timers.erase(entry);
    state_->timeOf.erase(it);
  }
  // The thread waits for the earliest action's time; with that action gone it moves its wait to
  // the next one. A wait left at a time when nothing is due would stand on the clock as a
  // deadline no work has, and a test stepping a ManualClock from deadline to deadline would move
  // time past work that has not yet begun its own wait.
  if (wasEarliest) state_->wakeup.signal();
  return true;
}

bool TimerThread::cancelAndWait(TimerID id) {
  if (cancel(id)) return true;
  std::unique_lock lock(state_->mutex);
  if (state_->threadID == std::this_thread::get_id()) return false;
  if (state_->running == id) {
    lock.unlock();
    assertMayBlock("TimerThread::cancelAndWait");
    lock.lock();
    state_->runningChanged.wait(lock, [&] { return state_->running != id; });
  }
  return false;
}

std::size_t TimerThread::pendingCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->timers.size();
}

void TimerThread::run(const std::shared_ptr<State>& state) {
  {
    std::lock_guard lock(state->mutex);
    state->threadID = std::this_thread::get_id();
  }
  const std::stop_token token = currentStopToken();
  for (;;) {
    double earliest = timerIdleDeadline;
    {
      std::lock_guard lock(state->mutex);
      if (!state->timers.empty()) earliest = state->timers.begin()->first.first;
    }
    const Clock::WaitResult waited = state->clock->waitUntil(Date(earliest), state->wakeup, token);
    if (waited == Clock::WaitResult::stopped) return;

    // Run every action that is due, one at a time, re-reading the queue and the time after each.
    for (;;) {
      State::Entry due;
      {
        std::lock_guard lock(state->mutex);
        if (token.stop_requested() || state->timers.empty()) break;
        auto first = state->timers.begin();
        if (first->first.first > state->clock->now().timeIntervalSinceReferenceDate) break;
        due = std::move(first->second);
        state->timeOf.erase(due.id);
        state->timers.erase(first);
        state->running = due.id;
      }
      try {
        due.action();
      } catch (...) {
        // An action's failure is its own business; the timer thread goes on.
      }
      due.action = nullptr;  // its captures die before anyone is told it finished
      {
        std::lock_guard lock(state->mutex);
        state->running = 0;
      }
      state->runningChanged.notify_all();
    }
    if (token.stop_requested()) return;
  }
}

}  // namespace zarodido
