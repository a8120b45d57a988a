#pragma once

// Opening the store's database: where the file lives (or a private copy of it when its folder is
// read-only), the modes that keep the mail readable by its owner only, the pragmas and their order,
// the schema guard, and the migration, before anything else can reach the connection.

#include "Storage/DataFolderLock.h"
#include "Support/Time/Date.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zarodido {

class Sleeper;
class SQLiteDatabase;

/// Where a store keeps its data: a database file, or a private in-memory database that is gone
/// once closed.
class StoreLocation {
public:
  /// The database file itself (not its folder).
  static StoreLocation file(std::filesystem::path path) { return StoreLocation(std::move(path)); }
  static StoreLocation inMemory() { return StoreLocation(std::nullopt); }

  /// The file's path, or no value in memory.
  const std::optional<std::filesystem::path>& filePath() const { return path_; }

  friend bool operator==(const StoreLocation&, const StoreLocation&) = default;

private:
  explicit StoreLocation(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
  std::optional<std::filesystem::path> path_;
};

/// The file-system operations that opening needs, so tests can stand in for a read-only folder
/// (the test machine's root user may write everywhere) or a failing copy.
class StoreFileSystem {
public:
  virtual ~StoreFileSystem() = default;

  /// True when something exists at path (a dangling symbolic link counts).
  virtual bool fileExists(const std::filesystem::path& path) = 0;
  /// True when this process may write path (a file, or a folder's entries).
  virtual bool isWritable(const std::filesystem::path& path) = 0;
  /// Makes folder and its missing parents, each new one with mode; an existing folder keeps its
  /// mode. Throws std::system_error when a component cannot be made or is not a folder.
  virtual void createDirectory(const std::filesystem::path& folder, mode_t mode) = 0;
  /// Copies the bytes of from into a new file to (mode 0600 from the start, never over an
  /// existing file). Neither file is reached through a symbolic link: a link at from fails the
  /// copy. Throws std::system_error.
  virtual void copyFile(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  /// Removes folder with everything in it; failures are ignored.
  virtual void removeDirectoryTree(const std::filesystem::path& folder) noexcept = 0;
  /// Sets the mode of the regular file at path, never through a symbolic link. Throws
  /// std::system_error.
  virtual void setPermissions(const std::filesystem::path& path, mode_t mode) = 0;
  /// The user's temporary folder ($TMPDIR, else /tmp).
  virtual std::filesystem::path temporaryDirectory() = 0;
};

/// The real file system through POSIX calls.
class PosixStoreFileSystem : public StoreFileSystem {
public:
  bool fileExists(const std::filesystem::path& path) override;
  bool isWritable(const std::filesystem::path& path) override;
  void createDirectory(const std::filesystem::path& folder, mode_t mode) override;
  void copyFile(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void removeDirectoryTree(const std::filesystem::path& folder) noexcept override;
  void setPermissions(const std::filesystem::path& path, mode_t mode) override;
  std::filesystem::path temporaryDirectory() override;
};

/// The connection of a freshly opened store and what the store keeps about it.
struct OpenedStoreDatabase {
  /// Held for a file opened for writing, none for a read-only copy or in memory. Declared first,
  /// so it is released after the connection is closed.
  DataFolderLock folderLock;
  std::unique_ptr<SQLiteDatabase> db;
  /// True when db works on a private copy because the data folder could not be written.
  bool isReadOnly = false;
  /// The folder holding that copy; the store removes it when it closes.
  std::optional<std::filesystem::path> scratchDir;
};

namespace StoreOpening {

/// Prefix of the scratch folder that holds a read-only copy, followed by a random UUID.
inline constexpr const char* scratchPrefix = "mailstore-ro-";
/// Attempts at switching to write-ahead logging while another connection holds the file.
inline constexpr int walAttempts = 100;
/// Pause between those attempts, in seconds.
inline constexpr double walRetryDelay = 0.05;
/// How many awaiting search rows (AwaitingSearchRows) the open writes per transaction.
inline constexpr std::size_t awaitingSearchRowsPerOpenWrite = 5000;

/// Opens the store's database at location, migrated to the current schema, without the indexes
/// earlier builds kept beside the layout (StorageMigrator::dropRetiredIndexes), with the search's
/// ranking functions
/// (SearchRanking::registerFunctions):
/// - a file whose folder (or itself) cannot be written is copied, with its "-wal" and "-shm"
///   files (none of them through a symbolic link), into a new 0700 folder "mailstore-ro-<UUID>"
///   in the temporary folder and opened there; that copy is migrated like any file and then made
///   query-only, so every write fails with storage/ioError and nothing reaches the data folder;
/// - otherwise the folder is made (missing parts 0700), its lock is taken (DataFolderLock) and
///   kept in the result, and the file is created 0600 (an existing file and its "-wal" and "-shm"
///   files are set to 0600), all before SQLite opens it, so SQLite's "-wal" and "-shm" files get
///   that mode too and no descriptor on them is opened or closed behind SQLite's back;
/// - files run in write-ahead-log mode with "synchronous = NORMAL" and a page cache of up to
///   32 MiB (the search reads a common word's index entries several MB long); foreign keys are
///   enforced;
/// - a store first writes the search rows a writer left awaiting (AwaitingSearchRows),
///   awaitingSearchRowsPerOpenWrite to a transaction; a read-only copy writes them into itself.
/// Throws MailError storage: ioError "cannot create database directory", ioError
/// DataFolderLock::inUseDetail when another open store holds the folder (nothing of the folder
/// is touched then) or "cannot lock the data folder: <reason>", ioError "cannot read the
/// database in a read-only folder", schemaNewerThanSupported "database schema <v> is newer than
/// supported 8" (the file untouched), the connection's and the migrator's errors, or cancelled.
/// A failed open leaves no connection open, no lock held and no scratch folder behind. Blocks:
/// SQLite waits up to 5 s for a lock per statement, and the switch to write-ahead logging
/// retries (see enableWriteAheadLog).
OpenedStoreDatabase open(const StoreLocation& location, Date now, StoreFileSystem& files,
                         Sleeper& sleeper);
/// As above on the real file system, sleeping for real.
OpenedStoreDatabase open(const StoreLocation& location, Date now);

/// Sets the mode of path, path + "-wal" and path + "-shm" to 0600 where such a regular file
/// exists, never through a symbolic link. Failures are ignored. Opens and closes a descriptor on
/// each file, so only for files no SQLite connection of this process has open (closing it would
/// drop that connection's locks).
void restrictPermissions(const std::filesystem::path& path, StoreFileSystem& files);

/// Executes "PRAGMA journal_mode = WAL", up to walAttempts times: after a failure whose detail
/// says "locked" or "busy" it sleeps walRetryDelay (not interrupted by cancellation) and tries
/// again. Throws the last failure, or at once any other failure.
void enableWriteAheadLog(SQLiteDatabase& db, Sleeper& sleeper);

/// Throws storage/schemaNewerThanSupported when the file's schema version is above the newest
/// this program knows; a new file (version 0) passes. Changes nothing.
void checkSchemaVersion(SQLiteDatabase& db);

}  // namespace StoreOpening

}  // namespace zarodido
