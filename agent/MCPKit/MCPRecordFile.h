#pragma once

// Adding one line at the end of a record file (a log of JSON lines) without ever losing what the
// file already holds.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace mcpkit {

struct MCPRecordFile {
  enum class Outcome {
    /// The line was written at the end of the existing file.
    appended,
    /// There was no file: a new one holding just the line was put in place.
    created,
    /// Nothing was written; the file, if any, is as it was.
    failed,
  };

  /// Appends `line` (which carries its own line feed) to the file at path. A missing file is
  /// created with `mode` holding only the line, atomically and without replacing a file that
  /// another writer created meanwhile (that one is then appended to). A file that exists but
  /// cannot be opened for appending (permissions, a symbolic link, too many open files) is never
  /// rewritten: the outcome is `failed` and the caller keeps the line for a later full write. The
  /// folder must exist. Never throws.
  static Outcome appendLine(const std::filesystem::path& path, std::string_view line,
                            mode_t mode = 0600);
};

} // namespace mcpkit
