#pragma once

// The app's engine bridge over an engine harness's real engine, store and credentials, as the
// app's own launch would build it.

#include "app/support/EngineStoreFixture.h"
#include "support/EngineHarness.h"

#include <memory>

namespace brisvane::testsupport {

inline std::shared_ptr<EngineBridge> bridgeOver(zarodido::testsupport::EngineHarness& harness) {
  return bridgeOver(harness, harness.dataFolder);
}

} // namespace brisvane::testsupport
