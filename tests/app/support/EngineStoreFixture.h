#pragma once

// The app state over a real engine's bridge (the engine of Dovecot's harness or of a fixture's
// store): the bridge as the app's launch builds it, the in-memory environment of StoreFixture with
// that bridge in place of the demo mailbox, and a wait that lets the list loader's turns run on the
// virtual clock.

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Bridge/ListLoader.h"
#include "Engine/DefaultAppModelAdapter.h"
#include "Engine/EngineStoreAdapter.h"
#include "app/support/AppTestSupport.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace brisvane::testsupport {

/// The app's engine bridge over a real engine with its store and credentials (an engine harness's
/// or an engine fixture's: anything with `engine`, `store` and `credentialStore`), as the app's own
/// launch builds it; `dataDir` is the engine's data folder.
template <class Engine>
std::shared_ptr<EngineBridge> bridgeOver(Engine& source, const std::filesystem::path& dataDir) {
  EngineBridge::Parts parts;
  parts.engine = source.engine;
  parts.extras = source.engine;
  parts.adapter = std::make_shared<zarodido::DefaultAppModelAdapter>(
      source.engine, zarodido::EngineStoreAdapter("en_US", zarodido::TimeZone::utc()));
  parts.dataDir = dataDir;
  parts.accountStore = source.store;
  parts.credentialStore = source.credentialStore;
  return std::make_shared<EngineBridge>(std::move(parts));
}

struct EngineStoreFixture : StoreFixture {
  explicit EngineStoreFixture(std::shared_ptr<EngineBridge> bridge) : StoreFixture(engineOptions()) {
    environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
  }

  static LaunchOptions engineOptions() {
    LaunchOptions options;
    options.dataDir = "/unused";
    options.isolated = true;
    return options;
  }

  /// Runs the event loop until `done` holds and the list loader has nothing left to do, moving the
  /// app's clock only when a list turn is due, by little more than the coalescing delay (never so
  /// far that a slow engine call counts as stalled or the toast runs out while the work goes on).
  bool settleUntil(AppStore& store, const std::function<bool()>& done) {
    return spinUntil([&] {
      const ListLoader& lists = store.driver().lists();
      if (lists.turnScheduled()) clock.advance(0.13);
      return lists.idle() && done();
    });
  }
};

} // namespace brisvane::testsupport
