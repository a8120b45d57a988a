#pragma once

// Message HTML as readable plain text: blocks become line breaks and blank lines, list items get
// "- " markers indented by level, table cells are separated by tabs and rows by line breaks, links
// keep their target in square brackets unless their text already shows it, block quotes can carry
// "> " prefixes, and scripts, styles, hidden elements and tracking pixels leave no text.

#include <cstdint>
#include <string>
#include <string_view>

namespace zarodido::HTMLTextExtractor {

struct Result {
  std::string text;
  /// At least one element was nested deeper than the depth limit; its tags were ignored, its text
  /// was kept.
  bool truncated = false;

  friend bool operator==(const Result&, const Result&) = default;
};

/// The text of html. Elements nested deeper than maxHTMLDepth (below 1 counts as 1) lose their
/// layout effect but keep their text; with quotePrefixes, each line inside n block quotes starts
/// with "> " n times. At most one blank line separates blocks; no break is written at the start or
/// the end. Never fails. Time and memory are linear in the length of html, which is not capped
/// here: callers cut it first.
Result extract(std::string_view html, int64_t maxHTMLDepth, bool quotePrefixes);

} // namespace zarodido::HTMLTextExtractor
