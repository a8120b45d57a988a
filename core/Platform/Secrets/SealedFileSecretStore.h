#pragma once

// The secret store for desktops without a Secret Service: every item of every service in one
// file, sealed with ChaCha20-Poly1305 under a 32-byte key that lives in a separate 0600 file
// outside the data folder. Both files are replaced atomically. Writers re-read the file under an
// exclusive lock before changing it, so the app and the helper never undo each other's items.

#include "Platform/Crypto/CryptoBytes.h"
#include "Platform/Secrets/SecretStore.h"

#include <filesystem>
#include <memory>

namespace zarodido {

class SealedFileSecretStore final : public SecretStore {
public:
  struct Location {
    /// The sealed file, in the data folder; "<sealedFile>.lock" beside it serialises writers.
    std::filesystem::path sealedFile;
    /// The key file; must not be inside the sealed file's folder.
    std::filesystem::path keyFile;
    /// The lock lockForUpdate takes (the data folder's secret-store lock).
    std::filesystem::path updateLockFile;
  };

  /// Opens the store, making its key when neither the key nor the sealed file exists yet (a
  /// fresh key from the secure random source, written atomically with mode 0600 into a 0700
  /// folder). Throws MailError storage:
  /// - ioError when the key file is missing while the sealed file exists (a new key would lose
  ///   every secret), when the folders or files cannot be made or read, or when the secure random
  ///   source fails;
  /// - corrupted when the key file is not a regular 32-byte file readable only by its owner;
  /// - other when the key file lies inside the sealed file's folder.
  static std::shared_ptr<SealedFileSecretStore> open(const Location& location);

  SecretStoreKind kind() const override { return SecretStoreKind::sealedFile; }
  /// "file:" and the sealed file's path.
  std::string identity() const override;

  /// A missing sealed file holds no items. Throws storage corrupted when the file is not a
  /// sealed secret file, does not open under the key (wrong key, any altered byte) or holds a
  /// malformed document; ioError when it cannot be read.
  std::optional<std::string> find(const std::string& service, const std::string& account) override;
  /// Re-reads the file under the writers' lock, changes the one item and writes the file again.
  /// Fails as find, and with ioError when the file cannot be written.
  void save(const std::string& service, const std::string& account, const std::string& label,
            const std::string& bytes) override;
  /// As save; removing the last item leaves an empty sealed file.
  bool remove(const std::string& service, const std::string& account) override;
  std::unique_ptr<SecretStoreLock> lockForUpdate() override;

  SealedFileSecretStore(Location location, crypto::SymmetricKey key);

private:
  Location location_;
  crypto::SymmetricKey key_;
};

} // namespace zarodido
