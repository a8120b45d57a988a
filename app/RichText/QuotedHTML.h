#pragma once

// Quoted history inside outgoing and stored HTML: the one wrapper in which it travels
// ("<br><br>", a div of class brisvane-quote holding nested cite blockquotes, one per ">"
// level), adding it to a body and taking it back out of a stored draft. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisvane {

struct QuotedHTML {
  static constexpr std::string_view openTag = "<div class=\"brisvane-quote\">";
  static constexpr std::string_view blockquoteOpen =
      "<blockquote type=\"cite\" style=\"margin:0 0 0 .8ex;border-left:1px solid #ccc;padding-left:1ex\">";

  /// The HTML unchanged for a blank quote; otherwise the wrapper with the quote's lines inserted
  /// before the last "</body>" (any case), or appended.
  static std::string append(std::string_view quote, std::string_view html);
  /// The HTML without its last wrapper, and the wrapper's text (none when absent or blank).
  static std::pair<std::string, std::optional<std::string>> split(std::string_view html);
  /// The deepest nesting of quotes that is written (and read back as prefixes).
  static constexpr int maxDepth = 20;

  /// Lines to nested blockquotes: a run of lines starting with ">" is one level deeper (at most
  /// maxDepth levels; deeper ">" stay text); text lines are escaped and joined with "<br>".
  static std::string block(const std::vector<std::string>& lines, int depth);
  /// The inside of a wrapper back to quote text (">" prefixes per level, at most maxDepth, one
  /// space after them). Linear in the fragment.
  static std::string text(std::string_view fragment);
  /// &, <, > and " escaped; nothing else.
  static std::string escape(std::string_view text);
};

} // namespace brisvane
