#pragma once

// Message HTML as readable plain text: blocks become line breaks and blank lines, list items get
// "- " markers indented by level, table cells are separated by tabs and rows by line breaks, links
// keep their target in square brackets unless their text already shows it, block quotes can carry
// "> " prefixes, and scripts, styles, hidden elements and tracking pixels leave no text.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace zarodido::HTMLTextExtractor {

/// Quote levels that each write "> " before a line; deeper lines add their level as a count.
inline constexpr int64_t maxPrefixedQuoteLevels = 8;
/// List levels that each indent an item by two spaces; deeper items are indented as this level.
inline constexpr int64_t maxIndentedLevels = 8;

struct Result {
  std::string text;
  /// The text is not all of it: an element was nested deeper than the depth limit (its tags were
  /// ignored, its text kept), or the text reached the output limit.
  bool truncated = false;

  friend bool operator==(const Result&, const Result&) = default;
};

/// The text of html. Elements nested deeper than maxHTMLDepth (below 1 counts as 1) lose their
/// layout effect but keep their text; with quotePrefixes, each line inside n block quotes starts
/// with "> " n times, or, past maxPrefixedQuoteLevels, with that many and "[n] ". List items are
/// indented two spaces per level below the first, up to maxIndentedLevels. At most one blank line
/// separates blocks; no break is written at the start or the end. The text ends at
/// maxOutputBytes, at the last whole character within it, and nothing after it is read (truncated
/// is then set). Never fails. Time is linear in the length of html, which is not capped here
/// (callers cut it first); the text is at most a few times as long as html (every line carries at
/// most a bounded prefix) and never longer than maxOutputBytes.
Result extract(std::string_view html, int64_t maxHTMLDepth, bool quotePrefixes,
               std::size_t maxOutputBytes = std::numeric_limits<std::size_t>::max());

} // namespace zarodido::HTMLTextExtractor
