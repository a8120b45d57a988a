#include "Body/MessageWebModule.h"

#include "Body/MessageWebBackend.h"

#include <QCoreApplication>
#include <QLibrary>

namespace brisvane {

namespace {
QString& preparedLocation() {
  static QString location;
  return location;
}
} // namespace

MessageWebBackend* MessageWebModule::backend() {
  if (tried_) return backend_;
  tried_ = true;
  // Never unloaded: its pages and profile live until the process ends.
  QLibrary library(path_);
  if (!library.load()) {
    error_ = library.errorString();
    return nullptr;
  }
  auto entry = reinterpret_cast<MessageWebBackend::Entry>(library.resolve(MessageWebBackend::entryPoint));
  if (entry == nullptr) {
    error_ = path_ + " is not the message viewer module";
    return nullptr;
  }
  backend_ = entry(MessageWebBackend::interfaceVersion);
  if (backend_ == nullptr) error_ = path_ + " was built for another version of the app";
  return backend_;
}

MessageWebModule& MessageWebModule::current() {
  if (replacement != nullptr) return *replacement;
  static MessageWebModule installed(preparedLocation().isEmpty()
                                        ? QCoreApplication::applicationDirPath() + "/" + fileName
                                        : preparedLocation());
  return installed;
}

void MessageWebModule::prepareApplication(const QString& location) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  if (!location.isEmpty()) preparedLocation() = location;
}

} // namespace brisvane
