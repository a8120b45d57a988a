/*
 * Stands in for the two places a keychain token store reads from, so that tests can inject
 * refusals and check what was stored. FakeVault keeps one map behind a mutex and turns its flags
 * into thrown storage errors; FakeLegacy keeps secrets and items apart and withholds items that
 * need a prompt. Tests set the public fields directly, drive the store, then read the same fields
 * back.
 */
#pragma once

// A credential vault and an older token layout in memory, for the secret-store token store.

#include "Contracts/CredentialStore.h"
#include "Contracts/MailError.h"
#include "MCPKit/MCPKeychainTokenStore.h"

#include <map>
#include <mutex>
#include <set>

namespace mcpkit::test {

class FakeVault : public zarodido::CredentialStore {
public:
  // Taken by the three secret methods only; a test that touches the map or a flag directly doesn't
  // hold it, so it must not do so while another thread uses the vault.
  std::mutex lock;
  std::map<std::string, std::string> secrets;
  bool refuseWrites = false;
  bool refuseDeletes = false;
  bool locked = false;
  int reads = 0;

  std::optional<zarodido::Credentials> credentials(const zarodido::AccountID&) override {
    return std::nullopt;
  }
  void setCredentials(const zarodido::Credentials&, const zarodido::AccountID&) override {}
  void deleteCredentials(const zarodido::AccountID&) override {}
  // Not marked override: the credential interface is still growing in this area.
  bool replaceCredentials(const zarodido::Credentials&, const zarodido::Credentials&,
                          const zarodido::AccountID&) {
    return false;
  }
  std::optional<std::string> secret(const zarodido::SecretKey& key) override {
    std::lock_guard guard(lock);
    // Counted before the lock check, so refused reads and misses count as well.
    ++reads;
    if (locked)
      throw zarodido::MailError::storage(zarodido::StorageFailureKind::ioError, "keyring locked");
    auto found = secrets.find(key.rawValue());
    if (found == secrets.end())
      return std::nullopt;
    return found->second;
  }
  void setSecret(const std::string& secret, const zarodido::SecretKey& key) override {
    std::lock_guard guard(lock);
    if (refuseWrites)
      throw zarodido::MailError::storage(zarodido::StorageFailureKind::ioError, "write refused");
    secrets[key.rawValue()] = secret;
  }
  void deleteSecret(const zarodido::SecretKey& key) override {
    std::lock_guard guard(lock);
    if (refuseDeletes)
      throw zarodido::MailError::storage(zarodido::StorageFailureKind::ioError, "delete refused");
    secrets.erase(key.rawValue());
  }
};

/// The older layout: secrets and items by id; items may need the user's permission.
class FakeLegacy : public MCPLegacyTokenSource {
public:
  std::map<std::string, std::string> secrets;
  std::map<std::string, std::string> items;
  std::set<std::string> itemsNeedingPrompt;
  std::vector<std::string> removed;

  std::optional<std::string> secret(const std::string& id, bool) override {
    auto found = secrets.find(id);
    if (found == secrets.end())
      return std::nullopt;
    return found->second;
  }
  std::optional<std::string> item(const std::string& id, bool interactive) override {
    // Without permission the item looks absent rather than failing, so a caller can't tell the two
    // apart.
    if (itemsNeedingPrompt.contains(id) && !interactive)
      return std::nullopt;
    auto found = items.find(id);
    if (found == items.end())
      return std::nullopt;
    return found->second;
  }
  void remove(const std::string& id) override {
    secrets.erase(id);
    items.erase(id);
    // Recorded even when the id held nothing: the list shows calls in order, not deletions.
    removed.push_back(id);
  }
};

} // namespace mcpkit::test
