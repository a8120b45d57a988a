#pragma once

// Where the message views' web engine comes from: the module libbrisvane_web.so (see
// MessageWebBackend and ProgramModule), loaded when the first message view is made, or earlier
// when the launch has settled (MessageWebEngine::preload). A module that is missing, does not load
// or was built for another version of the interface is a failure that the views show; nothing
// else of the app depends on it. Main thread only.

#include "Kit/ProgramModule.h"

#include <QString>

namespace brisvane {

class MessageWebBackend;

class MessageWebModule {
public:
  static constexpr const char* fileName = "libbrisvane_web.so";

  explicit MessageWebModule(QString path);

  /// The module's backend, loaded on the first call; none when the module is missing, does not
  /// load or does not fit (error() says why). Later calls give the first answer again without
  /// trying again. Loading maps the web engine's libraries: some tens of milliseconds of CPU.
  MessageWebBackend* backend();
  /// Why the module is unavailable; empty while it loaded or was not tried yet.
  QString error() const { return module_.error(); }
  const QString& path() const { return module_.path(); }

  /// The module the views use: the one in the modules' folder (ProgramModule::folder), unless
  /// `replacement` names another.
  static MessageWebModule& current();
  /// A module that takes the installed one's place (tests of a module that cannot load).
  static inline MessageWebModule* replacement = nullptr;

  /// What the web engine needs before the application object exists (contexts shared between
  /// OpenGL windows, which the engine's compositor relies on); runs before QApplication. A program
  /// whose modules are not in its own folder (test programs) names their folder.
  static void prepareApplication(const QString& moduleFolder = {});

private:
  ProgramModule module_;
};

} // namespace brisvane
