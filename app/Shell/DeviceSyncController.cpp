/*
 * Replaces the whole device-sync value through a single store edit, not field by field.
 */
#include "Shell/DeviceSyncController.h"

#include "Shell/AppStore.h"

namespace brisvane {

void DeviceSyncController::publish(const DeviceSyncModelState& state) {
  StateEdit edit = store_.edit();
  edit.set<&AppState::deviceSync>(state);
}

} // namespace brisvane
