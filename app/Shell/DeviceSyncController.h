#pragma once

// The writer of the app state's device-sync values: DeviceSyncModel (app/DeviceSync) owns them and
// hands every new copy to publish(), which writes AppState::deviceSync and announces
// AppFields::DeviceSync when it differs. Main thread only.

#include "Shell/DeviceSyncModelState.h"

namespace brisvane {

class AppStore;

class DeviceSyncController {
public:
  explicit DeviceSyncController(AppStore& store) : store_(store) {}
  void publish(const DeviceSyncModelState& state);

private:
  AppStore& store_;
};

} // namespace brisvane
