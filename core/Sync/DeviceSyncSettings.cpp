// The settings half of a round: applying the merged document to the app and writing it to the
// relay, merging with a concurrent writer's copy on a version conflict.

#include "Sync/DeviceSync.h"

#include "Sync/CanonicalJSON.h"
#include "Sync/DeviceSyncActor.h"
#include "Sync/SyncSettingsCatalog.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

using namespace devicesync;

SyncJSONMap DeviceSync::catalogOnly(const SyncJSONMap& values) {
  SyncJSONMap kept;
  for (const auto& [key, value] : values)
    if (SyncSettingsCatalog::rule(key))
      kept.emplace(key, value);
  return kept;
}

SyncSettingsDocument DeviceSync::shareableSettings(const SyncSettingsDocument& document) const {
  if (state_.includePasswords)
    return document;
  // Secret settings (AI keys, custom headers) follow the "include passwords" choice as account
  // passwords do: without it this device's writes carry none.
  SyncSettingsDocument shared = document;
  std::erase_if(shared.fields, [](const auto& field) {
    return SyncSettingsCatalog::rule(field.first) == SyncSettingRule::lwwSecret;
  });
  return shared;
}

void DeviceSync::applySettings() {
  const SyncJSONMap effective = state_.settings.effectiveValues();
  const SyncJSONMap local = catalogOnly(awaiting([&] { return settingsHost_->syncedSettings(); }));
  const auto valueIn = [](const SyncJSONMap& map, const std::string& key) -> const SyncJSON* {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
  };
  SyncJSONMap changes;
  for (const auto& [key, value] : effective) {
    const SyncJSON* current = valueIn(local, key);
    if (current && *current == value)
      continue;
    if (roundLocal_) {
      // A setting the user changed while the round ran keeps the user's value now; the next
      // round records it as this device's change.
      const SyncJSON* atStart = valueIn(*roundLocal_, key);
      const bool same = (!current && !atStart) || (current && atStart && *current == *atStart);
      if (!same)
        continue;
    }
    changes.emplace(key, value);
  }
  if (!changes.empty())
    awaiting([&] { settingsHost_->applySyncedSettings(changes); });
  SyncJSONMap snapshot = local;
  for (const auto& [key, value] : effective)
    snapshot.insert_or_assign(key, value);
  state_.settingsSnapshot = std::move(snapshot);
}

void DeviceSync::pushSettings(bool force) {
  if (state_.settings.fields.empty())
    return;
  const auto shareable = [&](const SyncSettingsDocument& document) {
    return shareableSettings(document);
  };
  if (!force && state_.settingsOnRelay &&
      shareable(*state_.settingsOnRelay) == shareable(state_.settings))
    return;
  SyncSettingsDocument document = state_.settings;
  // Settles one version conflict: merges a readable relay copy into the document (and applies
  // it), or pulls first when the copy is sealed under a key this device does not hold yet.
  const auto settle = [&](const std::optional<RelayRecord>& current) {
    if (!current)
      return;
    const ConflictRead read = readConflicting(*current, "settings");
    if (read.kind == ConflictRead::Kind::missingKey) {
      pull({});
      if (state_.revoked)
        throw SyncError::revoked();
      return;
    }
    if (read.kind != ConflictRead::Kind::opened)
      return;
    SyncSettingsDocument remote;
    try {
      remote = json::decode<SyncSettingsDocument>(json::parse(std::string_view(
          reinterpret_cast<const char*>(read.plaintext.data()), read.plaintext.size())));
    } catch (const json::DecodeError&) {
      return;
    }
    const SyncSettingsDocument merged = document.merged(remote);
    state_.settings = merged;
    applySettings();
    document = merged;
  };
  for (int writes = 1;; ++writes) {
    const SyncSettingsDocument written = shareable(document);
    json::Value value;
    to_json(value, written);
    const RelayPutResult result = put("settings", CanonicalJSON::encode(value), std::nullopt);
    if (result.isStored()) {
      state_.settingsOnRelay = written;
      return;
    }
    settle(result.conflictValue()->current);
    if (writes >= maxRecordWrites)
      throw SyncError::relay(409, "version_conflict");
  }
}

} // namespace zarodido
