/*
 * Wraps the generic module loader for the web engine and chooses which module the views use.
 */
#include "Body/MessageWebModule.h"

#include "Body/MessageWebBackend.h"

#include <QCoreApplication>

namespace brisvane {

MessageWebModule::MessageWebModule(QString path)
    : module_(ProgramModule::of<MessageWebBackend>(std::move(path), MessageWebBackend::entryPoint, "message viewer")) {}

MessageWebBackend* MessageWebModule::backend() { return module_.backend<MessageWebBackend>(); }

MessageWebModule& MessageWebModule::current() {
  if (replacement != nullptr) return *replacement;
  // The path is fixed when this line first runs, so prepareApplication() has to name another
  // folder before then.
  static MessageWebModule installed(ProgramModule::folder() + "/" + fileName);
  return installed;
}

void MessageWebModule::prepareApplication(const QString& moduleFolder) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  if (!moduleFolder.isEmpty()) ProgramModule::setFolder(moduleFolder);
}

} // namespace brisvane
