#pragma once

// The app's engine bridge over an engine harness's real engine, store and credentials, as the
// app's own launch would build it.

#include "Bridge/EngineBridge.h"
#include "Engine/DefaultAppModelAdapter.h"
#include "Engine/EngineStoreAdapter.h"
#include "support/EngineHarness.h"

#include <memory>

namespace brisvane::testsupport {

inline std::shared_ptr<EngineBridge> bridgeOver(zarodido::testsupport::EngineHarness& harness) {
  EngineBridge::Parts parts;
  parts.engine = harness.engine;
  parts.extras = harness.engine;
  parts.adapter = std::make_shared<zarodido::DefaultAppModelAdapter>(
      harness.engine, zarodido::EngineStoreAdapter("en_US", zarodido::TimeZone::utc()));
  parts.dataDir = harness.dataFolder;
  parts.accountStore = harness.store;
  parts.credentialStore = harness.credentialStore;
  return std::make_shared<EngineBridge>(std::move(parts));
}

} // namespace brisvane::testsupport
