#pragma once

// Regular expressions that run in time linear in the text, whatever the pattern and the text
// (RE2: an automaton, no backtracking). For patterns over outside text that need neither
// back-references nor look-around. Input and output are UTF-8; matches are the ones ICU's engine
// (Regex) would choose: leftmost, alternatives in order, greedy or lazy as written.
//
// Patterns are written as for Regex, and the classes mean what they mean there:
//   \s  Unicode white space          \S  anything else
//   \d  a Unicode decimal digit      \D  anything else
//   \w  a Unicode letter, mark, decimal digit, connector punctuation, ZWNJ or ZWJ;  \W  the rest
//   .   anything but a line terminator (LF, VT, FF, CR, U+0085, U+2028, U+2029), unless
//       dotMatchesLineSeparators
// Differences from Regex, each refused when the pattern is compiled (RegexError) or listed here:
//   - no look-around, back-references, possessive quantifiers, or word boundaries (\b, \B: RE2
//     knows only ASCII words, and mail is not ASCII; such patterns stay with Regex);
//   - a counted repetition may not exceed 1000;
//   - "$" without anchorsMatchLines is the end of the text only (ICU also allows it before a
//     final line terminator), and with it, "^" and "$" know only LF as a line end.
// Invalid UTF-8 in a text never matches a character of a class or ".", and is kept as it is by
// replacements.
//
// A LinearRegex is compiled once and immutable afterwards: one object serves any number of
// threads at once. Nothing here throws for any text: only the constructor throws (RegexError, for
// a pattern it refuses), which for the program's constant patterns is a programming error. Memory
// is RE2's budget per expression (8 MB for the program and the automaton's cache, allocated as
// states are met) plus the result.

#include "Support/Text/Regex.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class StringPiece;
}

namespace zarodido::text {

class LinearRegex {
public:
  /// Compiles pattern. Throws RegexError when it is not valid or uses what is listed above.
  explicit LinearRegex(std::string_view pattern, RegexOptions options = {});
  ~LinearRegex();
  LinearRegex(LinearRegex&&) noexcept;
  LinearRegex& operator=(LinearRegex&&) noexcept;

  const std::string& pattern() const { return pattern_; }
  std::size_t groupCount() const;

  // The runs of Regex, with the same meanings, except that they cannot give up. Templates know
  // "$n" (group n, one digit) and "\" (quotes the next character); a template naming a missing
  // group, or ending in a lone "$" or "\", throws RegexError (a programming error) even when
  // nothing matches. Replacements keep the text outside the matches byte for byte.

  bool search(std::string_view text) const;
  bool matchesEntirely(std::string_view text) const;
  std::optional<RegexMatch> firstMatch(std::string_view text, std::size_t from = 0) const;
  std::vector<RegexMatch> allMatches(std::string_view text) const;
  /// Hands each match of allMatches to visit as it is found, none kept: a text of a million
  /// matches costs one match at a time. visit returns false to stop.
  void forEachMatch(std::string_view text, const std::function<bool(const RegexMatch&)>& visit) const;
  std::size_t countMatches(std::string_view text) const;
  std::string replaceAll(std::string_view text, std::string_view replacementTemplate) const;
  std::string replaceFirst(std::string_view text, std::string_view replacementTemplate) const;
  std::string replaceAll(std::string_view text,
                         const std::function<std::string(const RegexMatch&)>& produce) const;
  std::vector<std::string_view> split(std::string_view text) const;

  /// The RE2 form of an ICU-style pattern (the class translation above); throws RegexError for
  /// what is refused. Exposed for tests.
  static std::string translated(std::string_view pattern, const RegexOptions& options);

  struct Compiled;

private:
  class UnitCursor;
  static RegexMatch toMatch(std::string_view text, const std::vector<re2::StringPiece>& found,
                            UnitCursor& cursor);
  std::string replace(std::string_view text, std::string_view replacementTemplate, bool all) const;

  std::string pattern_;
  std::unique_ptr<const Compiled> compiled_;
};

} // namespace zarodido::text
