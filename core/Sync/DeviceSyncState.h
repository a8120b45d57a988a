#pragma once

// DeviceSyncState: everything the device-sync coordinator remembers between launches: the group
// this device belongs to, its members and key epoch, replay and version bookkeeping, the synced
// settings and account records, the user's open questions and the logs of removals, refused
// keyrings and deleted accounts. Written as JSON (keys are the field names; absent optionals left
// out) sealed with ChaCha20-Poly1305 under the state key into "sync/state.bin".
//
// The fields that are not optional are required when reading: a missing key or a wrong type makes
// the whole file unreadable (and it is set aside as "state.lost").

#include "Support/JSON/JSON.h"
#include "Support/Time/Date.h"
#include "Sync/SyncAccountMarker.h"
#include "Sync/SyncAccountRecord.h"
#include "Sync/SyncDeviceEntry.h"
#include "Sync/SyncJSON.h"
#include "Sync/SyncRecords.h"
#include "Sync/SyncSettingsDocument.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zarodido {

struct DeviceSyncState {
  std::string deviceName;
  std::string platform;
  std::optional<std::string> mailbox;
  std::optional<std::string> relay;
  int64_t epoch = 0;
  std::vector<SyncDeviceEntry> devices;
  bool revoked = false;
  /// The highest envelope counter this device has used.
  int64_t ctr = 0;
  /// Per "<writer id>|<record key>", the highest counter accepted (the replay guard).
  std::map<std::string, int64_t> seen;
  /// Per record key, the relay version last read or written.
  std::map<std::string, int64_t> versions;
  /// The mailbox sequence number up to which records have been pulled.
  int64_t lastSeq = 0;
  bool adoptRemoteSettings = false;
  SyncSettingsDocument settings;
  std::optional<SyncSettingsDocument> settingsOnRelay;
  SyncJSONMap settingsSnapshot;
  /// Per sync id, the local account identifier.
  std::map<std::string, std::string> accountMap;
  std::map<std::string, SyncAccountRecord> accountRecords;
  std::map<std::string, std::string> accountFingerprints;
  std::map<std::string, SyncAccountRecord> pending;
  std::map<std::string, std::string> pendingErrors;
  std::optional<std::map<std::string, SyncAccountApproval>> approvals;
  std::vector<SyncConflict> conflicts;
  int64_t rejected = 0;
  bool includePasswords = true;
  std::optional<Date> lastSyncAt;
  std::optional<std::string> lastError;
  std::optional<std::vector<std::string>> heldEmails;
  std::optional<bool> uploadConfirmed;
  std::optional<SyncRemovalNotice> removal;
  std::optional<std::vector<SyncRemovalEntry>> removals;
  std::optional<std::vector<SyncRefusedKeyring>> refused;
  std::optional<std::map<std::string, std::string>> retired;
  std::optional<std::map<std::string, SyncDeletedAccount>> deletedAccounts;
  std::optional<std::map<std::string, int64_t>> resurrected;
  /// Per device removed by a rotation, the epoch that rotation introduced (at most 200).
  std::optional<std::map<std::string, int64_t>> gone;
  std::optional<SyncRotation> lastRotation;
  std::optional<std::map<std::string, SyncDeviceEntry>> vouched;
  std::optional<Date> lastDeviceCheck;
  std::optional<std::vector<std::string>> unlisted;
  std::optional<std::vector<std::string>> skipped;
  std::optional<std::map<std::string, SyncAccountMarker>> markers;
  std::optional<std::map<std::string, int64_t>> markerEpochs;
  /// Per sync id of a pending account whose import failed, when it is tried again.
  std::optional<std::map<std::string, SyncPendingRetry>> pendingRetries;

  /// A new state for a device (the value used when no usable file exists).
  static DeviceSyncState fresh(std::string deviceName, std::string platform);

  friend bool operator==(const DeviceSyncState&, const DeviceSyncState&) = default;
};

/// Names the group and counts; never a credential.
void PrintTo(const DeviceSyncState& state, std::ostream* out);

void to_json(json::Value& value, const DeviceSyncState& state);
void from_json(const json::Value& value, DeviceSyncState& state);

} // namespace zarodido
