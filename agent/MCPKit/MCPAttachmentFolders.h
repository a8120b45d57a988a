#pragma once

// The private folders in which attachments saved for an agent connection lie, one per files key
// (the agent-access files layer implements it). The tool service takes lock() across pruning,
// folder preparation and the write of a saved file.

#include "MCPKit/MCPCommon.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace mcpkit {

class MCPAttachmentFolders {
public:
  virtual ~MCPAttachmentFolders() = default;

  /// Serialises work inside the folders.
  virtual std::mutex& lock() = 0;
  /// The folder that holds one folder per files key.
  virtual std::filesystem::path base() const = 0;
  /// The folder of a files key, inside base(); nothing is created. Pure.
  virtual std::filesystem::path folder(const std::string& key) const = 0;
  /// Removes the folders of other keys unchanged for 12 hours before `now`. The caller holds
  /// lock(). Never fails.
  virtual void prune(Date now, const std::string& keeping) = 0;
  /// Removes the folder of a key and everything in it; takes lock() itself. Never fails.
  virtual void end(const std::string& key) = 0;
  /// A text made safe as one file-name component (never empty, no "/", no leading dot). Pure.
  virtual std::string safe(std::string_view name) const = 0;
};

} // namespace mcpkit
