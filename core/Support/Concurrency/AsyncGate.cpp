#include "Support/Concurrency/AsyncGate.h"

#include <algorithm>
#include <mutex>
#include <stop_token>

#include "Support/Concurrency/Cancellation.h"

namespace zarodido {

void AsyncGate::acquire() {
  assertMayBlock("AsyncGate::acquire");
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(lock_);
    ticket = ++nextID_;
  }
  auto resumption = std::make_shared<Resumption>();
  const std::stop_token token = currentStopToken();
  {
    // Registered before queueing: if the token already fired, the callback runs here, finds no entry
    // and does nothing; the check under the lock below then refuses the gate.
    std::stop_callback onCancel(token, [this, ticket] { cancelWaiter(ticket); });
    bool grantNow = false;
    bool cancelledNow = false;
    {
      std::lock_guard lock(lock_);
      if (token.stop_requested()) {
        cancelledNow = true;
      } else if (busy_) {
        waiters_.push_back(Waiter{ticket, resumption});
      } else {
        busy_ = true;
        grantNow = true;
      }
    }
    if (cancelledNow) resumption->resume(std::make_exception_ptr(CancellationError()));
    if (grantNow) resumption->resume();
    // Waits without the gate's lock; the callback takes that lock, so it may run (and the callback
    // object be destroyed after it) safely.
    resumption->wait();  // throws CancellationError when the handler took our entry
  }
}

void AsyncGate::cancelWaiter(std::uint64_t id) noexcept {
  std::shared_ptr<Resumption> found;
  {
    std::lock_guard lock(lock_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(),
                           [id](const Waiter& waiter) { return waiter.id == id; });
    if (it == waiters_.end()) return;  // not queued yet, or already handed the gate
    found = std::move(it->resumption);
    waiters_.erase(it);
  }
  found->resume(std::make_exception_ptr(CancellationError()));
}

void AsyncGate::acquireUninterruptibly() noexcept {
  Uninterruptible scope;
  try {
    acquire();
  } catch (...) {
    // Cannot happen: nothing can cancel the fresh token of this scope.
  }
}

bool AsyncGate::tryAcquire() noexcept {
  std::lock_guard lock(lock_);
  if (busy_) return false;
  busy_ = true;
  return true;
}

void AsyncGate::release() noexcept {
  std::shared_ptr<Resumption> next;
  {
    std::lock_guard lock(lock_);
    if (!waiters_.empty()) {
      next = std::move(waiters_.front().resumption);
      waiters_.pop_front();  // busy stays set: ownership passes straight to that waiter
    } else {
      busy_ = false;
    }
  }
  if (next) next->resume();
}

AsyncGate::Guard AsyncGate::acquireGuard() {
  acquire();
  return Guard(this);
}

AsyncGate::Guard AsyncGate::acquireGuardUninterruptibly() noexcept {
  acquireUninterruptibly();
  return Guard(this);
}

bool AsyncGate::isBusy() const {
  std::lock_guard lock(lock_);
  return busy_;
}

std::size_t AsyncGate::waiterCount() const {
  std::lock_guard lock(lock_);
  return waiters_.size();
}

}  // namespace zarodido
