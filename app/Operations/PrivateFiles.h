#pragma once

// Files of the user's private data (unsent messages, copies of attachments): folders made with
// mode 0700 and files written whole into a temporary file created with mode 0600 and renamed over
// the target, so no other user can ever read them and a reader never sees half a file.

#include <filesystem>
#include <string_view>

namespace brisvane {

struct PrivateFiles {
  /// Creates the folder (and missing parents) with mode 0700; true when it exists afterwards.
  static bool makeFolder(const std::filesystem::path& folder);
  /// Writes the bytes atomically with mode 0600; false on any failure (nothing is left behind).
  static bool write(const std::filesystem::path& file, std::string_view bytes);
};

} // namespace brisvane
