#include "DeviceSync/AppSyncAccountHost.h"

#include "DeviceSync/SyncCalls.h"
#include "MainWindow/AccountMarkers.h"
#include "Sync/AccountMarker.h"

namespace brisvane {

using namespace zarodido;

AppSyncAccountHost::AppSyncAccountHost(std::shared_ptr<MailEngine> engine, std::shared_ptr<AccountStore> accounts,
                                       std::shared_ptr<CredentialStore> credentials, AccountMarkers* markers,
                                       QObject* context)
    : engine_(std::move(engine)), accounts_(std::move(accounts)), credentials_(std::move(credentials)),
      markers_(markers), context_(context) {}

std::vector<AccountConfig> AppSyncAccountHost::syncAccounts() { return accounts_->accounts(); }

std::optional<Credentials> AppSyncAccountHost::syncCredentials(const AccountID& account) {
  return credentials_->credentials(account);
}

AccountID AppSyncAccountHost::importSyncedAccount(const AddAccountRequest& request) {
  return engine_->addAccount(request).config.id;
}

void AppSyncAccountHost::updateSyncedAccount(const AccountID& account, const AddAccountRequest& request,
                                             bool credentialsChanged) {
  if (!accounts_->account(account)) return;
  // Through the engine, which stores the configuration and uses it at once: a change written to
  // the store alone would reach the running account only at the next start. The servers and login
  // name first, so that a new password is tried where the account now connects.
  engine_->updateAccount(account, AccountUpdate{request.displayName, request.username, request.imap, request.smtp,
                                                request.senderName});
  if (credentialsChanged) engine_->reauthorize(account, request.credentials);
}

void AppSyncAccountHost::removeSyncedAccount(const AccountID& account) { engine_->removeAccount(account); }

std::optional<SyncMarkerStamp> AppSyncAccountHost::syncMarker(const AccountID& account) {
  QPointer<AccountMarkers> markers = markers_;
  if (!markers) return std::nullopt;
  try {
    return syncCalls::onMainThread(context_.data(), [markers, key = account.rawValue()]() -> std::optional<SyncMarkerStamp> {
      if (!markers) return std::nullopt;
      auto stamped = markers->stamped(key);
      if (!stamped) return std::nullopt;
      return SyncMarkerStamp{stamped->first, stamped->second};
    });
  } catch (const MailError&) {
    return std::nullopt; // the model went or the app quits: no badge this round
  }
}

void AppSyncAccountHost::applySyncedMarker(const AccountMarker& marker, int64_t updatedAt, const AccountID& account) {
  QPointer<AccountMarkers> markers = markers_;
  if (!markers) return;
  try {
    syncCalls::onMainThread(context_.data(), [markers, marker, updatedAt, key = account.rawValue()] {
      // applySynced checks the badge rules first and drops a badge that fails them.
      if (markers) markers->applySynced(marker, updatedAt, key);
    });
  } catch (const MailError&) {
    // The model went or the app quits: the badge is not shown here.
  }
}

} // namespace brisvane
