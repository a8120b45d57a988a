#pragma once

// The hop from a connection thread of the agent socket to the GUI thread and back. The app's state
// (AppStore) belongs to the GUI thread; an agent's request arrives on a serving thread of the
// socket server. `MCPMainThread::call` posts a step to the GUI thread and blocks the calling
// thread (only it) until the step hands back its answer through the `MCPMainReply` it is given.
// The GUI thread never waits for the caller: a step that needs engine work starts it and answers
// later, from a continuation on the GUI thread.
//
// Cancellation: when the caller's current stop token fires (its agent went away, or the server
// stops) the caller stops waiting and throws zarodido::CancellationError; a late answer is then
// dropped. A step that the GUI thread never runs (the application has quit) likewise ends the wait
// only through the stop token.
//
// Must not be called on the GUI thread (it would wait for itself); it then throws
// std::logic_error.

#include "Support/Concurrency/Cancellation.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>

namespace brisvane {

/// The answer of one step, given once on the GUI thread (later answers are ignored).
template <class T> class MCPMainReply {
  struct State {
    std::mutex lock;
    std::condition_variable ready;
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    std::function<void(const std::optional<T>&, std::exception_ptr)> whenDone;
  };

public:
  MCPMainReply() : state_(std::make_shared<State>()) {}
  void deliver(T value) const { settle(std::move(value), nullptr); }
  void fail(std::exception_ptr error) const { settle(std::nullopt, error); }
  /// Runs `done` with the answer once it is given (on the thread that gives it), also when the
  /// caller has stopped waiting. Set before the step is posted.
  void whenDone(std::function<void(const std::optional<T>&, std::exception_ptr)> done) const {
    state_->whenDone = std::move(done);
  }
  /// Blocks until an answer or until `stop` fires (then throws CancellationError).
  T wait(std::stop_token stop) const {
    // The callback is made before the lock is taken and ends after it is released: it takes the
    // lock itself, and may run at once in its constructor.
    std::shared_ptr<State> state = state_;
    std::stop_callback wake(stop, [state] {
      std::lock_guard inner(state->lock);
      state->ready.notify_all();
    });
    std::unique_lock hold(state_->lock);
    state_->ready.wait(hold, [&] { return state_->done || stop.stop_requested(); });
    if (!state_->done) throw zarodido::CancellationError();
    if (state_->error) std::rethrow_exception(state_->error);
    return std::move(*state_->value);
  }

private:
  void settle(std::optional<T> value, std::exception_ptr error) const {
    std::function<void(const std::optional<T>&, std::exception_ptr)> done;
    {
      std::lock_guard hold(state_->lock);
      if (state_->done) return;
      state_->value = std::move(value);
      state_->error = error;
      state_->done = true;
      done = std::move(state_->whenDone);
      state_->ready.notify_all();
    }
    if (done) done(state_->value, error);
  }
  std::shared_ptr<State> state_;
};

class MCPMainThread {
public:
  /// `context` lives on the GUI thread; steps run through its event queue.
  explicit MCPMainThread(QObject* context) : context_(context) {}

  /// Runs `step(reply)` on the GUI thread and waits for its answer. A step that throws fails the
  /// call with that exception.
  template <class T> T call(std::function<void(const MCPMainReply<T>&)> step) const {
    return call<T>(std::move(step), MCPMainReply<T>());
  }
  /// The same with a reply made by the caller (to watch it with whenDone).
  template <class T>
  T call(std::function<void(const MCPMainReply<T>&)> step, MCPMainReply<T> reply) const {
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
      throw std::logic_error("MCPMainThread::call on the GUI thread");
    QPointer<QObject> context = context_;
    if (!context) throw zarodido::CancellationError();
    QMetaObject::invokeMethod(
        context.data(),
        [step = std::move(step), reply] {
          try {
            step(reply);
          } catch (...) {
            reply.fail(std::current_exception());
          }
        },
        Qt::QueuedConnection);
    return reply.wait(zarodido::currentStopToken());
  }

  /// A step that answers at once with its result.
  template <class F> auto run(F body) const -> decltype(body()) {
    using T = decltype(body());
    return call<T>([body = std::move(body)](const MCPMainReply<T>& reply) { reply.deliver(body()); });
  }

private:
  QPointer<QObject> context_;
};

} // namespace brisvane
