#include "Support/Concurrency/TaskHandle.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/LockLevels.h"

namespace zarodido {

struct TaskHandle::State {
  struct TaskStopForwarder {
    std::stop_source* target;
    void operator()() const noexcept { target->request_stop(); }
  };

  std::stop_source source;
  // Forwards the parent's cancellation; dropped by the task's thread when the body ends, so a
  // finished task no longer hangs off its parent.
  std::optional<std::stop_callback<TaskStopForwarder>> parentLink;
  mutable LeafMutex mutex;
  std::condition_variable_any doneSignal;
  bool done = false;
  std::exception_ptr error;
};

TaskHandle TaskHandle::spawn(std::function<void()> body) {
  return start(currentStopToken(), std::move(body));
}

TaskHandle TaskHandle::spawnLinked(std::stop_token parent, std::function<void()> body) {
  return start(std::move(parent), std::move(body));
}

TaskHandle TaskHandle::spawnDetached(std::function<void()> body) {
  return start(std::stop_token{}, std::move(body));
}

TaskHandle TaskHandle::start(std::stop_token parent, std::function<void()> body) {
  auto state = std::make_shared<State>();
  // Linked before the thread starts, so a parent already cancelled gives a cancelled child.
  state->parentLink.emplace(parent, State::TaskStopForwarder{&state->source});
  std::thread thread([state, body = std::move(body)]() mutable {
    std::exception_ptr error;
    {
      StopTokenScope scope(state->source.get_token());
      try {
        body();
      } catch (...) {
        error = std::current_exception();
      }
      body = nullptr;  // the body's captures die on this thread, before the latch opens
    }
    state->parentLink.reset();  // no lock held: may wait for a forwarder running right now
    {
      std::lock_guard lock(state->mutex);
      state->done = true;
      state->error = std::move(error);
    }
    state->doneSignal.notify_all();
  });
  thread.detach();
  TaskHandle handle;
  handle.state_ = std::move(state);
  return handle;
}

void TaskHandle::cancel() const noexcept {
  if (state_) state_->source.request_stop();
}

bool TaskHandle::isCancelled() const noexcept {
  return state_ && state_->source.stop_requested();
}

bool TaskHandle::isDone() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

void TaskHandle::wait() const {
  if (!state_) return;
  assertMayBlock("TaskHandle::wait");
  std::unique_lock lock(state_->mutex);
  state_->doneSignal.wait(lock, [this] { return state_->done; });
}

void TaskHandle::result() const {
  wait();
  if (auto error = this->error()) std::rethrow_exception(error);
}

std::exception_ptr TaskHandle::error() const {
  if (!state_) return nullptr;
  std::lock_guard lock(state_->mutex);
  return state_->error;
}

std::stop_token TaskHandle::stopToken() const noexcept {
  return state_ ? state_->source.get_token() : std::stop_token{};
}

}  // namespace zarodido
