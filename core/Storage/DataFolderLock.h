#pragma once

// One writer per data folder. Two instances of the app on the same folder would each run start-up
// recovery and take over the other's sends in flight (a message could go out twice), so opening a
// store for writing first takes an exclusive advisory lock (flock) on a lock file beside the
// database and keeps it until the store closes. A second writer, in this process or another, is
// refused at once instead of waiting; the lock ends with the process, so an instance that crashed
// never blocks the next start.

#include "Contracts/MailError.h"

#include <filesystem>

namespace zarodido {

class DataFolderLock {
public:
  /// The detail of the refusal when another open store holds the lock.
  static constexpr const char* inUseDetail =
      "the data folder is already in use by another Brisvane";

  /// The lock file of a database: its path followed by ".lock". Kept after the lock is released
  /// (removing it would let two writers lock two different files of the same name).
  static std::filesystem::path lockFilePath(const std::filesystem::path& databasePath);

  /// True for the refusal acquire throws when another store holds the folder.
  static bool isInUse(const MailError& error);

  /// A lock that holds nothing.
  DataFolderLock() = default;

  /// Takes the lock of the database at databasePath without waiting. The lock file is created
  /// with mode 0600, never through a symbolic link, and is not inherited by programs this process
  /// starts. The folder must exist. Throws MailError storage/ioError: inUseDetail when another
  /// open store holds it (a second store of this process counts: each acquire opens the file
  /// anew), "cannot lock the data folder: <reason>" when the lock file cannot be opened or locked.
  static DataFolderLock acquire(const std::filesystem::path& databasePath);

  DataFolderLock(DataFolderLock&& other) noexcept;
  DataFolderLock& operator=(DataFolderLock&& other) noexcept;
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;
  ~DataFolderLock();

  bool isHeld() const { return descriptor_ >= 0; }
  /// Releases the lock; a second call does nothing. Never fails.
  void release() noexcept;

private:
  explicit DataFolderLock(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
};

} // namespace zarodido
