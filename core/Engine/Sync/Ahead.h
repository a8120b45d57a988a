#pragma once

// A request started ahead: the next summary chunk travels and is parsed on a child task while the
// caller stores the chunk before it. The caller's cancellation reaches the task; a value that is
// never taken is cancelled and waited for when the holder goes, so no task outlives what it reads.

#include "Support/Concurrency/TaskHandle.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace zarodido::engine {

template <class T> class Ahead {
public:
  Ahead() = default;

  /// Starts work on a child task of the calling task (run here when no thread can be had).
  explicit Ahead(std::function<T()> work) : slot_(std::make_shared<Slot>()) {
    auto run = [slot = slot_, work = std::move(work)] {
      try {
        slot->value.emplace(work());
      } catch (...) {
        slot->error = std::current_exception();
      }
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

} // namespace zarodido::engine
