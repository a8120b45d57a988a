#pragma once

// The engine's credential vault as the agent-token store of the default installation sees it: the
// secret store recorded in the engine's data folder (the desktop keyring, or the sealed file whose
// key lies outside that folder) and, in it, the vault item of the service "ZuzeDiz.engine".
// Opening is deferred to the first use, so that building the agent-access storage never fails and
// never touches the keyring; a failure to open is reported by that use and retried by the next.

#include "Contracts/CredentialStore.h"
#include "Platform/Secrets/SecretStore.h"

namespace zarodido {
class KeychainCredentialStore;
}

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace mcpkit {

class MCPEngineVault final : public zarodido::CredentialStore {
public:
  struct Location {
    /// The engine's data folder: it records which secret store is used.
    std::filesystem::path dataDirectory;
    /// The sealed file store's key, outside the data folder.
    std::filesystem::path keyFile;
  };

  /// $XDG_DATA_HOME/ZuzeDiz (else home/.local/share/ZuzeDiz) and, for the key,
  /// $XDG_CONFIG_HOME/ZuzeDiz/secrets.key (else home/.config/ZuzeDiz/secrets.key). The app's
  /// engine opens its vault at the same place.
  static Location defaultLocation(const std::filesystem::path& home);

  /// `connectKeyring` none: the desktop keyring over the Secret Service.
  explicit MCPEngineVault(Location location,
                          std::function<std::shared_ptr<zarodido::SecretStore>(
                              const std::filesystem::path&)> connectKeyring = nullptr);

  /// Which store the data folder records (none when nothing is recorded yet). Throws MailError
  /// for an unreadable choice.
  std::optional<zarodido::SecretStoreKind> recordedKind() const;
  const Location& location() const { return location_; }
  /// The next read loads the vault from the secret store again (when it is open; nothing is
  /// opened for this). Never fails.
  void forgetLoaded();

  // Each opens the vault on first use (throwing MailError when it cannot be opened) and forwards.
  std::optional<zarodido::Credentials> credentials(const zarodido::AccountID& accountID) override;
  void setCredentials(const zarodido::Credentials& credentials,
                      const zarodido::AccountID& accountID) override;
  bool replaceCredentials(const zarodido::Credentials& expected,
                          const zarodido::Credentials& replacement,
                          const zarodido::AccountID& accountID) override;
  void deleteCredentials(const zarodido::AccountID& accountID) override;
  std::optional<std::string> secret(const zarodido::SecretKey& key) override;
  void setSecret(const std::string& secret, const zarodido::SecretKey& key) override;
  void deleteSecret(const zarodido::SecretKey& key) override;

private:
  zarodido::CredentialStore& vault();

  Location location_;
  std::function<std::shared_ptr<zarodido::SecretStore>(const std::filesystem::path&)> connect_;
  std::mutex lock_;
  std::shared_ptr<zarodido::KeychainCredentialStore> vault_;
};

} // namespace mcpkit
