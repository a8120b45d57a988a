#pragma once

// How a test sets up app state that no user action produces directly (the demo flag, the engine's
// caches, a bridge without the driver's streams): the one writer outside the controllers, for
// tests only. Views and app code never use it (tests/tools/state_writers.py).

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Shell/AppStore.h"

#include <functional>
#include <memory>

namespace brisvane {

struct AppStateTestAccess {
  /// Runs `change` on the state and announces `fields` (Emails also raises emailsVersion).
  static void edit(AppStore& store, const std::function<void(AppState&)>& change, uint32_t fields) {
    StateEdit scope = store.edit();
    change(store.state_);
    if (fields & AppFields::Emails) ++store.state_.emailsVersion;
    store.markChanged(fields);
  }
  /// The engine driver's caches, writable.
  static EngineCache& cache(AppStore& store) { return store.driver().cache_; }
  /// Puts the store on `bridge` without the driver following its streams: engineRuns() holds
  /// from here on, and no account list or event arrives unless the test hands one over.
  static void attachEngine(AppStore& store, std::shared_ptr<EngineBridge> bridge) {
    store.driver().attachBridge(std::move(bridge));
    edit(store, [](AppState& s) { s.isDemo = false; }, AppFields::Demo);
  }
};

} // namespace brisvane
