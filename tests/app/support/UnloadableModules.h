#pragma once

// Module files a program cannot use (ProgramModule): missing, not a library, and a library without
// the module's entry point. The first two are made in a folder of the test's own.

#include <QLibraryInfo>
#include <QString>
#include <QTemporaryDir>

#include <fstream>
#include <vector>

namespace brisvane::testsupport {

struct UnloadableModule {
  const char* name;
  QString path;
};

/// `fileName` is the module's file name (looked for, missing, in `dir`).
inline std::vector<UnloadableModule> unloadableModules(const QTemporaryDir& dir, const QString& fileName) {
  const QString notALibrary = dir.filePath("text.so");
  std::ofstream(notALibrary.toStdString()) << "not a library";
  return {
      {"missing", dir.filePath(fileName)},
      {"not a library", notALibrary},
      {"a library without the entry point", QLibraryInfo::path(QLibraryInfo::LibrariesPath) + "/libQt6Core.so.6"},
  };
}

} // namespace brisvane::testsupport
