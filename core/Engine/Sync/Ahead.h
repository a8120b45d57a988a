#pragma once

// Work started ahead of the caller: a summary chunk's conversion on a child task (Ahead), and the
// summary requests of the chunks after the one being stored, made in order by a producer task that
// runs a bounded number of chunks ahead (AheadQueue). The caller's cancellation reaches every task;
// what is never taken is cancelled and waited for when the holder goes, so no task outlives what
// it reads.

#include "Contracts/MailError.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/LockLevels.h"
#include "Support/Concurrency/TaskHandle.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace zarodido::engine {

template <class T> class Ahead {
public:
  Ahead() = default;

  /// Starts work on a child task of the calling task (run here when no thread can be had).
  explicit Ahead(std::function<T()> work) : slot_(std::make_shared<Slot>()) {
    // The work is shared, not copied, with the task (whose body is a copy of run): its captures
    // (a chunk's summaries) are neither copied here nor freed on the caller's thread, but let go
    // on the task once it has run.
    auto shared = std::make_shared<std::function<T()>>(std::move(work));
    auto run = [slot = slot_, shared] {
      try {
        slot->value.emplace((*shared)());
      } catch (...) {
        slot->error = std::current_exception();
      }
      *shared = nullptr;
    };
    try {
      task_ = TaskHandle::spawn(run);
    } catch (const std::system_error&) {
      run();
    }
  }

  ~Ahead() { abandon(); }

  Ahead(Ahead&& other) noexcept
      : slot_(std::exchange(other.slot_, nullptr)), task_(std::exchange(other.task_, TaskHandle())) {}
  Ahead& operator=(Ahead&& other) noexcept {
    if (this != &other) {
      abandon();
      slot_ = std::exchange(other.slot_, nullptr);
      task_ = std::exchange(other.task_, TaskHandle());
    }
    return *this;
  }
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  /// Whether work was started and its value not taken yet.
  bool pending() const { return slot_ != nullptr; }

  /// Waits for the work; its value, or what it threw. Only while pending().
  T take() {
    task_.wait();
    std::shared_ptr<Slot> slot = std::exchange(slot_, nullptr);
    task_ = TaskHandle();
    if (slot->error) std::rethrow_exception(slot->error);
    return std::move(*slot->value);
  }

private:
  struct Slot {
    std::optional<T> value;
    std::exception_ptr error;
  };

  void abandon() noexcept {
    if (!slot_) return;
    task_.cancel();
    task_.wait();
    slot_ = nullptr;
    task_ = TaskHandle();
  }

  std::shared_ptr<Slot> slot_;
  TaskHandle task_;
};

/// Values made one after another by a producer on a child task of the calling task, at most
/// `depth` of them made and not yet taken: the producer waits while that many wait. take() hands
/// them out in the order made, then the end, or what the producer threw — after every value made
/// before it, so that what arrived before a failure is still used. The producer's state is its
/// own: the caller and the producer share nothing but the values handed over.
template <class T> class AheadQueue {
public:
  /// Hands one value to the queue; never waits (the producer hands at most the room it was given).
  using Emit = std::function<void(T)>;
  /// Makes at most `room` values (at least one is free) and hands them to emit in order; returns
  /// false at the end (when it handed none).
  using GroupProducer = std::function<bool(std::size_t room, const Emit& emit)>;

  /// Starts a producer of one value per call, none at the end.
  AheadQueue(std::size_t depth, std::function<std::optional<T>()> produce)
      : AheadQueue(depth, GroupProducer([produce = std::move(produce)](std::size_t,
                                                                       const Emit& emit) {
          std::optional<T> value = produce();
          if (!value) return false;
          emit(std::move(*value));
          return true;
        })) {}

  /// Starts a producer that makes up to the queue's room of values per call (values are made in
  /// take() instead, one call with room 1 at a time, when no thread can be had).
  AheadQueue(std::size_t depth, GroupProducer produce)
      : shared_(std::make_unique<Shared>()), produce_(std::move(produce)) {
    shared_->depth = depth < 1 ? 1 : depth;
    try {
      // Plain pointers: the destructor waits for the task, so the values are always dropped here,
      // never on the producer's thread after the holder has gone.
      task_ = TaskHandle::spawn(
          [shared = shared_.get(), produce = &produce_] { run(*shared, *produce); });
    } catch (const std::system_error&) {
      inline_ = true;
    }
  }

  /// Cancels the producer and waits for it; values not taken are dropped.
  ~AheadQueue() {
    task_.cancel();
    task_.wait();
  }

  AheadQueue(const AheadQueue&) = delete;
  AheadQueue& operator=(const AheadQueue&) = delete;

  /// Waits for the next value; none at the end. Throws the producer's error once, then gives none;
  /// throws cancelled when the calling task is cancelled before a value is there.
  std::optional<T> take() {
    if (inline_) {
      while (shared_->values.empty() && !shared_->ended) {
        try {
          if (!produce_(1, [&](T value) { shared_->values.push_back(std::move(value)); }))
            shared_->ended = true;
        } catch (...) {
          // After the value made before it, as from the task.
          shared_->error = std::current_exception();
          shared_->ended = true;
        }
      }
      if (shared_->values.empty()) {
        if (shared_->error) std::rethrow_exception(std::exchange(shared_->error, nullptr));
        return std::nullopt;
      }
      T value = std::move(shared_->values.front());
      shared_->values.pop_front();
      return value;
    }
    assertMayBlock("AheadQueue::take");
    const std::stop_token token = currentStopToken();
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, token,
                          [&] { return !shared_->values.empty() || shared_->ended; });
    if (!shared_->values.empty()) return handOut(lock);
    // A cancelled caller learns of its own cancellation, never of the producer's that followed.
    if (token.stop_requested()) throw MailError::cancelled();
    if (shared_->error) std::rethrow_exception(std::exchange(shared_->error, nullptr));
    return std::nullopt;
  }

  /// The next value when one is already made; none without waiting otherwise (also at the end,
  /// after a failure, and when no thread could be had). Never throws the producer's error: the
  /// next take() does.
  std::optional<T> takeReady() {
    if (inline_) return std::nullopt;
    std::unique_lock lock(shared_->mutex);
    if (shared_->values.empty()) return std::nullopt;
    return handOut(lock);
  }

private:
  struct Shared {
    LeafMutex mutex;
    std::condition_variable_any changed;
    std::size_t depth = 1;
    std::deque<T> values;
    bool ended = false;
    std::exception_ptr error;
  };

  /// The first value, taken out under lock (then released); the producer learns of the room.
  T handOut(std::unique_lock<LeafMutex>& lock) {
    T value = std::move(shared_->values.front());
    shared_->values.pop_front();
    lock.unlock();
    shared_->changed.notify_all();
    return value;
  }

  static void run(Shared& shared, const GroupProducer& produce) {
    const std::stop_token token = currentStopToken();
    try {
      for (;;) {
        std::size_t room = 0;
        {
          std::unique_lock lock(shared.mutex);
          shared.changed.wait(lock, token, [&] { return shared.values.size() < shared.depth; });
          if (token.stop_requested()) throw MailError::cancelled();
          room = shared.depth - shared.values.size();
        }
        // Only takes remove values meanwhile, so handing `room` of them never overfills.
        std::size_t handed = 0;
        const bool more = produce(room, [&](T value) {
          if (handed == room) throw std::logic_error("AheadQueue: more values than room");
          ++handed;
          std::lock_guard lock(shared.mutex);
          shared.values.push_back(std::move(value));
          shared.changed.notify_all();
        });
        if (!more) {
          std::lock_guard lock(shared.mutex);
          shared.ended = true;
          shared.changed.notify_all();
          return;
        }
      }
    } catch (...) {
      std::lock_guard lock(shared.mutex);
      shared.error = std::current_exception();
      shared.ended = true;
      shared.changed.notify_all();
    }
  }

  std::unique_ptr<Shared> shared_;
  GroupProducer produce_;
  bool inline_ = false;
  TaskHandle task_;
};

} // namespace zarodido::engine
