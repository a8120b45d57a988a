#pragma once

// How the main thread calls the engine: every blocking engine operation runs on the engine pool
// (never Qt's global pool, which has as many threads as cores) and the awaiting coroutine resumes
// on the main thread. The main thread never blocks on the engine.
//
//   QCoro::Task<> step(QPointer<AppStore> store) {
//     auto folderList = onEngine([engine] { return engine->folders(std::nullopt); });
//     std::vector<FolderSummary> folders = co_await folderList;
//     if (!store) co_return;            // the state went away while the engine worked
//     ...
//   }
//
// The awaitable always lives in a named local, named after what it will hold (`folderList`,
// `createdFolder`, `reloaded`), and is awaited in a statement of its own: g++ 12 mishandles
// temporaries whose lifetime spans a suspension inside one full-expression (a temporary
// awaitable or task in `co_await f(...)` is destroyed too early or twice), which shows as crashes
// far from the cause. Do not fold the two lines back into one.
//
// Errors thrown by the work are rethrown at the co_await. A call may carry a stop token: the work
// runs with it as its current token, so the engine's blocking waits end `cancelled` when it fires.
// Coroutines that use this are plain functions with their arguments by value, never lambdas with
// captures, and check their QPointer after every co_await.

#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/Channel.h"
#include "Support/Concurrency/TaskHandle.h"

#include <QFutureWatcher>
#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>

#include <atomic>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <variant>

namespace brisvane {

/// The engine pool: 32 threads, created on first use, for blocking engine calls only.
QThreadPool& enginePool();

/// The process-wide token every engine call also obeys; fired once at quit so that calls still
/// blocked end and the pool can drain.
std::stop_source& appStopSource();

template <class T> struct EngineOutcome {
  std::optional<T> value;
  std::exception_ptr error;
};

/// The pending answer of an engine call: co_await it on the main thread to get the work's value
/// (or its exception). A plain awaitable, not a coroutine, so no coroutine frame ever owns the
/// work's captures.
template <class R> class EngineCallAwaitable {
public:
  using Box = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  explicit EngineCallAwaitable(QFuture<EngineOutcome<Box>> future) : future_(std::move(future)) {}

  // Never ready at once, even when the work has already finished: the rest of the coroutine
  // always runs from the event loop, after its caller has returned, however the threads were
  // scheduled (a caller that holds state after starting the coroutine is never overtaken).
  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    auto* watcher = new QFutureWatcher<EngineOutcome<Box>>();
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, awaiting]() {
      watcher->deleteLater();
      awaiting.resume();
    });
    watcher->setFuture(future_);
  }
  R await_resume() {
    EngineOutcome<Box> outcome = future_.result();
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>) return std::move(*outcome.value);
  }

private:
  QFuture<EngineOutcome<Box>> future_;
};

/// Runs `work` on the engine pool with `token` (and the app's stop token) as its current token;
/// the future holds its value or its exception.
template <class F>
auto runOnEnginePool(F work, std::stop_token token = {})
    -> QFuture<EngineOutcome<typename EngineCallAwaitable<std::invoke_result_t<F&>>::Box>> {
  using R = std::invoke_result_t<F&>;
  using Box = typename EngineCallAwaitable<R>::Box;
  return QtConcurrent::run(&enginePool(), [work = std::move(work), token]() mutable -> EngineOutcome<Box> {
    std::stop_source linked;
    std::stop_callback fromCaller(token, [&linked] { linked.request_stop(); });
    std::stop_callback fromApp(appStopSource().get_token(), [&linked] { linked.request_stop(); });
    zarodido::StopTokenScope scope(linked.get_token());
    EngineOutcome<Box> outcome;
    try {
      if constexpr (std::is_void_v<R>) {
        work();
        outcome.value = std::monostate{};
      } else {
        outcome.value = work();
      }
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  });
}

/// Runs `work` on the engine pool with `token` (and the app's stop token) as its current token.
template <class F>
auto onEngine(F work, std::stop_token token = {}) -> EngineCallAwaitable<std::invoke_result_t<F&>> {
  return EngineCallAwaitable<std::invoke_result_t<F&>>(runOnEnginePool(std::move(work), token));
}

/// Forwards every value of an engine stream to `deliver` on the main thread, in order, through
/// queued invocations on `context` (nothing is delivered once `context` is gone, or once stop()
/// ran, even what was already on its way). A reader thread of its own blocks in the channel;
/// stop() cancels the channel and waits for that thread.
template <class T> class StreamPump {
public:
  StreamPump() = default;
  StreamPump(const StreamPump&) = delete;
  StreamPump& operator=(const StreamPump&) = delete;
  ~StreamPump() { stop(); }

  void start(std::shared_ptr<zarodido::Channel<T>> channel, QObject* context,
             std::function<void(T)> deliver) {
    channel_ = channel;
    live_ = std::make_shared<std::atomic<bool>>(true);
    QPointer<QObject> target(context);
    task_ = zarodido::TaskHandle::spawnDetached([channel, target, deliver, live = live_]() {
      try {
        while (auto value = channel->next()) {
          if (!target) continue;
          QMetaObject::invokeMethod(
              target.data(),
              [target, deliver, live, value = std::move(*value)]() mutable {
                if (target && live->load()) deliver(std::move(value));
              },
              Qt::QueuedConnection);
        }
      } catch (...) {
        // The stream ended with an error or was cancelled: nothing more to forward.
      }
    });
  }

  void stop() {
    if (live_) live_->store(false);
    if (channel_) channel_->cancel();
    if (task_) {
      task_.cancel();
      task_.wait();
    }
    channel_.reset();
    task_ = zarodido::TaskHandle();
  }

private:
  std::shared_ptr<zarodido::Channel<T>> channel_;
  zarodido::TaskHandle task_;
  /// Cleared by stop(): values already queued for the main thread are dropped.
  std::shared_ptr<std::atomic<bool>> live_;
};

} // namespace brisvane
