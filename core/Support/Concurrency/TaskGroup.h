#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <vector>

#include "Support/Concurrency/LockLevels.h"
#include "Support/Concurrency/TaskHandle.h"

namespace zarodido {

/// The tasks of one owner (an account's runtime, a service), cancelled and awaited together at
/// shutdown. Its tasks are children of the group's own stop source (not of the thread that spawned
/// them). The group's lock is a leaf lock; waiting happens outside it.
///
/// Shutdown: cancelAll() (or shutdown()) from any thread, then waitAll() by the owner, outside every
/// lock. Builds without NDEBUG abort when a group is destroyed while a task it started still runs,
/// because then nobody waited for it.
class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  /// Starts `body` as a task of the group. After cancelAll() the body is not started and an empty,
  /// done handle is returned. Throws std::system_error when no thread can be started.
  TaskHandle spawn(std::function<void()> body);

  /// Cancels every task of the group and refuses new ones from now on. Never blocks.
  void cancelAll() noexcept;

  /// Blocks until every task the group started has ended, including tasks started while waiting.
  /// Does not wake on the caller's cancellation. Must not be called from one of the group's tasks.
  void waitAll();

  /// cancelAll(), then waitAll().
  void shutdown();

  bool isCancelled() const noexcept;

  /// Tasks started and not yet known to have ended (for diagnostics and tests).
  std::size_t runningCount() const;

 private:
  std::stop_source source_;
  mutable LeafMutex lock_;
  bool cancelled_ = false;
  std::vector<TaskHandle> tasks_;
};

}  // namespace zarodido
