#pragma once

// What the tool service needs of the agent-access files layer for attachments and draft files:
// attachment text extraction and paging, the risk check of files handed out, and the check of the
// files an agent attaches to a draft. Implementations must be safe from any thread.

#include "MCPKit/MCPAttachmentText.h"
#include "MCPKit/MCPOutgoingFile.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mcpkit {

class MCPFileServices {
public:
  virtual ~MCPFileServices() = default;

  /// The readable format of an attachment, or none when its text cannot be read. Never fails.
  virtual std::optional<MCPAttachmentFormat> format(std::string_view bytes, const std::string& name,
                                                    const std::string& type) = 0;
  /// The attachment's text. Throws MCPToolError with a sentence for the agent when it cannot be
  /// read (a protected PDF, a broken document, ...).
  virtual MCPAttachmentText extract(std::string_view bytes, const std::string& name,
                                    const std::string& type) = 0;
  /// The characters of text from `offset` up to `limit` characters; truncated with nextOffset
  /// when more follows; empty and not truncated at or past the end. Never fails.
  virtual MCPAttachmentPage page(const std::string& text, int64_t offset, int64_t limit) = 0;
  /// None when the file may be handed to an agent, else a short reason. Never fails.
  virtual std::optional<std::string> assess(std::optional<std::string_view> bytes,
                                            const std::string& name) = 0;
  /// The files of the agent's attachment paths, or MCPToolError naming the offending entry.
  virtual std::vector<MCPOutgoingFile>
  resolveDraftFiles(const std::vector<std::string>& paths,
                    const std::vector<std::filesystem::path>& protectedRoots,
                    const std::optional<std::filesystem::path>& savedFolder) = 0;
};

} // namespace mcpkit
