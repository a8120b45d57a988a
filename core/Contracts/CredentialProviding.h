#pragma once

#include "Contracts/AccountConfig.h"
#include "Contracts/Credentials.h"
#include "Contracts/Identifiers.h"
#include "Contracts/MailError.h"

namespace zarodido {

/// Hands an account's credentials to the engine, refreshing OAuth tokens when they are due. The
/// implementation is an actor: its state changes one call at a time, and concurrent requests for
/// one account that need a refresh wait for one shared refresh.
class CredentialProviding {
public:
  virtual ~CredentialProviding() = default;

  /// The account's credentials. Passwords and app passwords come back as stored. OAuth
  /// credentials are first refreshed (through the registry and the refresher, stored before they
  /// are returned) when they expire within 60 seconds, or when forceRefresh is set, unless the
  /// previous forced refresh of the account was less than 30 seconds ago (then the stored ones
  /// come back). Blocks; wakes on cancellation of the current task. Throws MailError auth with
  /// needsReauth set and detail "no stored credentials" when nothing is stored, and the
  /// refresher's and registry's failures.
  virtual Credentials credentials(const AccountConfig& account, bool forceRefresh) = 0;

  /// The account's stored credentials were replaced or removed: forget what is held for it
  /// (cached credentials, a refresh under way, the last forced-refresh time); a refresh that
  /// finishes after this call must not overwrite the new credentials. Never throws.
  virtual void credentialsDidChange(const AccountID& account) noexcept = 0;
};

} // namespace zarodido
