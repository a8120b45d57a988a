#pragma once

// Which secret store a data directory uses. The first program to open the data directory's
// secrets chooses: the desktop keyring when a Secret Service answers, the sealed file store
// otherwise; the choice is written into the data directory ("secret-store": "keyring" or "file")
// and every later opening, by the app or the helper, uses the recorded store. A recorded store
// that cannot be opened is an error; the other store is never used in its place.

#include "Platform/Secrets/SecretStore.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace zarodido {

struct SecretStoreLocation {
  /// The data directory: it holds the choice ("secret-store"), the writers' lock
  /// ("secrets.lock") and, for the file store, the sealed file ("secrets.sealed"). Made with mode
  /// 0700 when missing.
  std::filesystem::path dataDirectory;
  /// The sealed store's key file; must lie outside dataDirectory.
  std::filesystem::path keyFile;
};

/// Connects to the desktop keyring; throws MailError when none answers. The default is
/// LibsecretSecretStore::connect.
using KeyringConnector =
    std::function<std::shared_ptr<SecretStore>(const std::filesystem::path& updateLockFile)>;

/// Opens the data directory's store, choosing and recording one first when none is recorded (the
/// choice is made under the writers' lock, so two programs starting together agree). Throws
/// MailError storage: ioError when the recorded store cannot be opened (the keyring does not
/// answer, the sealed store's key is missing, ...) or the choice cannot be read or written;
/// corrupted when the recorded choice is neither "keyring" nor "file"; the sealed store's errors
/// (SealedFileSecretStore::open) when it is chosen.
std::shared_ptr<SecretStore> openSecretStore(const SecretStoreLocation& location,
                                             const KeyringConnector& connectKeyring = nullptr);

/// The store recorded for the data directory, for status output; none when nothing is recorded
/// yet. Throws as openSecretStore for an unreadable or unknown choice.
std::optional<SecretStoreKind> recordedSecretStoreKind(const std::filesystem::path& dataDirectory);

} // namespace zarodido
