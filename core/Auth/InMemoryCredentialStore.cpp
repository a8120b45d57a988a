/*
 * Keeps credentials and secrets in two maps keyed by raw id or key, so an account and a secret
 * with the same text never collide. Each operation holds the one mutex from lookup to result, and
 * the reads hand back copies, so what a caller got does not change when the entry is later
 * replaced or erased.
 */
#include "Auth/InMemoryCredentialStore.h"

namespace zarodido {

std::optional<Credentials> InMemoryCredentialStore::credentials(const AccountID& accountID) {
  std::lock_guard lock(mutex_);
  auto found = accounts_.find(accountID.rawValue());
  if (found == accounts_.end())
    return std::nullopt;
  return found->second;
}

void InMemoryCredentialStore::setCredentials(const Credentials& credentials,
                                             const AccountID& accountID) {
  std::lock_guard lock(mutex_);
  accounts_[accountID.rawValue()] = credentials;
}

bool InMemoryCredentialStore::replaceCredentials(const Credentials& expected,
                                                 const Credentials& replacement,
                                                 const AccountID& accountID) {
  std::lock_guard lock(mutex_);
  auto found = accounts_.find(accountID.rawValue());
  // An absent entry counts as a mismatch, so a replacement does not bring back an account deleted
  // meanwhile. With A stored, replacing A by B returns true; a second call that still expects A
  // finds B and returns false.
  if (found == accounts_.end() || !(found->second == expected))
    return false;
  found->second = replacement;
  return true;
}

void InMemoryCredentialStore::deleteCredentials(const AccountID& accountID) {
  std::lock_guard lock(mutex_);
  accounts_.erase(accountID.rawValue());
}

std::optional<std::string> InMemoryCredentialStore::secret(const SecretKey& key) {
  std::lock_guard lock(mutex_);
  auto found = secrets_.find(key.rawValue());
  if (found == secrets_.end())
    return std::nullopt;
  return found->second;
}

void InMemoryCredentialStore::setSecret(const std::string& secret, const SecretKey& key) {
  std::lock_guard lock(mutex_);
  secrets_[key.rawValue()] = secret;
}

void InMemoryCredentialStore::deleteSecret(const SecretKey& key) {
  std::lock_guard lock(mutex_);
  secrets_.erase(key.rawValue());
}

} // namespace zarodido
