#pragma once

// What the device-sync coordinator hands the app: the status snapshot with its rows, the request
// of a device that answered an invitation, and the outcome of leaving. Made fresh for each call;
// never stored.

#include "Support/Time/Date.h"
#include "Sync/SyncDeviceEntry.h"
#include "Sync/SyncRecords.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// One arriving account waiting for the user's approval, as the Devices screen shows it.
struct SyncAccountApprovalView {
  /// The account's sync id.
  std::string id;
  std::string email;
  std::string fromDevice;
  std::optional<std::string> fromDeviceName;
  bool declined = false;
  /// The approval's token when the snapshot was made: approving sends it back.
  std::string token;
  std::string imapHost;
  int64_t imapPort = 0;
  std::string smtpHost;
  int64_t smtpPort = 0;

  friend bool operator==(const SyncAccountApprovalView&, const SyncAccountApprovalView&) = default;
};

/// A device that answered this device's invitation.
struct PairingRequest {
  std::string deviceName;
  std::string platform;
  /// The six-digit comparison code both devices show.
  std::string sas;

  friend bool operator==(const PairingRequest&, const PairingRequest&) = default;
};

/// The outcome of leaving a sync group.
struct SyncLeaveResult {
  /// False only when this device was in a group and telling the relay failed.
  bool relayNotified = true;
  std::optional<std::string> relayError;

  friend bool operator==(const SyncLeaveResult&, const SyncLeaveResult&) = default;
};

struct SyncStatus {
  bool isPaired = false;
  bool isRevoked = false;
  /// The relay in use: the group's, else the default relay.
  std::optional<std::string> relay;
  std::string deviceId;
  std::string deviceName;
  int64_t epoch = 0;
  std::vector<SyncDeviceEntry> devices;
  std::optional<Date> lastSyncAt;
  std::optional<std::string> lastError;
  /// Address of each account waiting to be added here, with the reason ("needs password", ...).
  std::map<std::string, std::string> pendingAccounts;
  std::vector<SyncAccountApprovalView> accountApprovals;
  std::vector<SyncConflict> conflicts;
  int64_t rejectedRecords = 0;
  bool includePasswords = true;
  bool pairingLost = false;
  bool awaitingUploadConfirmation = false;
  std::vector<std::string> heldAccounts;
  std::optional<SyncRemovalNotice> removal;
  /// Removals of the last 90 days, newest first.
  std::vector<SyncRemovalEntry> recentRemovals;
  std::vector<SyncRefusedKeyring> refusedKeyrings;
  std::vector<std::string> unsyncedAccounts;
  std::vector<SyncDeviceEntry> unlistedDevices;
  bool insecureRelay = false;

  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

} // namespace zarodido
