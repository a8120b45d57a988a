#pragma once

// The shared half of every reachability provider: the last known state and the streams that
// follow it. A new stream gets the current state first, then every change; a value equal to the
// current one is not passed on. Safe from any thread.

#include "Support/Concurrency/Broadcaster.h"
#include "Support/Concurrency/Channel.h"
#include "Support/Concurrency/LockLevels.h"

#include <memory>
#include <mutex>

namespace zarodido {

class ReachabilityState {
public:
  /// Each stream keeps the newest `buffer` undelivered values.
  static constexpr int buffer = 8;

  /// Starts online: before a provider's first report the network counts as usable.
  ReachabilityState() { hub_.yield(true); }

  bool current() const {
    std::lock_guard guard(lock_);
    return current_;
  }

  /// Records value and, when it differs from the current state, hands it to every stream.
  /// Returns whether it changed. Concurrent updates reach the streams in the order they change
  /// the state.
  bool update(bool value) {
    std::lock_guard order(updateOrder_);
    {
      std::lock_guard guard(lock_);
      if (current_ == value) return false;
      current_ = value;
    }
    hub_.yield(value);
    return true;
  }

  /// A new stream: the current state, then every change. Never fails.
  std::shared_ptr<Channel<bool>> stream() { return hub_.stream(); }

private:
  std::mutex updateOrder_; // held by updaters only, around the change and its hand-off
  mutable LeafMutex lock_;
  bool current_ = true;
  Broadcaster<bool> hub_{buffer, true};
};

} // namespace zarodido
