#pragma once

// The two interfaces through which the device-sync coordinator reaches the app: its synced
// settings and its accounts. The app implements them; the coordinator calls them only from its
// own operations, never while it holds its state lock, so a host may take as long as it needs.

#include "Contracts/AccountConfig.h"
#include "Contracts/AddAccountRequest.h"
#include "Contracts/Credentials.h"
#include "Contracts/Identifiers.h"
#include "Sync/AccountMarker.h"
#include "Sync/SyncJSON.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zarodido {

class SyncSettingsHost {
public:
  virtual ~SyncSettingsHost() = default;
  /// The current values of the app's synced settings, by setting key. Never fails.
  virtual SyncJSONMap syncedSettings() = 0;
  /// Applies values that arrived from the group. Never fails.
  virtual void applySyncedSettings(const SyncJSONMap& values) = 0;
};

/// An account's badge with the time of its last change (whole seconds since 1970).
struct SyncMarkerStamp {
  AccountMarker marker;
  int64_t updatedAt = 0;
  friend bool operator==(const SyncMarkerStamp&, const SyncMarkerStamp&) = default;
};

class SyncAccountHost {
public:
  virtual ~SyncAccountHost() = default;
  /// The app's accounts as they are now. May throw (MailError).
  virtual std::vector<AccountConfig> syncAccounts() = 0;
  /// The account's current credentials, or none. May throw.
  virtual std::optional<Credentials> syncCredentials(const AccountID& account) = 0;
  /// Adds an account that arrived from another device; returns the new account's identifier.
  /// May throw (the coordinator keeps the account pending with the reason).
  virtual AccountID importSyncedAccount(const AddAccountRequest& request) = 0;
  /// Changes an existing account to the arrived configuration; credentialsChanged says whether
  /// the secret changed too. May throw.
  virtual void updateSyncedAccount(const AccountID& account, const AddAccountRequest& request,
                                   bool credentialsChanged) = 0;
  /// Removes an account deleted on another device. May throw (ignored by the coordinator).
  virtual void removeSyncedAccount(const AccountID& account) = 0;
  /// The account's badge to share, or none. Never fails.
  virtual std::optional<SyncMarkerStamp> syncMarker(const AccountID&) { return std::nullopt; }
  /// Shows a badge that arrived from another device. Never fails.
  virtual void applySyncedMarker(const AccountMarker&, int64_t, const AccountID&) {}
};

} // namespace zarodido
