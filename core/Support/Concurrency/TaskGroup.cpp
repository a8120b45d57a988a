#include "Support/Concurrency/TaskGroup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace zarodido {

TaskGroup::~TaskGroup() {
#ifndef NDEBUG
  if (runningCount() != 0) {
    std::fprintf(stderr, "TaskGroup destroyed while its tasks still run: its owner did not wait\n");
    std::abort();
  }
#endif
}

TaskHandle TaskGroup::spawn(std::function<void()> body) {
  std::lock_guard lock(lock_);
  // Checked under the lock, where cancelAll() sets it, so no task slips in after the cancellation.
  if (cancelled_) return TaskHandle();
  std::erase_if(tasks_, [](const TaskHandle& task) { return task.isDone(); });
  TaskHandle task = TaskHandle::spawnLinked(source_.get_token(), std::move(body));
  tasks_.push_back(task);
  return task;
}

void TaskGroup::cancelAll() noexcept {
  {
    std::lock_guard lock(lock_);
    cancelled_ = true;
  }
  // Outside the lock: this runs the tasks' cancellation handlers, which may do anything short of
  // blocking.
  source_.request_stop();
}

void TaskGroup::waitAll() {
  assertMayBlock("TaskGroup::waitAll");
  for (;;) {
    std::vector<TaskHandle> pending;
    {
      std::lock_guard lock(lock_);
      std::erase_if(tasks_, [](const TaskHandle& task) { return task.isDone(); });
      if (tasks_.empty()) return;
      pending = tasks_;
    }
    for (const TaskHandle& task : pending) task.wait();
  }
}

void TaskGroup::shutdown() {
  cancelAll();
  waitAll();
}

bool TaskGroup::isCancelled() const noexcept { return source_.stop_requested(); }

std::size_t TaskGroup::runningCount() const {
  std::lock_guard lock(lock_);
  return static_cast<std::size_t>(
      std::count_if(tasks_.begin(), tasks_.end(), [](const TaskHandle& task) { return !task.isDone(); }));
}

}  // namespace zarodido
