#pragma once

// Channel<T>: a single-consumer stream of values between threads, the blocking form of an
// asynchronous stream. The consumer owns it through std::shared_ptr<Channel<T>> and calls next();
// producers hold it, or, when the consumer's going away must end the stream, a ChannelSender<T>
// (a weak handle), so that dropping the consumer's pointer terminates it.
//
// Lifecycle: open -> finished (by the producer: finish(), finish(error)) or cancelled (by the consumer:
// cancel(), its task cancelled while in next(), or its last pointer released). Termination happens
// once; the termination handler runs once, outside the channel's lock, on the thread that ended it.
// After finish the consumer still reads the buffered values, then the end (or the error); after
// cancel the buffer is dropped and later yields are ignored.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/LockLevels.h"

namespace zarodido {

/// How a channel keeps values its consumer has not taken yet.
struct ChannelBuffering {
  /// Keeps every value.
  static constexpr ChannelBuffering unbounded() { return {}; }
  /// Keeps the newest `limit` undelivered values: a value that arrives while `limit` values wait
  /// drops the oldest waiting one. A consumer blocked in next() takes a value directly, so with
  /// `limit` 0 a value reaches only a consumer that is already waiting.
  static constexpr ChannelBuffering newest(std::size_t limit) { return {true, limit}; }
  /// Keeps every value, and joins a value that arrives while another waits onto the end of that
  /// one (`waiting.append(value)`): the consumer takes all that gathered since its last take as one
  /// value, and a fast producer of many small pieces costs the buffer their bytes, not an object
  /// each. For values that append, as text does; others (numbers too) are kept apart as with
  /// unbounded().
  static constexpr ChannelBuffering joined() { return {false, 0, true}; }

  bool bounded = false;
  std::size_t limit = 0;
  bool joins = false;
};

/// Why a channel ended: the producer finished it, or the consumer went away.
enum class ChannelTermination { finished, cancelled };

/// What became of a yielded value.
enum class YieldOutcome {
  enqueued,       ///< buffered (or handed to the waiting consumer)
  droppedOldest,  ///< buffered, and the oldest waiting value was dropped to make room
  dropped,        ///< not kept: a buffer of 0 with no consumer waiting
  terminated,     ///< the channel has ended; the value was ignored
};

template <class T>
class Channel {
 public:
  using TerminationHandler = std::function<void(ChannelTermination)>;

  explicit Channel(ChannelBuffering buffering = ChannelBuffering::unbounded())
      : buffering_(buffering) {}

  static std::shared_ptr<Channel> make(ChannelBuffering buffering = ChannelBuffering::unbounded()) {
    return std::make_shared<Channel>(buffering);
  }

  /// Releasing the last pointer of an open channel ends it as cancelled (the consumer went away):
  /// the termination handler runs here, on the releasing thread.
  ~Channel() { terminate(ChannelTermination::cancelled, nullptr); }

  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // ---- producer side ----

  /// Offers a value; never blocks, never fails. See YieldOutcome.
  YieldOutcome yield(T value) {
    std::unique_lock lock(mutex_);
    if (ended_) return YieldOutcome::terminated;
    YieldOutcome outcome = YieldOutcome::enqueued;
    if constexpr (requires(T& waiting, const T& more) { waiting.append(more); }) {
      // The consumer was woken when the waiting value came; it takes this one with it.
      if (buffering_.joins && !buffer_.empty()) {
        buffer_.back().append(value);
        return outcome;
      }
    }
    if (buffering_.bounded) {
      const std::size_t capacity = buffering_.limit + waitingConsumers_;
      if (capacity == 0) return YieldOutcome::dropped;
      if (buffer_.size() >= capacity) {
        buffer_.pop_front();
        outcome = YieldOutcome::droppedOldest;
      }
    }
    buffer_.push_back(std::move(value));
    lock.unlock();
    ready_.notify_all();
    return outcome;
  }

  /// Ends the stream normally; the consumer reads what is buffered, then the end. Later calls and
  /// calls after a cancel do nothing.
  void finish() { terminate(ChannelTermination::finished, nullptr); }

  /// Ends the stream with an error, which next() throws once the buffered values are read. A null
  /// `error` is the same as finish().
  void finish(std::exception_ptr error) { terminate(ChannelTermination::finished, std::move(error)); }

  /// Sets the handler that runs once when the channel ends (replacing an earlier one). If it has
  /// already ended, the handler runs at once, on this thread. The handler must not throw; it may
  /// run inside ~Channel and on any thread that ends the channel, never under the channel's lock.
  void onTermination(TerminationHandler handler) {
    std::unique_lock lock(mutex_);
    if (!ended_) {
      handler_ = std::move(handler);
      return;
    }
    const ChannelTermination reason = reason_;
    lock.unlock();
    if (handler) handler(reason);
  }

  // ---- consumer side ----

  /// Blocks until a value is there and returns it; returns nullopt at the end of the stream (after
  /// finish or cancel); throws the producer's error once, after the buffered values. When the
  /// current task's token fires (before or while waiting), cancels the channel (the consumer is
  /// gone: buffer dropped, handler run) and throws CancellationError.
  std::optional<T> next() {
    assertMayBlock("Channel::next");
    std::unique_lock lock = awaitValue();
    return takeLocked();
  }

  /// next() for every value buffered at once: blocks the same way, then takes them all under one
  /// lock, so a consumer keeps up with a producer of many small values however fast it yields.
  /// Returns no values at the end of the stream; throws the producer's error once, on the first
  /// call that finds nothing buffered.
  std::deque<T> nextAll() {
    assertMayBlock("Channel::nextAll");
    std::unique_lock lock = awaitValue();
    std::deque<T> values;
    values.swap(buffer_);
    if (values.empty() && error_) std::rethrow_exception(std::exchange(error_, nullptr));
    return values;
  }

  /// Returns a buffered value without waiting, or nullopt when none is buffered (whether or not the
  /// stream has ended). Never throws the producer's error.
  std::optional<T> tryNext() {
    std::lock_guard lock(mutex_);
    if (buffer_.empty()) return std::nullopt;
    T value = std::move(buffer_.front());
    buffer_.pop_front();
    return value;
  }

  /// The consumer stops: drops the buffer, ignores later values, wakes a blocked next() (which
  /// returns nullopt) and runs the termination handler with `cancelled`. Does nothing once ended.
  void cancel() { terminate(ChannelTermination::cancelled, nullptr); }

  /// True once finished or cancelled (buffered values may remain after a finish).
  bool isTerminated() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  /// Number of values buffered and not yet taken.
  std::size_t bufferedCount() const {
    std::lock_guard lock(mutex_);
    return buffer_.size();
  }

 private:
  /// Waits until a value is buffered or the stream has ended and returns holding the lock. When
  /// the current task's token fires, cancels the channel and throws CancellationError.
  std::unique_lock<LeafMutex> awaitValue() {
    const std::stop_token token = currentStopToken();
    std::unique_lock lock(mutex_);
    if (!token.stop_requested()) {
      ++waitingConsumers_;
      ready_.wait(lock, token, [this] { return !buffer_.empty() || ended_; });
      --waitingConsumers_;
    }
    if (token.stop_requested()) {
      lock.unlock();
      cancel();
      throw CancellationError();
    }
    return lock;
  }

  std::optional<T> takeLocked() {
    if (!buffer_.empty()) {
      T value = std::move(buffer_.front());
      buffer_.pop_front();
      return value;
    }
    if (error_) {
      std::exception_ptr error = std::exchange(error_, nullptr);
      std::rethrow_exception(error);
    }
    return std::nullopt;
  }

  void terminate(ChannelTermination reason, std::exception_ptr error) {
    TerminationHandler handler;
    std::deque<T> dropped;  // destroyed after the lock is left
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
      reason_ = reason;
      if (reason == ChannelTermination::cancelled) {
        dropped.swap(buffer_);
      } else {
        error_ = std::move(error);
      }
      handler = std::move(handler_);
      handler_ = nullptr;
    }
    ready_.notify_all();
    if (handler) handler(reason);
  }

  mutable LeafMutex mutex_;
  std::condition_variable_any ready_;
  const ChannelBuffering buffering_;
  std::deque<T> buffer_;
  std::size_t waitingConsumers_ = 0;
  bool ended_ = false;
  ChannelTermination reason_ = ChannelTermination::finished;
  std::exception_ptr error_;
  TerminationHandler handler_;
};

/// A producer's weak handle on a channel: the consumer's release of its last pointer ends the
/// channel even while producers still hold senders. Every operation on an ended or released channel
/// does nothing (yield reports `terminated`). Note that a yield may briefly hold the last pointer,
/// so the termination handler can run on the producer's thread.
template <class T>
class ChannelSender {
 public:
  ChannelSender() = default;
  explicit ChannelSender(const std::shared_ptr<Channel<T>>& channel) : channel_(channel) {}

  YieldOutcome yield(T value) const {
    if (auto channel = channel_.lock()) return channel->yield(std::move(value));
    return YieldOutcome::terminated;
  }
  void finish(std::exception_ptr error = nullptr) const {
    if (auto channel = channel_.lock()) channel->finish(std::move(error));
  }
  /// True once the channel ended or its consumer released it.
  bool isTerminated() const {
    auto channel = channel_.lock();
    return !channel || channel->isTerminated();
  }

 private:
  std::weak_ptr<Channel<T>> channel_;
};

}  // namespace zarodido
