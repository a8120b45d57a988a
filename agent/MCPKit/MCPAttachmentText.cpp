/*
 * Turns a format into its short lower-case word, for strings and streams alike.
 */
#include "MCPKit/MCPAttachmentText.h"

namespace mcpkit {

std::string_view toString(MCPAttachmentFormat format) {
  switch (format) {
  case MCPAttachmentFormat::pdf:
    return "pdf";
  case MCPAttachmentFormat::xlsx:
    return "xlsx";
  case MCPAttachmentFormat::docx:
    return "docx";
  case MCPAttachmentFormat::text:
    return "text";
  case MCPAttachmentFormat::html:
    return "html";
  case MCPAttachmentFormat::csv:
    return "csv";
  }
  // Reached only by a value outside the enumerators, since each of them has a case above.
  return "text";
}

std::ostream& operator<<(std::ostream& out, MCPAttachmentFormat format) {
  return out << toString(format);
}

} // namespace mcpkit
