#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace mcpkit {

/// The attachment kinds whose text can be read.
enum class MCPAttachmentFormat { pdf, xlsx, docx, text, html, csv };

/// The raw value ("pdf", "xlsx", ...).
std::string_view toString(MCPAttachmentFormat format);
std::ostream& operator<<(std::ostream& out, MCPAttachmentFormat format);

/// Extracted attachment text.
struct MCPAttachmentText {
  MCPAttachmentFormat format = MCPAttachmentFormat::text;
  std::string text;
  /// A note for the agent, if any.
  std::optional<std::string> note;

  friend bool operator==(const MCPAttachmentText&, const MCPAttachmentText&) = default;
};

/// One page of a text.
struct MCPAttachmentPage {
  std::string text;
  /// More text follows the page.
  bool truncated = false;
  /// Where the next page starts, in characters; only when truncated.
  std::optional<int64_t> nextOffset;

  friend bool operator==(const MCPAttachmentPage&, const MCPAttachmentPage&) = default;
};

} // namespace mcpkit
