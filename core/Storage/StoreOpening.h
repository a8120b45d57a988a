#pragma once

// Opening the store's database: where the file lives (or a private copy of it when its folder is
// read-only), the modes that keep the mail readable by its owner only, the pragmas and their order,
// the schema guard, and the migration, before anything else can reach the connection.

#include "Support/Time/Date.h"

#include <sys/types.h>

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
  /// Copies the bytes of from into a new file to (mode 0600 from the start, never through a
  /// symbolic link, never over an existing file). Throws std::system_error.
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

/// Opens the store's database at location, migrated to the current schema:
/// - a file whose folder (or itself) cannot be written is copied, with its "-wal" and "-shm"
///   files, into a new 0700 folder "mailstore-ro-<UUID>" in the temporary folder and opened
///   there; that copy is migrated like any file and then made query-only, so every write fails
///   with storage/ioError and nothing reaches the data folder;
/// - otherwise the folder is made (missing parts 0700) and the file created 0600 before SQLite
///   opens it, so the file and the "-wal" and "-shm" files SQLite derives from it are never
///   readable by others, and the modes are set to 0600 again after opening;
/// - files run in write-ahead-log mode with "synchronous = NORMAL"; foreign keys are enforced.
/// Throws MailError storage: ioError "cannot create database directory", ioError "cannot read the
/// database in a read-only folder", schemaNewerThanSupported "database schema <v> is newer than
/// supported 7" (the file untouched), the connection's and the migrator's errors, or cancelled.
/// A failed open leaves no connection open and no scratch folder behind. Blocks: SQLite waits up
/// to 5 s for a lock per statement, and the switch to write-ahead logging retries (see
/// enableWriteAheadLog).
OpenedStoreDatabase open(const StoreLocation& location, Date now, StoreFileSystem& files,
                         Sleeper& sleeper);
/// As above on the real file system, sleeping for real.
OpenedStoreDatabase open(const StoreLocation& location, Date now);

/// Sets the mode of path, path + "-wal" and path + "-shm" to 0600 where such a regular file
/// exists. Failures are ignored.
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
