/*
 * Opens the engine's credential store on demand and passes every credential and secret operation
 * on to it. Each forwarding method calls vault(), which creates the store under the lock the first
 * time and returns the same object afterwards. recordedKind and forgetLoaded work without opening
 * it.
 */
#include "MCPKit/MCPEngineVault.h"

#include "Auth/KeychainCredentialStore.h"
#include "MCPKit/MCPKeychainTokenStore.h"
#include "Platform/Secrets/SecretStoreSelection.h"

#include <cstdlib>

namespace mcpkit {
namespace {

namespace fs = std::filesystem;

// A relative value such as "data" is ignored like an unset one, so the result never depends on the
// working directory through the variable.
fs::path xdgFolder(const char* variable, const fs::path& fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && fs::path(value).is_absolute())
    return fs::path(value);
  return fallback;
}

} // namespace

MCPEngineVault::Location MCPEngineVault::defaultLocation(const fs::path& home) {
  return Location{xdgFolder("XDG_DATA_HOME", home / ".local/share") / "ZuzeDiz",
                  xdgFolder("XDG_CONFIG_HOME", home / ".config") / "ZuzeDiz" / "secrets.key"};
}

MCPEngineVault::MCPEngineVault(
    Location location,
    std::function<std::shared_ptr<zarodido::SecretStore>(const fs::path&)> connectKeyring)
    : location_(std::move(location)), connect_(std::move(connectKeyring)) {}

std::optional<zarodido::SecretStoreKind> MCPEngineVault::recordedKind() const {
  return zarodido::recordedSecretStoreKind(location_.dataDirectory);
}

// If opening throws, vault_ stays null and the next call tries again. The reference remains valid
// after the lock is released because vault_ is never reset or replaced once set.
zarodido::CredentialStore& MCPEngineVault::vault() {
  std::lock_guard guard(lock_);
  if (!vault_) {
    std::shared_ptr<zarodido::SecretStore> secrets = zarodido::openSecretStore(
        {location_.dataDirectory, location_.keyFile}, zarodido::KeyringConnector(connect_));
    vault_ = std::make_shared<zarodido::KeychainCredentialStore>(
        std::move(secrets), std::string(MCPKeychainTokenStore::appService));
  }
  return *vault_;
}

// The lock covers only copying the pointer, so other callers needn't wait for the store's own
// work. The copy keeps the store alive meanwhile.
void MCPEngineVault::forgetLoaded() {
  std::shared_ptr<zarodido::KeychainCredentialStore> opened;
  {
    std::lock_guard guard(lock_);
    opened = vault_;
  }
  if (opened)
    opened->forgetLoaded();
}

std::optional<zarodido::Credentials>
MCPEngineVault::credentials(const zarodido::AccountID& accountID) {
  return vault().credentials(accountID);
}
void MCPEngineVault::setCredentials(const zarodido::Credentials& credentials,
                                    const zarodido::AccountID& accountID) {
  vault().setCredentials(credentials, accountID);
}
bool MCPEngineVault::replaceCredentials(const zarodido::Credentials& expected,
                                        const zarodido::Credentials& replacement,
                                        const zarodido::AccountID& accountID) {
  return vault().replaceCredentials(expected, replacement, accountID);
}
void MCPEngineVault::deleteCredentials(const zarodido::AccountID& accountID) {
  vault().deleteCredentials(accountID);
}
std::optional<std::string> MCPEngineVault::secret(const zarodido::SecretKey& key) {
  return vault().secret(key);
}
void MCPEngineVault::setSecret(const std::string& secret, const zarodido::SecretKey& key) {
  vault().setSecret(secret, key);
}
void MCPEngineVault::deleteSecret(const zarodido::SecretKey& key) { vault().deleteSecret(key); }

} // namespace mcpkit
