#pragma once

// AppSyncAccountHost: the app's side of account replication. Each requirement is a direct
// translation into the engine (adding, re-authorising and removing accounts), the account store
// (listing and saving configurations), the credential store (reading credentials) and the account
// badge store. It decides nothing: the coordinator's round does.
//
// The coordinator calls it from its worker. The account requirements call the engine and the
// stores there (they are thread-safe); the two badge requirements hand their work to the main
// thread, where AccountMarkers lives, and wait for it (a stop of the worker's token ends the wait:
// no badge read, none written). Errors of the engine and the stores pass through unchanged.

#include "Contracts/AccountStore.h"
#include "Contracts/CredentialStore.h"
#include "Contracts/MailEngine.h"
#include "Sync/SyncHosts.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace brisvane {

class AccountMarkers;

class AppSyncAccountHost final : public zarodido::SyncAccountHost {
public:
  /// `markers` may be null (no badges); `context` is a main-thread object living as long as it.
  AppSyncAccountHost(std::shared_ptr<zarodido::MailEngine> engine, std::shared_ptr<zarodido::AccountStore> accounts,
                     std::shared_ptr<zarodido::CredentialStore> credentials, AccountMarkers* markers,
                     QObject* context);

  /// Every stored account, enabled or not, in the store's order.
  std::vector<zarodido::AccountConfig> syncAccounts() override;
  std::optional<zarodido::Credentials> syncCredentials(const zarodido::AccountID& account) override;
  /// Adds the account through the engine (which checks it against its servers); the new id.
  zarodido::AccountID importSyncedAccount(const zarodido::AddAccountRequest& request) override;
  /// Re-authorises first when the credentials changed (its failure changes nothing), then has the
  /// engine replace the display name, user name, both servers and the sender name of the stored
  /// configuration and use them from now on; nothing for an account that is not stored.
  void updateSyncedAccount(const zarodido::AccountID& account, const zarodido::AddAccountRequest& request,
                           bool credentialsChanged) override;
  void removeSyncedAccount(const zarodido::AccountID& account) override;
  std::optional<zarodido::SyncMarkerStamp> syncMarker(const zarodido::AccountID& account) override;
  /// Stores a badge that passes the badge rules with its time; drops one that does not.
  void applySyncedMarker(const zarodido::AccountMarker& marker, int64_t updatedAt,
                         const zarodido::AccountID& account) override;

private:
  std::shared_ptr<zarodido::MailEngine> engine_;
  std::shared_ptr<zarodido::AccountStore> accounts_;
  std::shared_ptr<zarodido::CredentialStore> credentials_;
  QPointer<AccountMarkers> markers_;
  QPointer<QObject> context_;
};

} // namespace brisvane
