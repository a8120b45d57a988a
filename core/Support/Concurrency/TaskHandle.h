#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

#include "Support/Concurrency/Channel.h"

namespace zarodido {

/// A task: `body` running on a dedicated, detached thread with its own std::stop_source, made the
/// current token (Cancellation.h) while it runs. The handle is a shared reference: copies refer to
/// the same task. Destroying handles never waits for the thread and never cancels the task; waiting
/// is done explicitly by the task's owner with wait(), outside every lock.
///
/// A task that may hold the last reference to its owner holds it weakly, so that no thread ever runs
/// its own owner's destructor.
class TaskHandle {
 public:
  /// An empty handle: no task; isDone() is true, wait() returns at once, cancel() does nothing.
  TaskHandle() = default;

  /// Starts `body` on a new thread, as a child of the calling thread's current task: cancelling the
  /// parent (firing currentStopToken()) cancels the child. Throws std::system_error when no thread
  /// can be started.
  static TaskHandle spawn(std::function<void()> body);

  /// Starts `body` on a new thread whose cancellation is linked to `parent` only.
  static TaskHandle spawnLinked(std::stop_token parent, std::function<void()> body);

  /// Starts `body` on a new thread that no other task's cancellation reaches.
  static TaskHandle spawnDetached(std::function<void()> body);

  /// Requests cancellation: the task's token fires, so its blocking waits throw CancellationError.
  /// Never blocks.
  void cancel() const noexcept;
  bool isCancelled() const noexcept;

  /// True once `body` has returned or thrown.
  bool isDone() const;

  /// Blocks until the task is done. Does not wake on the caller's cancellation: the owner waits for
  /// its tasks to end (cancel them first to make that quick). Must not be called from the task itself.
  void wait() const;

  /// wait(), then rethrows what `body` threw, if anything.
  void result() const;

  /// What `body` threw (null while running or when it returned normally).
  std::exception_ptr error() const;

  /// The task's own token.
  std::stop_token stopToken() const noexcept;

  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  struct State;
  static TaskHandle start(std::stop_token parent, std::function<void()> body);

  std::shared_ptr<State> state_;
};

/// A stream fed by its own producer task. `body(sender)` runs on a detached task (the caller's
/// cancellation does not reach it) and yields into the returned channel through `sender`. When the
/// body returns, the stream finishes; when it throws, the stream finishes with that error. When the
/// consumer goes away (cancel(), cancelled in next(), or releases the channel), the producer task is
/// cancelled. Throws std::system_error when no thread can be started.
template <class T, class Body>
std::shared_ptr<Channel<T>> makeProducerStream(ChannelBuffering buffering, Body body) {
  auto channel = Channel<T>::make(buffering);
  ChannelSender<T> sender(channel);
  TaskHandle task = TaskHandle::spawnDetached([sender, body = std::move(body)]() mutable {
    try {
      body(sender);
      sender.finish();
    } catch (...) {
      sender.finish(std::current_exception());
    }
  });
  channel->onTermination([task](ChannelTermination reason) {
    if (reason == ChannelTermination::cancelled) task.cancel();
  });
  return channel;
}

}  // namespace zarodido
