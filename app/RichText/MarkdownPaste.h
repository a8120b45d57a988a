#pragma once

// Markdown pasted as plain text, converted to rich text in the editor's own styles: headings,
// bold, italic, strike-through and code runs, links, list items and task boxes, block quotes,
// fenced code, rules and pipe tables. Lines are read one at a time with the block expressions
// below; the inline marks of a line are parsed by Qt's Markdown reader (md4c) in inline use only
// (block markers at a line's start are escaped first, raw HTML stays text) and its runs restyled.
// Links keep only http, https and mailto targets (normalizedURL); images become their alternative
// text. Nothing is loaded. Static; the expressions are compiled once. Main thread (documents).

#include "Support/Text/Regex.h"

#include <QColor>
#include <QTextDocumentFragment>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QTextDocument;

namespace brisvane {

struct MarkdownPaste {
  /// Sure signs of Markdown: heading mark, code fence, table separator row, bold, strike-through,
  /// inline code, link to a web or mail address (each matched per line).
  static const std::vector<zarodido::text::Regex>& strong();
  /// Weaker signs (list items and quotes); a paste converts on two or more matches.
  static const zarodido::text::Regex& weak();

  /// The converted text (see the algorithm in the .cpp). Never fails.
  static std::unique_ptr<QTextDocument> attributed(std::string_view text);

  /// The inline Markdown of one line in the base style, with a font (size in pixels, bold) and a
  /// colour when given.
  struct InlineFont {
    double size = 14;
    bool bold = false;
  };
  static QTextDocumentFragment inlineText(const std::string& line, std::optional<InlineFont> font,
                                          std::optional<QColor> color);

  /// The cells of one pipe-table line (an escaped "\|" stays a bar).
  static std::vector<std::string> cells(std::string_view line);

  static const QColor& mutedColor();
  static const QColor& codeFill();
};

} // namespace brisvane
