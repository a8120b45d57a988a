#pragma once

// The app's engine bridge over an engine harness's real engine, store and credentials, as the
// app's own launch would build it.

#include "Storage/DataFolderLock.h"
#include "app/support/EngineStoreFixture.h"
#include "support/EngineHarness.h"

#include <filesystem>
#include <memory>

namespace brisvane::testsupport {

inline std::shared_ptr<EngineBridge> bridgeOver(zarodido::testsupport::EngineHarness& harness) {
  return bridgeOver(harness, harness.dataFolder);
}

/// Whether no open store holds the data folder of `database` (its lock is free).
inline bool folderFree(const std::filesystem::path& database) {
  try {
    (void)zarodido::DataFolderLock::acquire(database);
    return true;
  } catch (const zarodido::MailError& error) {
    if (!zarodido::DataFolderLock::isInUse(error)) throw;
    return false;
  }
}

} // namespace brisvane::testsupport
