#pragma once

// Runs blocking work off the main thread (on the engine pool) and hands its result back on the
// main thread, unless the context object went away meanwhile. For the body view's callbacks
// (image requests, planning), which the scheme handler answers as they come.

#include "Shell/EngineCall.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace brisvane {

template <class T>
void offMain(QObject* context, std::function<T()> work, std::function<void(T)> done) {
  auto future = QtConcurrent::run(&enginePool(), std::move(work));
  auto* watcher = new QFutureWatcher<T>();
  QPointer<QObject> guard(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, guard, done = std::move(done)]() {
    watcher->deleteLater();
    if (guard) done(watcher->result());
  });
  watcher->setFuture(future);
}

} // namespace brisvane
