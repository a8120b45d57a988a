/*
 * Opens a shared library on the first request, resolves its entry function and keeps the backend
 * it returns, or an error text, for later requests. The same mutex guards that result and the
 * reading of the error.
 */
#include "Kit/ProgramModule.h"

#include <QCoreApplication>
#include <QLibrary>

namespace brisvane {

namespace {
QString& setFolderValue() {
  static QString folder;
  return folder;
}
} // namespace

ProgramModule::ProgramModule(QString path, const char* entryPoint, int interfaceVersion, QString purpose, Call call)
    : path_(std::move(path)), entryPoint_(entryPoint), interfaceVersion_(interfaceVersion), purpose_(std::move(purpose)),
      call_(call) {}

void* ProgramModule::load() {
  // Held through loading and the entry call, so a second thread waits for the first one's result.
  // The entry function must not call back into this object.
  const std::lock_guard lock(mutex_);
  if (tried_) return backend_;
  // Set before the attempt, so a failure is final too.
  tried_ = true;
  // Never unloaded: what the backend made may live until the process ends.
  QLibrary library(path_);
  if (!library.load()) {
    error_ = library.errorString();
    return nullptr;
  }
  const QFunctionPointer entry = library.resolve(entryPoint_);
  if (entry == nullptr) {
    error_ = path_ + " is not the " + purpose_ + " module";
    return nullptr;
  }
  backend_ = call_(entry, interfaceVersion_);
  if (backend_ == nullptr) error_ = path_ + " was built for another version of the app";
  return backend_;
}

QString ProgramModule::error() const {
  const std::lock_guard lock(mutex_);
  return error_;
}

QString ProgramModule::folder() {
  return setFolderValue().isEmpty() ? QCoreApplication::applicationDirPath() : setFolderValue();
}

void ProgramModule::setFolder(const QString& folder) { setFolderValue() = folder; }

} // namespace brisvane
