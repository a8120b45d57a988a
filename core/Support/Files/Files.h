#pragma once

// Whole-file I/O with the safety rules for private data: files are created with their final mode
// (never written first and restricted afterwards), replaced atomically, read with a size cap;
// private folders are 0700 and owned by the user; single file names are checked before they are
// joined to a folder.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zarodido::files {

/// A failed file operation: the step that failed ("open", "read", "write", "rename", "mkdir",
/// "stat", "chmod", "check"), the path, and the operating system's error (code()).
/// "check" means a folder exists but is not safe: ENOTDIR (not a folder), ELOOP (a symbolic link),
/// EPERM (owned by another user) or EACCES (group or other permission bits that will not clear).
/// Reading more than the cap fails with "read" and EFBIG.
class FileError : public std::system_error {
public:
  FileError(std::string operation, std::filesystem::path path, int errorNumber);

  const std::string& operation() const { return operation_; }
  const std::filesystem::path& path() const { return path_; }
  /// The file or folder does not exist (ENOENT).
  bool isNotFound() const;

private:
  std::string operation_;
  std::filesystem::path path_;
};

/// Replaces target with bytes, atomically: a reader sees the old file or the new one, never a part.
/// Writes a temporary file in target's folder (".<name>.<UUID>.tmp", created exclusively, not
/// through a symbolic link, with mode from the start), flushes it to disk, renames it over target
/// and flushes the folder. On failure the temporary file is removed, target is untouched, and
/// FileError says which step failed ("open", "write" — which covers the flush — or "rename").
/// The folder must exist. A symbolic link at target is replaced, not followed.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         mode_t mode = 0600);

/// Makes folder (and any missing parents, each with mode 0700) unless it exists. The folder itself
/// must then be a real folder (not a symbolic link) owned by this process's user with no group or
/// other permission bits; bits left by an earlier version are cleared to 0700. Throws FileError:
/// "mkdir" when creating fails, "stat"/"chmod" for those calls, "check" when it is unsafe.
void ensurePrivateDirectory(const std::filesystem::path& folder);

struct ReadOptions {
  /// The largest file accepted, in bytes. A file that is (or grows while being read) larger fails
  /// with "read" and EFBIG.
  std::size_t maxBytes = 64 * 1024 * 1024;
  /// Refuse a symbolic link as the file itself (fails with "open" and ELOOP).
  bool refuseSymlink = false;
};

/// The whole content of path. Throws FileError ("open", "read"); a missing file is "open" with
/// ENOENT (isNotFound()).
std::string readFile(const std::filesystem::path& path, const ReadOptions& options = {});

/// True for a name that is safe as one component joined to a folder: not empty, not "." or "..",
/// and without "/" or a NUL byte.
bool isSafeFileName(std::string_view name);

/// folder / name after isSafeFileName(name); throws std::invalid_argument for an unsafe name, so
/// no outside name can reach another folder.
std::filesystem::path childPath(const std::filesystem::path& folder, std::string_view name);

}  // namespace zarodido::files
