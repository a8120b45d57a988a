#pragma once

// The lock-level rule.
//
// There are two levels of locks:
//  - An *actor mutex* (ActorMutex) guards one object's state for a stretch of code that the design
//    runs between two waits. It is held only inside such a stretch (`isolated`) and released at every
//    wait. While holding it, code may take leaf locks, and so may hand a value to a Broadcaster or a
//    Channel (which only appends to a buffer), but never does I/O, calls another actor, a user
//    callback or the UI, and never waits.
//  - A *leaf lock* (LeafMutex) guards the internals of a gate, broadcaster, channel, clock or timer.
//    It is held for a few steps and never calls out: waiters are resumed and handlers run after it is
//    released. Leaf locks nest only in these fixed orders, which never reverse: a broadcaster's lock
//    before a new subscriber's channel (the replay), a manual clock's lock before a waiter's wake-up
//    signal, a task group's lock before its tasks' done latches.
//
// Neither mutex is recursive. Helpers that need the actor mutex held take a `const ActorMutex::Held&`
// witness and are named `...Locked`.
//
// Stop callbacks: destroying a std::stop_callback waits for its callback if that is running on
// another thread, so never destroy one while holding a lock that its callback takes.
//
// In builds without NDEBUG, each thread counts the locks of both levels it holds, and every blocking
// wait of this kit calls assertMayBlock(), which aborts with a message when the thread holds either
// kind; taking an actor mutex while holding a leaf lock aborts too.

#include <concepts>
#include <mutex>
#include <utility>

namespace zarodido {

namespace locklevels {
void noteLeafLocked() noexcept;
void noteLeafUnlocked() noexcept;
void noteActorLocked() noexcept;
void noteActorUnlocked() noexcept;
/// Number of leaf locks and actor mutexes this thread holds (always 0 with NDEBUG).
int leafLocksHeld() noexcept;
int actorLocksHeld() noexcept;
}  // namespace locklevels

/// Aborts (in builds without NDEBUG) when this thread holds a leaf lock or an actor mutex: called at
/// the start of every blocking wait. Does nothing with NDEBUG.
void assertMayBlock(const char* where) noexcept;

/// A plain mutex for the internals of a concurrency primitive (see the rule above). Satisfies
/// Lockable, so it works with std::unique_lock and std::condition_variable_any.
class LeafMutex {
 public:
  void lock() {
    mutex_.lock();
    locklevels::noteLeafLocked();
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    locklevels::noteLeafLocked();
    return true;
  }
  void unlock() {
    locklevels::noteLeafUnlocked();
    mutex_.unlock();
  }

 private:
  std::mutex mutex_;
};

/// The one mutex of an actor-like class (see the rule above).
class ActorMutex {
 public:
  /// Proof that the caller holds the mutex; only `isolated` makes one.
  class Held {
    friend class ActorMutex;
    Held() = default;

   public:
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
  };

  void lock();
  void unlock();

  /// Runs `body` with the mutex held and returns its result. `body` takes no argument or a
  /// `const Held&`. Exceptions from `body` pass through after the mutex is released.
  template <class Body>
  decltype(auto) isolated(Body&& body) {
    std::lock_guard guard(*this);
    if constexpr (std::invocable<Body, const Held&>) {
      const Held held;
      return std::forward<Body>(body)(held);
    } else {
      return std::forward<Body>(body)();
    }
  }

 private:
  std::mutex mutex_;
};

}  // namespace zarodido
