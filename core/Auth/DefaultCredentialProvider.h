#pragma once

// Hands out each account's current credentials: passwords and app passwords as stored, OAuth
// tokens refreshed shortly before they expire or on demand after a server refused them. At most
// one refresh per account runs at a time, shared by everyone who asks meanwhile.

#include "Contracts/CredentialProviding.h"
#include "Contracts/CredentialStore.h"
#include "Contracts/MailError.h"
#include "Contracts/OAuthProviderRegistry.h"
#include "Contracts/TokenRefresher.h"
#include "Support/Concurrency/Clock.h"

#include <functional>
#include <memory>

namespace zarodido {

/// An actor: its state changes under one mutex, never held while the store, the refresher or a
/// refresh is awaited. A refresh runs on a task of its own, so a waiter that is cancelled stops
/// waiting without cancelling the refresh that others share.
///
/// Per account it is idle, refreshing, or needs sign-in (after a refresh failed with auth and
/// needsReauth); in the last state every request fails at once with the recorded error, without
/// reading the store, until credentialsDidChange. Nothing is persisted.
///
/// Refreshed credentials are saved with the store's replaceCredentials, over the stored
/// credentials they were refreshed from and nothing else: credentials stored meanwhile by anyone
/// (a new sign-in, before or after its credentialsDidChange) are never overwritten, and the
/// refresh's waiters get them instead of the refresh's result. Requests that wait for a refresh
/// block through the clock, without a deadline (a ManualClock counts them among its waiters).
class DefaultCredentialProvider final : public CredentialProviding {
public:
  /// An OAuth access token whose expiry is at most this many seconds away (or past) is refreshed.
  static constexpr double skew = 60;
  /// A forced refresh within this many seconds of the account's last successful refresh returns
  /// the stored credentials instead of refreshing again.
  static constexpr double forceRefreshCooldown = 30;

  /// Told when the store refused to save refreshed credentials (the store's error; never a
  /// secret). Called on the refresh's thread with no lock held; must not throw.
  using SaveFailureReporter = std::function<void(const AccountID&, const MailError&)>;

  /// clock defaults to the system clock. A failed save is always written to the log at error
  /// level; reportSaveFailure, when given, is told as well, so that the app can say so.
  DefaultCredentialProvider(std::shared_ptr<CredentialStore> store,
                            std::shared_ptr<TokenRefresher> refresher,
                            std::shared_ptr<const OAuthProviderRegistry> registry,
                            std::shared_ptr<Clock> clock = nullptr,
                            SaveFailureReporter reportSaveFailure = nullptr);
  /// Cancels refreshes still running (their waiters get MailError cancelled); does not wait.
  ~DefaultCredentialProvider() override;

  DefaultCredentialProvider(const DefaultCredentialProvider&) = delete;
  DefaultCredentialProvider& operator=(const DefaultCredentialProvider&) = delete;

  /// Reads only account.id and account.providerKey. Throws:
  /// - the recorded error while the account needs sign-in;
  /// - auth (needsReauth) "no stored credentials", "no refresh token" (a due refresh without
  ///   one) or "no OAuth configuration for provider" (a due refresh whose provider key has none);
  /// - the store's read errors and the refresher's errors, unchanged;
  /// - cancelled when the current task is cancelled while it waits for a refresh.
  /// Refreshed credentials that the store refuses to save are still returned; they are held in
  /// memory, reported (see SaveFailureReporter) and saved again on the account's next request,
  /// unless the store holds other credentials by then, which are returned instead.
  Credentials credentials(const AccountConfig& account, bool forceRefresh) override;

  /// Forgets the account's needs-sign-in error, last refresh time, unsaved credentials and
  /// running refresh (which goes on; its waiters get the store's current credentials and its
  /// result is neither saved nor recorded).
  void credentialsDidChange(const AccountID& account) noexcept override;

  /// True while refreshed credentials of the account exist only in memory because the store
  /// refused them.
  bool hasUnsavedCredentials(const AccountID& account) const;

private:
  struct Core;
  std::shared_ptr<Core> core_;
};

} // namespace zarodido
