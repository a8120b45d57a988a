/*
 * Holds an exclusive flock on a file beside the database for as long as a movable object lives.
 * The descriptor is the whole state: -1 means nothing is held, and moving hands it over so that
 * one object at a time closes it.
 */
#include "Storage/DataFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace zarodido {

namespace {

MailError dataFolderLockFailure(int error) {
  return MailError::storage(StorageFailureKind::ioError,
                            std::string("cannot lock the data folder: ") + std::strerror(error));
}

} // namespace

std::filesystem::path DataFolderLock::lockFilePath(const std::filesystem::path& databasePath) {
  return databasePath.string() + ".lock";
}

// Other lock failures share the ioError kind, so the detail text is what tells the refusal apart.
bool DataFolderLock::isInUse(const MailError& error) {
  const auto* storage = error.as<MailError::Storage>();
  return storage != nullptr && storage->kind == StorageFailureKind::ioError &&
         storage->detail == inUseDetail;
}

DataFolderLock DataFolderLock::acquire(const std::filesystem::path& databasePath) {
  const std::filesystem::path path = lockFilePath(databasePath);
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0)
    throw dataFolderLockFailure(errno);
  // The lock file is ours alone and never one of SQLite's files, so this descriptor may be
  // closed freely.
  DataFolderLock lock(descriptor);
  // The lock object already owns the descriptor, so the throws below close it.
  int result = 0;
  do {
    result = ::flock(descriptor, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // With LOCK_NB this means another open file holds the lock; other errors are real failures.
    if (errno == EWOULDBLOCK)
      throw MailError::storage(StorageFailureKind::ioError, inUseDetail);
    throw dataFolderLockFailure(errno);
  }
  return lock;
}

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
  // Without this check a self-move would release the lock.
  if (this != &other) {
    release();
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

DataFolderLock::~DataFolderLock() { release(); }

// The member becomes -1 before the close, which makes a second call harmless.
void DataFolderLock::release() noexcept {
  // Closing the only descriptor of this open file releases the lock.
  if (descriptor_ >= 0)
    ::close(std::exchange(descriptor_, -1));
}

} // namespace zarodido
