/*
 * Looks after the folders that hold attachments saved for agent sessions: it picks the base, wipes
 * it on construction, derives a folder from a session key, deletes ended or stale folders and
 * makes names usable as file names. Deleting ignores errors throughout. end takes the lock itself,
 * while prune expects its caller to hold it.
 */
#include "MCPKit/MCPAttachmentFiles.h"

#include "MCPKit/MCPDigest.h"
#include "MCPKit/MCPPaths.h"
#include "MCPKit/MCPSanitizer.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace mcpkit {
namespace {

namespace fs = std::filesystem;

void removeAll(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::optional<Date> modified(const fs::path& path) {
  // lstat describes a symbolic link itself, not its target.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return std::nullopt;
  return Date::fromUnixSeconds(static_cast<double>(info.st_mtim.tv_sec) +
                               static_cast<double>(info.st_mtim.tv_nsec) / 1e9);
}

} // namespace

fs::path MCPAttachmentFiles::defaultBase() {
  // In the user's own runtime folder when there is one: a fixed name in the shared temporary
  // folder could be taken first by another user.
  if (const std::optional<fs::path> runtime = MCPPaths::runtimeDirectory())
    return *runtime / "brisvane-mcp-attachments";
  std::error_code error;
  fs::path temporary = fs::temp_directory_path(error);
  if (error)
    temporary = "/tmp";
  return temporary / ("brisvane-mcp-attachments-" + std::to_string(::geteuid()));
}

MCPAttachmentFiles::MCPAttachmentFiles(fs::path base) : base_(std::move(base)) {
  removeAll(base_);
}

fs::path MCPAttachmentFiles::folder(const std::string& key) const {
  return base_ / sha256Hex(key, 12);
}

void MCPAttachmentFiles::prune(Date now, const std::string& keeping) {
  const std::string kept = folder(keeping).filename().string();
  std::error_code error;
  fs::directory_iterator children(base_, error);
  // A base that does not exist yet ends here, with nothing to prune.
  if (error)
    return;
  for (const fs::directory_entry& child : children) {
    if (child.path().filename() == kept)
      continue;
    const std::optional<Date> time = modified(child.path());
    // Strictly greater, so a folder exactly 43200 seconds old stays.
    if (!time || now.timeIntervalSince(*time) > staleSeconds)
      removeAll(child.path());
  }
}

void MCPAttachmentFiles::end(const std::string& key) {
  // std::mutex is not recursive, so a thread already holding lock() must not call this.
  std::lock_guard guard(lock_);
  removeAll(folder(key));
}

std::string MCPAttachmentFiles::safe(std::string_view name) const {
  const std::string visible = MCPSanitizer::stripHidden(name);
  std::string replaced;
  replaced.reserve(visible.size());
  for (const char c : visible)
    replaced += (c == '/' || c == ':' || c == '\\' || c == '\n' || c == '\t') ? '_' : c;
  // A view into replaced, which must live until the return. Trimming comes before the dots so that
  // " ..a/b" becomes "a_b"; ".." leaves nothing and gives "attachment".
  std::string_view trimmed = zarodido::text::trimmedView(replaced, zarodido::text::isWhiteSpace);
  while (trimmed.starts_with('.'))
    trimmed.remove_prefix(1);
  if (trimmed.empty())
    return "attachment";
  return std::string(zarodido::text::prefixCharacters(trimmed, maxSafeCharacters));
}

} // namespace mcpkit
