#pragma once

// Where agent-access files live and how they are written. The app and the helper compute the
// socket path with the same function, so both arrive at the same place without exchanging it.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace mcpkit {

struct MCPPaths {
  /// The agent-access folder: `dataDir`/mcp when a data folder is given; otherwise Brisvane/mcp in
  /// the user's data folder ($XDG_DATA_HOME when it is an absolute path, else
  /// `home`/.local/share). Nothing is created.
  static std::filesystem::path baseDirectory(const std::optional<std::filesystem::path>& dataDir,
                                             const std::filesystem::path& home);

  /// The socket path for the agent-access folder `base`. The socket lives in the user's runtime
  /// folder when there is a usable one ($XDG_RUNTIME_DIR, else /run/user/<uid>: a folder owned by
  /// this user without group or other bits), as "brisvane-<hash>/brisvane.sock" with the hash of
  /// `base`; otherwise, or when that path is too long, "brisvane.sock" in `base` itself. Never in a
  /// folder of a shared directory such as /tmp, where another user could create it first. A path
  /// over 100 bytes in `base` is still returned; the server then fails to start with pathTooLong.
  static std::filesystem::path socketURL(const std::filesystem::path& base);

  /// socketURL with the runtime folder given (none: no usable runtime folder).
  static std::filesystem::path socketURL(const std::filesystem::path& base,
                                         const std::optional<std::filesystem::path>& runtimeDir);

  /// The user's runtime folder when it is usable: $XDG_RUNTIME_DIR, else /run/user/<uid>, either
  /// only when it is an absolute path to a real folder owned by this user without group or other
  /// permission bits. None otherwise.
  static std::optional<std::filesystem::path> runtimeDirectory();

  /// The 64-bit hash that names a socket folder for `base`: FNV-1a over the UTF-8 bytes of the
  /// path, started from 0x14650fb0739d0383, in lower-case hexadecimal without leading zeros.
  static std::string socketFolderHash(const std::filesystem::path& base);

  /// Creates the folder with its missing parents (mode 0700) and requires it to be a real folder
  /// (not a link) owned by this user without group or other bits, clearing such bits once. Throws
  /// MCPSocketError::insecureDirectory with the path when it is not private, and the platform's
  /// zarodido::files::FileError when the folder cannot be created or examined.
  static void preparePrivateDirectory(const std::filesystem::path& folder);

  /// Replaces `target` atomically with bytes, the file created with `mode` from the start (the
  /// umask does not narrow it). With `quarantine` the file gets the downloaded mark, the extended
  /// attribute "user.brisvane.quarantine" ("0081;" + seconds since 1970 in hex + ";Brisvane;" +
  /// a UUID); a file system that keeps no such attributes is no error: the mark is best effort.
  /// Throws MCPSocketError::system with "open", "write" or "rename" and the error number; the
  /// target is then untouched and no temporary file is left.
  static void writeFileAtomically(std::string_view bytes, const std::filesystem::path& target,
                                  mode_t mode, bool quarantine);

  /// The name of the downloaded mark's extended attribute.
  static constexpr const char* quarantineAttribute = "user.brisvane.quarantine";
};

} // namespace mcpkit
