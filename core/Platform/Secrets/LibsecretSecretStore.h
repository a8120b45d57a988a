#pragma once

// The secret store over the desktop keyring, through the Secret Service (libsecret). Items are
// generic secrets with the attributes "service" and "account", created in the keyring's default
// collection. A locked collection is an error, never "not found", and is never unlocked on the
// quiet: only requestUnlock, which the user's own action calls, asks the desktop to show its
// unlock prompt.

#include "Platform/Secrets/SecretStore.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace zarodido {

class LibsecretSecretStore final : public SecretStore {
public:
  /// Connects to the Secret Service of the session bus and returns a store whose lockForUpdate
  /// locks updateLockFile (its folder must exist). Throws MailError storage ioError when no
  /// Secret Service answers (no session bus, no service on it, a failing service).
  static std::shared_ptr<LibsecretSecretStore> connect(std::filesystem::path updateLockFile);

  SecretStoreKind kind() const override { return SecretStoreKind::keyring; }
  /// "keyring": every object reaches the same items.
  std::string identity() const override { return "keyring"; }

  /// Looks through every collection, locked ones included. Throws storage ioError "the desktop
  /// keyring is locked" when the only matching items are locked, or when nothing matches and the
  /// default collection is locked (its items cannot be seen); ioError with the service's message
  /// when the service fails. When several unlocked items match, the newest is the answer.
  std::optional<std::string> find(const std::string& service, const std::string& account) override;
  /// Creates or replaces the item in the default collection. Throws ioError when there is no
  /// default collection, when it is locked, or when the service fails.
  void save(const std::string& service, const std::string& account, const std::string& label,
            const std::string& bytes) override;
  /// Deletes every matching item. Throws ioError when a matching item (or, with none matching,
  /// the default collection) is locked, or when the service fails.
  bool remove(const std::string& service, const std::string& account) override;
  /// Asks the Secret Service to unlock the default collection: the desktop shows its prompt.
  /// True when it was unlocked (or was not locked); false when the user dismissed the prompt, no
  /// prompt could be shown, the current stop token fired, or the service failed.
  bool requestUnlock() override;
  std::unique_ptr<SecretStoreLock> lockForUpdate() override;

  explicit LibsecretSecretStore(std::filesystem::path updateLockFile);

private:
  std::filesystem::path updateLockFile_;
  std::mutex mutex_;
};

} // namespace zarodido
