#pragma once

// What tells a file's versions apart when another process may replace it: the device and inode
// (every atomic replacement makes a new file), the size, and the modification and change times to
// the nanosecond. A modification time alone misses two saves within the file system's time
// granularity and a file put back with an old time.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace mcpkit {

struct MCPFileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNanoseconds = 0;
  int64_t changedNanoseconds = 0;

  /// The stamp of the file at path (a symbolic link is not followed); none when it cannot be read
  /// (missing, no permission).
  static std::optional<MCPFileStamp> of(const std::filesystem::path& path);

  friend bool operator==(const MCPFileStamp&, const MCPFileStamp&) = default;
};

/// A file's content together with the stamp of exactly that content.
struct MCPStampedFile {
  std::string bytes;
  MCPFileStamp stamp;
};

/// Reads the whole file at path, taking the stamp from the open file, so the stamp always belongs
/// to the bytes read. Refuses a symbolic link, anything that is not a regular file, and a file
/// that is not private (owned by another user, or with any group or other permission bit). Nothing
/// when the file is refused, cannot be opened or read, or holds more than maxBytes.
std::optional<MCPStampedFile> readStampedFile(const std::filesystem::path& path,
                                              std::size_t maxBytes);

} // namespace mcpkit
