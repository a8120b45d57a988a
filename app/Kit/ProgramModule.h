#pragma once

// A module of our own that the program loads on first need instead of linking: a shared library
// built beside the program (libbrisvane_<name>.so in the program's folder, or in the folder a test
// program names), loaded by absolute path. The program's start then pays nothing for loading and
// relocating the heavy libraries behind a feature that most launches never use. A module exports
// one C function, `Backend* <entry>(int interfaceVersion)`, that gives its backend, or none when it
// was built for another version of the interface (Backend::interfaceVersion). A module that is missing, does not load or does
// not fit is an error the feature shows (error() says why); nothing else depends on it.

#include <QFunctionPointer>
#include <QString>

#include <mutex>

namespace brisvane {

class ProgramModule {
public:
  /// The module of `Backend` at `path` (absolute), whose exported function is `entryPoint`;
  /// `purpose` names the feature in errors ("message viewer").
  template <class Backend>
  static ProgramModule of(QString path, const char* entryPoint, QString purpose) {
    return ProgramModule(std::move(path), entryPoint, Backend::interfaceVersion, std::move(purpose), &call<Backend>);
  }

  /// The module's backend, loaded on the first call; none when the module is missing, does not
  /// load or does not fit. Later calls give the first answer again without trying again. Never
  /// unloaded. Safe from any thread; the first call blocks while the module's libraries load.
  template <class Backend>
  Backend* backend() {
    return static_cast<Backend*>(load());
  }
  /// Why the module is unavailable; empty while it loaded or was not tried yet.
  QString error() const;
  const QString& path() const { return path_; }

  /// The folder modules are loaded from: the program's own, or the one set for test programs,
  /// whose modules are not beside them.
  static QString folder();
  static void setFolder(const QString& folder);

private:
  using Call = void* (*)(QFunctionPointer entry, int interfaceVersion);
  template <class Backend>
  static void* call(QFunctionPointer entry, int interfaceVersion) {
    return reinterpret_cast<Backend* (*)(int)>(entry)(interfaceVersion);
  }
  ProgramModule(QString path, const char* entryPoint, int interfaceVersion, QString purpose, Call call);
  void* load();

  const QString path_;
  const char* const entryPoint_;
  const int interfaceVersion_;
  const QString purpose_;
  const Call call_;
  mutable std::mutex mutex_;
  QString error_;
  void* backend_ = nullptr;
  bool tried_ = false;
};

} // namespace brisvane
