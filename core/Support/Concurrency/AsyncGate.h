#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

#include "Support/Concurrency/LockLevels.h"
#include "Support/Concurrency/Resumption.h"

namespace zarodido {

/// A mutual-exclusion gate that hands itself to its oldest waiter. A caller that finds it taken blocks
/// in a queue; release() passes the gate straight to the first queued caller, so no newcomer can slip
/// in between. Waiting is cancellable through the current task's token. Not re-entrant: a holder must
/// not acquire the same gate again before releasing it.
///
/// Its lock is a leaf lock (LockLevels.h): held for a few steps, never while resuming a waiter.
class AsyncGate {
 public:
  class Guard;

  AsyncGate() = default;
  AsyncGate(const AsyncGate&) = delete;
  AsyncGate& operator=(const AsyncGate&) = delete;

  /// Returns once the caller holds the gate. Throws CancellationError when the current token fires
  /// before the caller is handed the gate; the gate is then not held (and must not be released) and
  /// the queue is as if the caller had never come. A caller handed the gate just as it was cancelled
  /// returns normally and holds it.
  void acquire();

  /// Returns once the caller holds the gate, even if the current task has been or gets cancelled.
  /// Never throws.
  void acquireUninterruptibly() noexcept;

  /// Takes the gate only when it is free, without waiting: true when the caller now holds it (and
  /// must release it), false when it is held. Never blocks beyond the gate's leaf lock, never
  /// throws; may be called while holding an actor mutex.
  bool tryAcquire() noexcept;

  /// Passes the gate to the oldest waiter, or frees it. Every successful acquire is matched by exactly
  /// one release; a release on a free gate leaves it free. Never blocks, never throws.
  void release() noexcept;

  /// acquire() with a guard that releases when destroyed. Throws as acquire() does.
  [[nodiscard]] Guard acquireGuard();
  /// acquireUninterruptibly() with a guard that releases when destroyed.
  [[nodiscard]] Guard acquireGuardUninterruptibly() noexcept;

  /// Observers for diagnostics and tests; the answer may be stale as soon as it is returned.
  bool isBusy() const;
  std::size_t waiterCount() const;

 private:
  struct Waiter {
    std::uint64_t id;
    std::shared_ptr<Resumption> resumption;
  };

  void cancelWaiter(std::uint64_t id) noexcept;

  mutable LeafMutex lock_;
  bool busy_ = false;
  std::uint64_t nextID_ = 0;
  std::deque<Waiter> waiters_;
};

/// Holds an AsyncGate from construction to destruction (or to an earlier release()). Movable.
class AsyncGate::Guard {
 public:
  Guard() = default;
  Guard(Guard&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
  Guard& operator=(Guard&& other) noexcept {
    if (this != &other) {
      release();
      gate_ = std::exchange(other.gate_, nullptr);
    }
    return *this;
  }
  ~Guard() { release(); }

  /// Releases the gate now; the destructor then does nothing.
  void release() noexcept {
    if (gate_ != nullptr) std::exchange(gate_, nullptr)->release();
  }
  bool holds() const noexcept { return gate_ != nullptr; }

 private:
  friend class AsyncGate;
  explicit Guard(AsyncGate* gate) noexcept : gate_(gate) {}
  AsyncGate* gate_ = nullptr;
};

}  // namespace zarodido
