#pragma once

#include <string>

namespace mcpkit {

class MCPZip;

/// The text of a word-processing package's body ("word/document.xml"): text runs only (deleted
/// text and field instructions left out), paragraphs ended by a line feed, table cells separated
/// by tabs and rows ended by a line feed, "tab" elements as tabs, "br" and "cr" as line feeds.
struct DOCXText {
  /// Throws MCPToolError "The document has no body." without the part, and the zip reader's and
  /// the XML walker's errors.
  static std::string read(const MCPZip& package);
};

} // namespace mcpkit
