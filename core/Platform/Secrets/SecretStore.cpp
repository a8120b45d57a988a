/*
 * Turns store kinds into their recorded words and back, recognises the error of a locked keyring,
 * and provides the file lock that serialises writers. lockSecretFile opens the lock file, waits
 * for flock and hands the descriptor to a lock object, so the lock lasts exactly as long as that
 * object.
 */
#include "Platform/Secrets/SecretStore.h"

#include "Contracts/MailError.h"
#include "Platform/Secrets/SecretFileLock.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zarodido {

// Matches the whole detail text, so code reporting a locked store must use secretStoreLockedDetail
// unchanged; a longer message around it is not recognised.
bool isSecretStoreLocked(const MailError& error) {
  const auto* storage = error.as<MailError::Storage>();
  return storage != nullptr && storage->kind == StorageFailureKind::ioError &&
         storage->detail == secretStoreLockedDetail;
}

std::string_view toString(SecretStoreKind kind) {
  switch (kind) {
  case SecretStoreKind::keyring:
    return "keyring";
  case SecretStoreKind::sealedFile:
    return "file";
  }
  return "file";
}

std::optional<SecretStoreKind> secretStoreKindFromString(std::string_view text) {
  if (text == "keyring")
    return SecretStoreKind::keyring;
  if (text == "file")
    return SecretStoreKind::sealedFile;
  return std::nullopt;
}

namespace {

class FlockSecretStoreLock final : public SecretStoreLock {
public:
  explicit FlockSecretStoreLock(int descriptor) : descriptor_(descriptor) {}
  ~FlockSecretStoreLock() override {
    // Closing the only descriptor of this open file releases the lock.
    ::close(descriptor_);
  }
  // A copy would close the same descriptor twice.
  FlockSecretStoreLock(const FlockSecretStoreLock&) = delete;
  FlockSecretStoreLock& operator=(const FlockSecretStoreLock&) = delete;

private:
  int descriptor_;
};

MailError secretLockFailure(const std::filesystem::path& path, const char* step, int error) {
  return MailError::storage(StorageFailureKind::ioError,
                            std::string("cannot ") + step + " the secret store's lock file " +
                                path.string() + ": " + std::strerror(error));
}

} // namespace

std::unique_ptr<SecretStoreLock> lockSecretFile(const std::filesystem::path& lockFile) {
  int descriptor = -1;
  do {
    // O_CLOEXEC keeps a program started by this one from inheriting the descriptor, which would
    // hold the lock after the close here.
    descriptor = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0)
    throw secretLockFailure(lockFile, "open", errno);
  int result = 0;
  // A signal can interrupt the wait for the lock; that is no failure, so wait again.
  do {
    result = ::flock(descriptor, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // close may overwrite errno, so the reason is kept first.
    const int error = errno;
    ::close(descriptor);
    throw secretLockFailure(lockFile, "lock", error);
  }
  return std::make_unique<FlockSecretStoreLock>(descriptor);
}

} // namespace zarodido
