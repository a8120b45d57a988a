/*
 * Settles once which store a data directory uses and opens that store from then on.
 * openSecretStore looks for a recorded choice without the lock, then again under it, and only then
 * chooses. The choice is written after a store has opened, so a failed opening records nothing. A
 * recorded choice goes to openChosenSecretStore, which reports failure instead of trying the other
 * store.
 */
#include "Platform/Secrets/SecretStoreSelection.h"

#include "Contracts/MailError.h"
#include "Platform/Secrets/LibsecretSecretStore.h"
#include "Platform/Secrets/SealedFileSecretStore.h"
#include "Platform/Secrets/SecretFileLock.h"
#include "Support/Files/Files.h"

#include <string>

namespace zarodido {

namespace {

constexpr std::string_view secretStoreChoiceName = "secret-store";
constexpr std::string_view secretStoreLockName = "secrets.lock";
constexpr std::string_view sealedSecretsName = "secrets.sealed";

MailError choiceFileError(const files::FileError& error) {
  return MailError::storage(StorageFailureKind::ioError,
                            "cannot " + error.operation() + " the secret store choice " +
                                error.path().string() + ": " + error.code().message());
}

// Returns none only when the choice file is missing. Any other read failure throws, because taking
// it for "nothing recorded" would let openSecretStore choose again and lose sight of the items in
// the first store. An empty file counts as an unknown choice.
std::optional<SecretStoreKind> readSecretStoreChoice(const std::filesystem::path& dataDirectory) {
  std::string text;
  try {
    text = files::readFile(dataDirectory / secretStoreChoiceName,
                           {.maxBytes = 256, .refuseSymlink = true});
  } catch (const files::FileError& error) {
    if (error.isNotFound())
      return std::nullopt;
    throw choiceFileError(error);
  }
  // Drops the line end that openSecretStore writes: "file\n" becomes "file". Other whitespace
  // stays, so "file \n" is refused.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  auto kind = secretStoreKindFromString(text);
  if (!kind)
    throw MailError::storage(StorageFailureKind::corrupted,
                             "the recorded secret store is unknown: \"" + text + "\"");
  return kind;
}

std::shared_ptr<SecretStore> openChosenSecretStore(SecretStoreKind kind,
                                                   const SecretStoreLocation& location,
                                                   const KeyringConnector& connectKeyring) {
  const auto lockFile = location.dataDirectory / secretStoreLockName;
  if (kind == SecretStoreKind::keyring) {
    try {
      auto store =
          connectKeyring ? connectKeyring(lockFile) : LibsecretSecretStore::connect(lockFile);
      // Thrown inside the try so that a null store gets the same message prefix as a connector's
      // own error.
      if (store == nullptr)
        throw MailError::storage(StorageFailureKind::ioError, "no Secret Service answered");
      return store;
    } catch (const MailError& error) {
      throw MailError::storage(StorageFailureKind::ioError,
                               "the recorded secret store (keyring) is not available: " +
                                   error.errorDescription());
    }
  }
  return SealedFileSecretStore::open(
      {location.dataDirectory / sealedSecretsName, location.keyFile, lockFile});
}

} // namespace

std::optional<SecretStoreKind> recordedSecretStoreKind(const std::filesystem::path& dataDirectory) {
  return readSecretStoreChoice(dataDirectory);
}

std::shared_ptr<SecretStore> openSecretStore(const SecretStoreLocation& location,
                                             const KeyringConnector& connectKeyring) {
  try {
    // Must come before the locking below, since lockSecretFile does not make the folder.
    files::ensurePrivateDirectory(location.dataDirectory);
  } catch (const files::FileError& error) {
    throw choiceFileError(error);
  }
  if (auto recorded = readSecretStoreChoice(location.dataDirectory))
    return openChosenSecretStore(*recorded, location, connectKeyring);

  auto lock = lockSecretFile(location.dataDirectory / secretStoreLockName);
  // Another program may have chosen while this one waited for the lock.
  if (auto recorded = readSecretStoreChoice(location.dataDirectory)) {
    // The choice is made, so other programs need not wait for the lock while this store opens.
    lock.reset();
    return openChosenSecretStore(*recorded, location, connectKeyring);
  }
  const auto lockFile = location.dataDirectory / secretStoreLockName;
  std::shared_ptr<SecretStore> store;
  try {
    // The lock is still held here. A connector must not lock lockFile itself: flock treats a
    // second opening of the file as another holder, so it would wait forever.
    store = connectKeyring ? connectKeyring(lockFile) : LibsecretSecretStore::connect(lockFile);
  } catch (const MailError&) {
    store = nullptr; // no Secret Service: the sealed file store is the choice
  }
  // Covers both a connector that threw and one that returned null.
  if (store == nullptr)
    store = SealedFileSecretStore::open(
        {location.dataDirectory / sealedSecretsName, location.keyFile, lockFile});
  try {
    // Still under the lock, so a program waiting in openSecretStore finds this word on its second
    // look. If the write fails, the opened store is dropped rather than returned unrecorded.
    files::writeFileAtomically(location.dataDirectory / secretStoreChoiceName,
                               std::string(toString(store->kind())) + "\n", 0600);
  } catch (const files::FileError& error) {
    throw choiceFileError(error);
  }
  return store;
}

} // namespace zarodido
