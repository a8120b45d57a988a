#pragma once

// Where the message views' web engine comes from: the module libbrisvane_web.so (see
// MessageWebBackend), loaded by absolute path from the program's folder when the first message
// view is made, or earlier when the launch has settled (MessageWebEngine::preload). A module that
// is missing, does not load or was built for another version of the interface is a failure that
// the views show; nothing else of the app depends on it. Main thread only.

#include <QString>

namespace brisvane {

class MessageWebBackend;

class MessageWebModule {
public:
  static constexpr const char* fileName = "libbrisvane_web.so";

  explicit MessageWebModule(QString path) : path_(std::move(path)) {}

  /// The module's backend, loaded on the first call; none when the module is missing, does not
  /// load or does not fit (error() says why). Later calls give the first answer again without
  /// trying again. Loading maps the web engine's libraries: some tens of milliseconds of CPU.
  MessageWebBackend* backend();
  /// Why the module is unavailable; empty while it loaded or was not tried yet.
  const QString& error() const { return error_; }
  const QString& path() const { return path_; }

  /// The module the views use: the one in the program's folder (or where prepareApplication put
  /// it), unless `replacement` names another.
  static MessageWebModule& current();
  /// A module that takes the installed one's place (tests of a module that cannot load).
  static inline MessageWebModule* replacement = nullptr;

  /// What the web engine needs before the application object exists (contexts shared between
  /// OpenGL windows, which the engine's compositor relies on); runs before QApplication. A program
  /// whose module is not in its own folder (test programs) names the module's path.
  static void prepareApplication(const QString& location = {});

private:
  QString path_;
  QString error_;
  MessageWebBackend* backend_ = nullptr;
  bool tried_ = false;
};

} // namespace brisvane
