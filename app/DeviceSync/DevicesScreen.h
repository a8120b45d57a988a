#pragma once

// Puts the Devices screen into the settings window's Devices tab: each time the tab is shown it
// makes a DevicesSettingsView over the process's device-sync model (DeviceSyncModel::current()),
// shows the app state's copy of the model's values (AppState::deviceSync) and follows every change
// of it (AppFields::DeviceSync); its buttons call the model's named actions. Without a model (the
// app's services have not made one) the tab is not offered. Main thread only.

namespace brisvane {

class AppStore;
class DeviceSyncModel;
class DevicesActions;

/// Sets SettingsScreens::shared().devices; call once the model exists, and again with no model
/// effect after it is gone (the maker then returns an empty widget).
void installDevicesScreen(AppStore& store);

} // namespace brisvane
