#pragma once

// How device sync crosses threads. The model hands every coordinator call to a worker of the
// engine pool and gets its outcome back on the main thread (runOnWorker); the hosts, called by the
// coordinator on that worker, hand their settings-store and badge-store work to the main thread and
// wait for it there (onMainThread). Neither side ever blocks the main thread.

#include "Contracts/MailError.h"
#include "Shell/EngineCall.h"
#include "Support/Concurrency/Cancellation.h"

#include <QFutureWatcher>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>

namespace brisvane::syncCalls {

/// Runs `work` on the engine pool, with `token` (and the app's stop token) as its current token,
/// and calls `done` with its outcome on the main thread, through `context`: when `context` is gone
/// by then, `done` never runs. Returns at once.
template <class F, class Done> void runOnWorker(QObject* context, std::stop_token token, F work, Done done) {
  using R = std::invoke_result_t<F&>;
  using Box = typename EngineCallAwaitable<R>::Box;
  auto future = runOnEnginePool(std::move(work), token);
  auto* watcher = new QFutureWatcher<EngineOutcome<Box>>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)]() mutable {
    EngineOutcome<Box> outcome = watcher->result();
    watcher->deleteLater();
    done(std::move(outcome));
  });
  watcher->setFuture(future);
}

/// Runs `work` on the main thread, through `context`, and returns its value to the calling worker,
/// which waits; called on the main thread itself it runs at once. Throws MailError cancelled when
/// `context` is gone or the worker's current stop token fires before the work ran; the work's own
/// exception is rethrown here.
template <class F> auto onMainThread(QObject* context, F work) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (context && QThread::currentThread() == context->thread()) return work();
  struct Shared {
    std::mutex mutex;
    std::condition_variable_any ready;
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    std::exception_ptr error;
  };
  auto shared = std::make_shared<Shared>();
  QPointer<QObject> target(context);
  const bool queued = target && QMetaObject::invokeMethod(
                                    target.data(),
                                    [shared, work = std::move(work)]() mutable {
                                      std::exception_ptr error;
                                      std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
                                      try {
                                        if constexpr (std::is_void_v<R>) {
                                          work();
                                          value = true;
                                        } else {
                                          value = work();
                                        }
                                      } catch (...) {
                                        error = std::current_exception();
                                      }
                                      std::lock_guard lock(shared->mutex);
                                      shared->value = std::move(value);
                                      shared->error = error;
                                      shared->done = true;
                                      shared->ready.notify_all();
                                    },
                                    Qt::QueuedConnection);
  if (!queued) throw zarodido::MailError::cancelled();
  std::unique_lock lock(shared->mutex);
  std::stop_token stop = zarodido::currentStopToken();
  shared->ready.wait(lock, stop, [&] { return shared->done; });
  if (!shared->done) throw zarodido::MailError::cancelled();
  if (shared->error) std::rethrow_exception(shared->error);
  if constexpr (!std::is_void_v<R>) return std::move(*shared->value);
}

} // namespace brisvane::syncCalls
