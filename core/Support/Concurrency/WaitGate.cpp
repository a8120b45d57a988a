/*
 * Both install() and open() decide under the lock and call resume() after releasing it, so
 * whichever runs second resumes the waiter and no resumption runs while the lock is held.
 */
#include "Support/Concurrency/WaitGate.h"

#include <mutex>
#include <utility>

namespace zarodido {

void WaitGate::install(std::shared_ptr<Resumption> resumption) {
  {
    std::lock_guard lock(lock_);
    if (!opened_) {
      continuation_ = std::move(resumption);
      return;
    }
  }
  if (resumption) resumption->resume();
}

void WaitGate::open() {
  std::shared_ptr<Resumption> taken;
  {
    std::lock_guard lock(lock_);
    opened_ = true;
    taken = std::exchange(continuation_, nullptr);
  }
  if (taken) taken->resume();
}

bool WaitGate::isOpen() const {
  std::lock_guard lock(lock_);
  return opened_;
}

}  // namespace zarodido
