#pragma once

// Which of the paths an agent passes to create_draft may be attached: only existing, readable,
// regular files, never anything inside the app's own data or the user's key, password and agent
// token stores, at most 10 files and 25 MiB together. Files the agent's session saved itself
// (read_attachment) are accepted even inside a protected folder, marked temporary and named
// without the prefix saving added. Reads file attributes only, never contents; stateless.
//
// Paths are compared exactly, letter case included: on Linux two names that differ in case are
// two files, so neither the protection of a folder nor the recognition of a repeated file may
// ignore case.

#include "MCPKit/MCPOutgoingFile.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mcpkit {

struct MCPDraftFiles {
  static constexpr std::size_t maxFiles = 10;
  static constexpr int64_t maxTotalBytes = 26214400;
  static constexpr std::size_t maxPathCharacters = 4096;

  /// Where keys, passwords and agent tokens live, which no draft may carry.
  struct SecretLocations {
    /// Folders whose files are refused (the user's SSH and GnuPG folders, the keyring folder,
    /// browser profiles).
    std::vector<std::filesystem::path> folders;
    /// Files that are refused together with the files beside them whose names begin with the
    /// file's name and "." (every agent client's configuration file, its lock file and the
    /// backups the installer keeps, which all hold an agent token).
    std::vector<std::filesystem::path> files;
  };

  /// The secret locations under a home folder: ~/.ssh, ~/.gnupg, the keyring folder in the data
  /// folder ($XDG_DATA_HOME or ~/.local/share, "keyrings"), ~/.password-store, the profiles of the
  /// common browsers and of their Flatpak and Snap builds; the files ~/.netrc and the
  /// configuration file of every agent client of the catalog.
  static SecretLocations secretLocations(const std::filesystem::path& home);

  /// The files for the paths, in the agent's order, or MCPToolError with the text for the first
  /// path that fails (naming it "attachments[i]"). Symbolic links and "." and ".." components are
  /// resolved before any check; a repeated file (the same resolved path) is attached once.
  static std::vector<MCPOutgoingFile>
  resolve(const std::vector<std::string>& paths,
          const std::vector<std::filesystem::path>& protectedRoots,
          const std::optional<std::filesystem::path>& savedFolder,
          const SecretLocations& secrets = {});

  /// "n bytes" up to 1,023; "n KB" (rounded, halves up) up to 1,048,575; then "%.1f MB".
  static std::string sizeText(int64_t bytes);
  /// Whether path equals folder or lies inside it (a trailing "/" of the folder ignored),
  /// comparing exactly.
  static bool isInside(std::string_view path, std::string_view folder);
  /// A saved file's name without its "msg_<digits>-<digits>-" prefix, when something follows it.
  static std::string savedName(std::string_view name);
};

} // namespace mcpkit
