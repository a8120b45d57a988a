#pragma once

// The credential store the system runs on: every entry of one service (account credentials and
// named secrets) in a single item of the secret store, the vault, account "vault", whose bytes are
// a JSON object mapping each entry name ("account:<id>", "secret:<key>") to the Base64 of the
// entry's bytes. An empty vault is never stored: removing the last entry removes the item.
//
// Store values of the same secret store and service share one cache and one lock per process.
// Reads are answered from the vault as this process last loaded or wrote it; writes and deletes
// re-read the vault under the secret store's cross-process lock before changing it, so the app
// and the helper, each writing its own entries, never wipe each other's.

#include "Contracts/CredentialStore.h"
#include "Platform/Secrets/SecretStore.h"

#include <memory>
#include <optional>
#include <string>

namespace zarodido {

class KeychainCredentialStore final : public CredentialStore {
public:
  /// The vault item's account name and label.
  static constexpr const char* vaultAccount = "vault";
  static constexpr const char* vaultLabel = "Brisvane";

  /// Takes (or creates and registers) the cache shared by every store value of the same secret
  /// store and service. Never fails; touches no item.
  KeychainCredentialStore(std::shared_ptr<SecretStore> secrets, std::string service);

  const std::string& service() const { return service_; }
  /// Which secret store holds the vault.
  SecretStoreKind secretStoreKind() const { return secrets_->kind(); }

  /// None when there are none. Throws the secret store's errors; storage corrupted "stored
  /// credentials unreadable" when the vault or the entry cannot be decoded.
  std::optional<Credentials> credentials(const AccountID& accountID) override;
  /// Throws the secret store's errors, the vault's decoding error, or storage other "cannot
  /// encode credentials".
  void setCredentials(const Credentials& credentials, const AccountID& accountID) override;
  /// Compares with the vault as the secret store holds it now (not this process's cache), under
  /// the same locks as every write. Throws as setCredentials, and storage corrupted "stored
  /// credentials unreadable" when the stored entry cannot be decoded.
  bool replaceCredentials(const Credentials& expected, const Credentials& replacement,
                          const AccountID& accountID) override;
  /// Deleting credentials that are not there changes nothing.
  void deleteCredentials(const AccountID& accountID) override;
  /// None when there is none, and for stored bytes that are not valid UTF-8.
  std::optional<std::string> secret(const SecretKey& key) override;
  void setSecret(const std::string& secret, const SecretKey& key) override;
  void deleteSecret(const SecretKey& key) override;
  /// The secret store's requestUnlock.
  bool requestUnlock() override { return secrets_->requestUnlock(); }

  /// The same as secret, setSecret and deleteSecret, under the names the settings and the
  /// agent-access token store use.
  std::optional<std::string> secretValue(const SecretKey& key) { return secret(key); }
  void storeSecret(const std::string& secret, const SecretKey& key) { setSecret(secret, key); }
  void removeSecret(const SecretKey& key) { deleteSecret(key); }

  /// Drops this process's copy of the vault, so that the next read loads it from the secret store
  /// again: another program (the agent helper's command line) may have changed it. Never fails.
  void forgetLoaded();

  /// The cache and lock shared, per process, by the store values of one secret store and service.
  struct Memory;

private:
  std::optional<std::string> read(const std::string& name);
  void write(const std::string& name, const std::string& bytes);
  void remove(const std::string& name);

  std::shared_ptr<SecretStore> secrets_;
  std::string service_;
  std::shared_ptr<Memory> memory_;
};

} // namespace zarodido
