#pragma once

#include "Contracts/Credentials.h"
#include "Contracts/Identifiers.h"

#include <optional>
#include <string>

namespace zarodido {

/// Where account credentials and named secrets (the AI key, extra header lines) are kept. Every
/// operation blocks and throws MailError; a locked or failing keyring is an error, never "not
/// found".
class CredentialStore {
public:
  virtual ~CredentialStore() = default;

  /// The account's stored credentials; none when there are none.
  virtual std::optional<Credentials> credentials(const AccountID& accountID) = 0;
  /// Stores the credentials under the account, replacing earlier ones.
  virtual void setCredentials(const Credentials& credentials, const AccountID& accountID) = 0;
  /// Stores replacement under the account only while the stored credentials equal expected,
  /// compared and written as one step against every other write of the same store; returns
  /// whether it stored (false when the stored credentials differ or there are none). For writers
  /// that derive new credentials from stored ones, such as a token refresh: credentials that
  /// someone else stored in the meantime are never overwritten.
  virtual bool replaceCredentials(const Credentials& expected, const Credentials& replacement,
                                  const AccountID& accountID) = 0;
  virtual void deleteCredentials(const AccountID& accountID) = 0;
  /// The secret text stored under key; none when there is none.
  virtual std::optional<std::string> secret(const SecretKey& key) = 0;
  /// Stores a secret text under key, replacing an earlier one.
  virtual void setSecret(const std::string& secret, const SecretKey& key) = 0;
  virtual void deleteSecret(const SecretKey& key) = 0;
  /// Asks the user to unlock the store behind the credentials (the desktop shows its prompt);
  /// true when it is unlocked afterwards, or has no lock. Blocks until answered; never throws.
  virtual bool requestUnlock() { return true; }
};

} // namespace zarodido
