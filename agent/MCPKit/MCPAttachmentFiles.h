#pragma once

// The folders of attachments saved for agents: one private folder per agent session under one
// base folder ("brisvane-mcp-attachments" in the user's runtime folder). Creating the instance
// wipes what an earlier run left; a session's folder goes when the session ends or, once it has
// been quiet for 12 hours, when another session saves. One instance serves every session.

#include "MCPKit/MCPAttachmentFolders.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace mcpkit {

class MCPAttachmentFiles final : public MCPAttachmentFolders {
public:
  /// A folder other than the kept one is stale after this many seconds without a save.
  static constexpr double staleSeconds = 43200;
  static constexpr std::size_t maxSafeCharacters = 120;

  /// "brisvane-mcp-attachments" in the user's private runtime folder (MCPPaths::runtimeDirectory);
  /// without one, "brisvane-mcp-attachments-<uid>" in the temporary directory, whose owner the
  /// service checks before writing (MCPPaths::preparePrivateDirectory). Not created.
  static std::filesystem::path defaultBase();

  /// Deletes the base folder with everything in it (a failure, such as no folder, is ignored).
  explicit MCPAttachmentFiles(std::filesystem::path base);

  std::mutex& lock() override { return lock_; }
  std::filesystem::path base() const override { return base_; }
  /// base / the first 12 bytes of SHA-256 of the key's UTF-8 bytes in lower-case hexadecimal (24
  /// characters). The key itself never appears on disk. Pure.
  std::filesystem::path folder(const std::string& key) const override;
  /// Deletes every child of base except the kept key's folder whose modification time lies more
  /// than 12 hours before now (a child whose time cannot be read counts as infinitely old). The
  /// caller holds lock(). Never fails.
  void prune(Date now, const std::string& keeping) override;
  /// Deletes the key's folder with everything in it, under lock(). Never fails.
  void end(const std::string& key) override;
  /// The name with hidden characters removed, "/", ":", "\", line feeds and tabs as "_", spaces
  /// trimmed from both ends, leading dots removed, "attachment" when nothing is left, cut to 120
  /// characters. Pure.
  std::string safe(std::string_view name) const override;

private:
  std::filesystem::path base_;
  std::mutex lock_;
};

} // namespace mcpkit
