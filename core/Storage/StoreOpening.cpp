#include "Storage/StoreOpening.h"

#include "Contracts/MailError.h"
#include "Storage/AwaitingSearchRows.h"
#include "Storage/DataFolderLock.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/SearchRanking.h"
#include "Storage/StorageErrors.h"
#include "Storage/StorageMigrator.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/Sleeper.h"
#include "Support/Text/UUID.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zarodido {

namespace {

[[noreturn]] void throwOpeningErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A file descriptor closed when it goes out of scope.
class OpeningDescriptor {
public:
  explicit OpeningDescriptor(int fd) : fd_(fd) {}
  ~OpeningDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpeningDescriptor(const OpeningDescriptor&) = delete;
  OpeningDescriptor& operator=(const OpeningDescriptor&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

std::filesystem::path folderOrCurrent(const std::filesystem::path& folder) {
  return folder.empty() ? std::filesystem::path(".") : folder;
}

MailError openingIOError(const char* detail) {
  return MailError::storage(StorageFailureKind::ioError, detail);
}

// The database file is made here with its final mode: SQLite would create it with the umask's
// mode (often 0644), and it gives the "-wal" and "-shm" files the mode of the database file.
// Best effort: when this fails, SQLite's own open reports the problem. An existing file is left as
// it is.
void createPrivateDatabaseFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

std::filesystem::path makeReadOnlyCopy(const std::filesystem::path& file, StoreFileSystem& files) {
  std::optional<std::filesystem::path> scratch;
  try {
    scratch = files.temporaryDirectory() /
              (std::string(StoreOpening::scratchPrefix) + UUID::random().uuidString());
    files.createDirectory(*scratch, 0700);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const std::filesystem::path source = file.string() + suffix;
      if (files.fileExists(source)) {
        files.copyFile(source, *scratch / (std::string("mail.sqlite") + suffix));
      }
    }
  } catch (...) {
    if (scratch) files.removeDirectoryTree(*scratch);
    throw openingIOError("cannot read the database in a read-only folder");
  }
  return *scratch;
}

bool detailSaysLocked(const MailError& error) {
  const auto* storage = error.as<MailError::Storage>();
  if (storage == nullptr) return false;
  return storage->detail.find("locked") != std::string::npos ||
         storage->detail.find("busy") != std::string::npos;
}

}  // namespace

// ---- PosixStoreFileSystem ----------------------------------------------------------------------

bool PosixStoreFileSystem::fileExists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool PosixStoreFileSystem::isWritable(const std::filesystem::path& path) {
  return ::access(folderOrCurrent(path).c_str(), W_OK) == 0;
}

void PosixStoreFileSystem::createDirectory(const std::filesystem::path& folder, mode_t mode) {
  std::filesystem::path partial;
  for (const std::filesystem::path& component : folderOrCurrent(folder)) {
    partial /= component;
    if (::mkdir(partial.c_str(), mode) == 0) continue;
    if (errno != EEXIST) throwOpeningErrno("mkdir " + partial.string());
    struct stat info {};
    if (::stat(partial.c_str(), &info) != 0) throwOpeningErrno("stat " + partial.string());
    if (!S_ISDIR(info.st_mode)) {
      throw std::system_error(ENOTDIR, std::generic_category(), "mkdir " + partial.string());
    }
  }
}

void PosixStoreFileSystem::copyFile(const std::filesystem::path& from,
                                    const std::filesystem::path& to) {
  OpeningDescriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) throwOpeningErrno("open " + from.string());
  OpeningDescriptor out(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) throwOpeningErrno("create " + to.string());
  char buffer[64 * 1024];
  while (true) {
    const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      throwOpeningErrno("read " + from.string());
    }
    for (ssize_t written = 0; written < got;) {
      const ssize_t put = ::write(out.get(), buffer + written, static_cast<size_t>(got - written));
      if (put < 0) {
        if (errno == EINTR) continue;
        throwOpeningErrno("write " + to.string());
      }
      written += put;
    }
  }
}

void PosixStoreFileSystem::removeDirectoryTree(const std::filesystem::path& folder) noexcept {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

void PosixStoreFileSystem::setPermissions(const std::filesystem::path& path, mode_t mode) {
  OpeningDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throwOpeningErrno("open " + path.string());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throwOpeningErrno("stat " + path.string());
  if (!S_ISREG(info.st_mode)) {
    throw std::system_error(EINVAL, std::generic_category(), "not a file: " + path.string());
  }
  if (::fchmod(fd.get(), mode) != 0) throwOpeningErrno("chmod " + path.string());
}

std::filesystem::path PosixStoreFileSystem::temporaryDirectory() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : folder;
}

// ---- Opening -----------------------------------------------------------------------------------

namespace StoreOpening {

void restrictPermissions(const std::filesystem::path& path, StoreFileSystem& files) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::filesystem::path target = path.string() + suffix;
    try {
      if (files.fileExists(target)) files.setPermissions(target, 0600);
    } catch (...) {
      // Best effort: the folder is private too, and a failure here must not block the mail.
    }
  }
}

void enableWriteAheadLog(SQLiteDatabase& db, Sleeper& sleeper) {
  for (int attempt = 1;; ++attempt) {
    try {
      db.execute("PRAGMA journal_mode = WAL");
      return;
    } catch (const MailError& error) {
      if (attempt >= walAttempts || !detailSaysLocked(error)) throw;
    }
    uninterruptibly([&] { sleeper.sleep(walRetryDelay); });
  }
}

void checkSchemaVersion(SQLiteDatabase& db) {
  const std::optional<int64_t> version = db.scalarInt("PRAGMA user_version");
  if (version && *version > StorageMigrator::currentVersion) {
    throw MailError::storage(StorageFailureKind::schemaNewerThanSupported,
                             "database schema " + std::to_string(*version) +
                                 " is newer than supported " +
                                 std::to_string(StorageMigrator::currentVersion));
  }
}

OpenedStoreDatabase open(const StoreLocation& location, Date now, StoreFileSystem& files,
                         Sleeper& sleeper) {
  OpenedStoreDatabase opened;
  std::string databasePath = ":memory:";
  const std::optional<std::filesystem::path>& file = location.filePath();
  if (file) {
    const std::filesystem::path folder = folderOrCurrent(file->parent_path());
    const bool exists = files.fileExists(*file);
    if (!exists || (files.isWritable(*file) && files.isWritable(folder))) {
      try {
        files.createDirectory(folder, 0700);
      } catch (...) {
        throw openingIOError("cannot create database directory");
      }
      // First, before any of the database's files is touched: a second writer must leave them
      // alone (the lock file is never one of SQLite's files).
      opened.folderLock = DataFolderLock::acquire(*file);
      // Every mode is final before SQLite opens the files: closing any other descriptor on them
      // later would drop the POSIX locks SQLite holds in this process, and another process could
      // then reset the shared-memory index or delete the log under this connection. SQLite gives
      // the "-wal" and "-shm" files it creates the main file's mode. Holding the folder's lock,
      // this process has no connection to them yet.
      createPrivateDatabaseFile(*file);
      restrictPermissions(*file, files);
      databasePath = file->string();
    } else {
      opened.scratchDir = makeReadOnlyCopy(*file, files);
      opened.isReadOnly = true;
      databasePath = (*opened.scratchDir / "mail.sqlite").string();
    }
  }

  try {
    opened.db = std::make_unique<SQLiteDatabase>(databasePath);
  } catch (...) {
    if (opened.scratchDir) files.removeDirectoryTree(*opened.scratchDir);
    throw;
  }

  SQLiteDatabase& db = *opened.db;
  try {
    // Before anything can write: a newer file must stay exactly as it is.
    checkSchemaVersion(db);
    db.execute("PRAGMA foreign_keys = ON");
    if (file) {
      enableWriteAheadLog(db, sleeper);
      db.execute("PRAGMA synchronous = NORMAL");
      // Room for a common word's index entries beside the page's rows and texts: with SQLite's
      // 2 MB default, each search of a word found in most messages reads them again from the file.
      db.execute("PRAGMA cache_size = -32768");
      // Inside a transaction, every write that may fail half-way (one that fires a trigger, such
      // as the folder counters', checks a foreign key over several rows, or is an upsert) first
      // copies each page it changes to a statement journal, to undo only itself. SQLite keeps
      // that journal in memory up to 64 KiB, then in a temporary file for the rest of the
      // transaction: a chunk of summaries crossed that after a few messages and then wrote some
      // 40 KB per message to the file. Temporary files are never kept across a crash, so memory
      // loses nothing.
      db.execute("PRAGMA temp_store = MEMORY");
    }
    StorageMigrator::migrate(db, std::nullopt, now);
    StorageMigrator::dropRetiredIndexes(db);
    SearchRanking::registerFunctions(db);
    // Search rows a writer left awaiting (see AwaitingSearchRows), before anything can search:
    // those of a writer that stopped, and in a read-only copy (this process's own) also those
    // of the writer still running, which the copy would otherwise never get.
    if (AwaitingSearchRows::any(db)) {
      while (db.inTransaction(
          [&] { return AwaitingSearchRows::write(db, awaitingSearchRowsPerOpenWrite); })) {
      }
    }
    if (opened.isReadOnly)
      db.execute("PRAGMA query_only = ON");
    if (!opened.isReadOnly && file) {
      try {
        db.copyLogInBackground();
      } catch (const MailError&) {
        // Without a second connection, commits copy the log themselves as SQLite does.
      }
    }
  } catch (...) {
    MailError failure = StorageErrors::normalize(std::current_exception());
    db.close();
    if (opened.scratchDir) files.removeDirectoryTree(*opened.scratchDir);
    throw failure;
  }
  return opened;
}

OpenedStoreDatabase open(const StoreLocation& location, Date now) {
  PosixStoreFileSystem files;
  return open(location, now, files, *systemSleeper());
}

}  // namespace StoreOpening

}  // namespace zarodido
