#include "MCPKit/MCPPaths.h"

#include "MCPKit/MCPSocketError.h"
#include "Support/Files/Files.h"
#include "Support/Text/UUID.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace mcpkit {
namespace {

namespace fs = std::filesystem;

// Longest socket path kept in a folder before the next place is tried; the socket address holds
// 103 bytes, and this leaves room for the platform's own rounding.
constexpr std::size_t maxSocketCandidateBytes = 100;

bool isPrivateFolderOfUser(const fs::path& folder) {
  if (!folder.is_absolute())
    return false;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0)
    return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

} // namespace

fs::path MCPPaths::baseDirectory(const std::optional<fs::path>& dataDir, const fs::path& home) {
  if (dataDir)
    return *dataDir / "mcp";
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && fs::path(dataHome).is_absolute())
    return fs::path(dataHome) / "Brisvane" / "mcp";
  return home / ".local" / "share" / "Brisvane" / "mcp";
}

std::string MCPPaths::socketFolderHash(const fs::path& base) {
  uint64_t hash = 0x14650fb0739d0383ULL;
  for (unsigned char byte : base.string()) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:x}", hash);
}

std::optional<fs::path> MCPPaths::runtimeDirectory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
    if (isPrivateFolderOfUser(runtime))
      return fs::path(runtime);
  const fs::path standard = fs::path("/run/user") / std::to_string(::geteuid());
  if (isPrivateFolderOfUser(standard))
    return standard;
  return std::nullopt;
}

fs::path MCPPaths::socketURL(const fs::path& base) {
  return socketURL(base, runtimeDirectory());
}

fs::path MCPPaths::socketURL(const fs::path& base, const std::optional<fs::path>& runtimeDir) {
  if (runtimeDir) {
    fs::path candidate = *runtimeDir / ("brisvane-" + socketFolderHash(base)) / "brisvane.sock";
    if (candidate.string().size() <= maxSocketCandidateBytes)
      return candidate;
  }
  return base / "brisvane.sock";
}

void MCPPaths::preparePrivateDirectory(const fs::path& folder) {
  try {
    zarodido::files::ensurePrivateDirectory(folder);
  } catch (const zarodido::files::FileError& error) {
    if (error.operation() == "check")
      throw MCPSocketError::insecureDirectory(folder.string());
    throw;
  }
}

void MCPPaths::writeFileAtomically(std::string_view bytes, const fs::path& target, mode_t mode,
                                   bool quarantine) {
  try {
    zarodido::files::writeFileAtomically(target, bytes, mode);
  } catch (const zarodido::files::FileError& error) {
    throw MCPSocketError::system(error.operation(), error.code().value());
  }
  if (!quarantine)
    return;
  // The mark goes on after the rename: a file system without user attributes (tmpfs on older
  // kernels, some network file systems) must not cost the agent its file.
  try {
    const std::string value =
        fmt::format("0081;{:x};Brisvane;{}", static_cast<uint64_t>(std::time(nullptr)),
                    zarodido::UUID::random().uuidString());
    (void)::lsetxattr(target.c_str(), quarantineAttribute, value.data(), value.size(), 0);
  } catch (const std::exception&) {
    // No random source for the mark's identifier: the file stays, unmarked.
  }
}

} // namespace mcpkit
