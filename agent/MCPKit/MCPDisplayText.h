#pragma once

// The cleaning and cutting of agent-supplied text before a person sees it: nothing invisible and no
// line break inside a one-line value, fixed lengths. Pure functions, safe on any thread. Counts
// are user-perceived characters.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace mcpkit {

struct MCPDisplayText {
  static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

  /// One line: scalar by scalar, a line feed, carriage return, U+2028 or U+2029 becomes "⏎"
  /// (U+23CE); any other control character or line or paragraph separator, and every format,
  /// surrogate, private-use or unassigned code point, becomes "·" (U+00B7); the rest is kept.
  /// Longer than `max` characters: the first `max` and "…" (U+2026). Never fails.
  static std::string line(std::string_view text, std::size_t max);

  struct Block {
    std::string text;
    /// Characters of the given text not shown (0 when none): a close measure, since a cut line
    /// grows by its "…".
    std::size_t omitted = 0;

    friend bool operator==(const Block&, const Block&) = default;
  };

  /// A long text: CR LF and lone CR become LF; the first `maxLines` lines (empty ones kept), each
  /// cleaned with line(_, maxLineCharacters), joined by LF, and cut to `maxCharacters` characters
  /// without an ellipsis. Never fails.
  static Block block(std::string_view text, std::size_t maxCharacters, std::size_t maxLines,
                     std::size_t maxLineCharacters = 400);
};

} // namespace mcpkit
