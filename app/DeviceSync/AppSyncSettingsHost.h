#pragma once

// AppSyncSettingsHost: the app's side of settings replication. It maps 33 of the 34 synced setting
// keys of SyncSettingsCatalog onto the settings store (every key but "settings.privacy.hideIP",
// which this app does not have; "settings.accounts.aliases" is every account's send-from aliases
// as one JSON object by address), reads their current values as SyncJSON when the coordinator
// asks and writes values that arrived from other devices back. No state, no merging.
//
// The coordinator calls the two requirements from its worker; each hands its work to the main
// thread (the settings store belongs to it) and waits for it there, so one apply runs in one
// main-thread turn. A wait that the worker's stop token ends (the app quits, the model goes) throws
// MailError cancelled, which ends the round. Secrets (the AI keys and the custom headers) are read
// and written like every other text; they travel only inside the sealed settings record and are
// never logged.

#include "Sync/SyncHosts.h"

#include <QObject>
#include <QPointer>

#include <string>

namespace brisvane {

class SettingsStore;

class AppSyncSettingsHost final : public zarodido::SyncSettingsHost {
public:
  /// `context` is a main-thread object that lives as long as `settings` (the model).
  AppSyncSettingsHost(SettingsStore& settings, QObject* context);

  zarodido::SyncJSONMap syncedSettings() override;
  void applySyncedSettings(const zarodido::SyncJSONMap& values) override;

  // Main thread only:
  /// The current values of every synced setting the catalog knows.
  static zarodido::SyncJSONMap read(SettingsStore& settings);
  /// Sets the settings that have a slot and a value of the slot's kind and differ; others stay.
  static void write(SettingsStore& settings, const zarodido::SyncJSONMap& values);
  /// The synced form of a text setting: signatures with "mail-sig" pictures go with the pictures
  /// embedded; account signatures keep their keys, sorted. Anything else unchanged.
  static std::string forSync(const std::string& key, const std::string& value);
  /// The keys this host maps (33).
  static std::vector<std::string> keys();

private:
  SettingsStore* settings_;
  QPointer<QObject> context_;
};

} // namespace brisvane
