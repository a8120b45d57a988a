#pragma once

// Markdown pasted as plain text, converted to rich text in the editor's own styles: headings,
// bold, italic, strike-through and code runs, links, list items and task boxes, block quotes,
// fenced code, rules and pipe tables. Lines are read one at a time for their block forms
// (MarkdownSyntax, linear scans); the inline marks of a line are parsed by Qt's Markdown reader
// (md4c) in inline use only (block markers at a line's start are escaped first, raw HTML stays
// text) and its runs restyled. Links keep only http, https and mailto targets (normalizedURL);
// images become their alternative text. Nothing is loaded. Static. The documents are made on
// the calling thread: any thread (a large paste is converted on a worker).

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
  /// Whether a sure sign of Markdown occurs: heading mark, code fence, table separator row, bold,
  /// strike-through, inline code, link to a web or mail address (MarkdownSyntax::strong). Linear.
  static bool strong(std::string_view text);
  /// How many lines start with a weaker sign (a list item or a quote), counted up to 2: a paste
  /// converts on two. Linear.
  static std::size_t weak(std::string_view text);

  /// The converted text (see the algorithm in the .cpp). Never fails; time linear in the text.
  static std::unique_ptr<QTextDocument> attributed(std::string_view text);

  /// A line with more inline mark characters than this (* _ ~ ` [ ] ! < & \) is taken as plain
  /// text: the inline reader's time grows with their square.
  static constexpr std::size_t maxInlineMarks = 256;
  /// A pipe table with a row of more cells than this stays text, one paragraph per line.
  static constexpr std::size_t maxTableColumns = 100;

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
