#pragma once

// The cleaning of mail text handed to agents: HTML or plain text in, plain text out, without the
// characters that a person cannot see but a model reads. Pure functions, safe on any thread.
// Limits count user-perceived characters. Elements, comments and line-breaking tags are found by
// scanners (an element or comment that is never closed is left alone after one scan instead of
// being searched for again from every later position), white space and element names on the
// linear engine, and the remaining tags by bounded runs that stop at the next "<" or ">" (a tag's
// attributes at 2000 characters), so hostile markup costs linear time. Never throws.

#include <string>
#include <string_view>

namespace mcpkit {

struct MCPSanitizer {
  struct PlainText {
    std::string text;
    bool truncated = false;

    friend bool operator==(const PlainText&, const PlainText&) = default;
  };

  /// Plain text of mail text: script, style and head elements with their content and comments
  /// become a space; br, /p, /div, /li and /tr tags become a line feed; other tags, declarations
  /// and processing instructions go; "&nbsp;", "&lt;", "&gt;", "&quot;", "&#39;" and last "&amp;"
  /// are decoded (nothing else); hidden characters go (stripHidden); three or more line feeds
  /// become two; white space and line breaks are trimmed from both ends; the result is cut to
  /// maxCharacters characters (truncated true when cut). A negative limit counts as 0.
  static PlainText plainText(std::string_view text, long maxCharacters);

  /// The text without U+200B, U+200C, U+200D, U+2060, U+FEFF, U+202A...U+202E and U+2066...U+2069,
  /// without C0 controls other than tab and line feed (so carriage returns go), and without U+007F
  /// and the C1 controls. Ill-formed UTF-8 comes out as U+FFFD.
  static std::string stripHidden(std::string_view text);

  /// One line for a list: the plain text of twice the limit, every run of white space (line
  /// breaks included) as one space, and when still longer than the limit, its first maxCharacters
  /// characters followed by "...".
  static std::string snippet(std::string_view text, long maxCharacters);
};

} // namespace mcpkit
