#pragma once

// The conversions a paste into the rich editor tries before the text view's own paste: cells
// copied from a spreadsheet (HTML with a table and the Sheets or Excel markers, or a bare table)
// become a real table, cleaned first by the eight removals below and then by the system's HTML
// sanitizer (RichHTMLCleaner); plain text that looks like Markdown becomes formatted rich text
// (MarkdownPaste). The decision itself is RichTextController::handlePaste. Static; the patterns
// are compiled once. Main thread (documents).

#include "Support/Text/Regex.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QTextDocument;

namespace brisvane {

struct RichPaste {
  /// The eight removals of unsafe content, in order (case-insensitive, "." matches line breaks):
  /// active elements with their content, remaining tags of active and form elements, images
  /// whose source is neither "data:" nor "mail-sig:", event handlers and loading attributes,
  /// script and data links, style imports, url() and expression() in styles.
  static const std::vector<zarodido::text::Regex>& unsafe();
  static const zarodido::text::Regex& excelProgID();
  static const zarodido::text::Regex& wrapper();

  /// Spreadsheet HTML is considered up to this many UTF-16 code units.
  static constexpr std::size_t maxSpreadsheetUnits = 2000000;
  /// Plain text is considered for Markdown from 1 to this many UTF-16 code units.
  static constexpr std::size_t maxMarkdownUnits = 200000;

  /// Whether the HTML holds spreadsheet cells (see the algorithm in the .cpp).
  static bool isSpreadsheet(std::string_view html);
  /// The cleaned, imported table, white space around it trimmed and without the signature mark;
  /// none when the HTML is too long, not a spreadsheet, cannot be read, or holds no table once
  /// imported.
  static std::unique_ptr<QTextDocument> spreadsheet(std::string_view html);
};

} // namespace brisvane
