#pragma once

// Regular expressions in ICU syntax (look-behind, back-references, inline flags, Unicode classes
// such as \s = any Unicode white space). Input and output are UTF-8; matching runs over the
// text's UTF-16 form, and every match range is given both as UTF-8 byte offsets into the text that
// was searched and as UTF-16 code unit offsets (the unit some callers measure distances in).
//
// A Regex is compiled once and is immutable afterwards: one object may be used from any number of
// threads at once. Patterns that are constants of the program are compiled on first use into a
// function-local static; a compile failure of such a pattern is a programming error.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::text {

/// A pattern that does not compile, or a replacement template that refers to a missing group.
/// The message names the pattern and ICU's reason.
class RegexError : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

struct RegexOptions {
  bool caseInsensitive = false;
  /// White space and #-comments in the pattern are ignored.
  bool allowCommentsAndWhitespace = false;
  /// The whole pattern is a literal text.
  bool ignoreMetacharacters = false;
  /// "." matches line separators too.
  bool dotMatchesLineSeparators = false;
  /// "^" and "$" match at the start and end of every line.
  bool anchorsMatchLines = false;
  /// Only LF is a line separator for ".", "^" and "$".
  bool useUnixLineSeparators = false;
  /// \b follows the Unicode word-boundary rules (UAX #29) instead of the classic ones.
  bool useUnicodeWordBoundaries = false;
};

/// A range of a match: UTF-8 byte offsets [begin, end) into the searched text and the same range
/// in UTF-16 code units.
struct RegexRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t utf16Begin = 0;
  std::size_t utf16End = 0;
};

/// One match. Group 0 is the whole match. Views returned here point into the searched text, which
/// must outlive the match.
class RegexMatch {
public:
  /// Capture groups of the pattern, not counting group 0.
  std::size_t groupCount() const { return groups_.size() - 1; }
  /// Whether group i took part in the match (always true for 0). i > groupCount() gives false.
  bool participated(std::size_t i) const { return i < groups_.size() && groups_[i].has_value(); }
  /// The range of group i, nothing when it took no part (or i > groupCount()).
  std::optional<RegexRange> range(std::size_t i = 0) const;
  /// The text of group i; empty when the group took no part or does not exist.
  std::string_view text(std::size_t i = 0) const;
  /// Group 0 followed by every capture group, a group that took no part as empty text.
  std::vector<std::string> groupTexts() const;

private:
  friend class Regex;
  std::string_view subject_;
  std::vector<std::optional<RegexRange>> groups_;
};

class Regex {
public:
  /// Compiles pattern. Throws RegexError when it is not a valid ICU expression.
  explicit Regex(std::string_view pattern, RegexOptions options = {});

  const std::string& pattern() const { return pattern_; }
  /// The number of capture groups.
  std::size_t groupCount() const;

  /// True when the expression matches somewhere in text (a search, not an anchored match).
  bool search(std::string_view text) const;
  /// True when the expression matches the whole of text.
  bool matchesEntirely(std::string_view text) const;

  /// The first match at or after byte offset from (which should lie on a scalar boundary).
  std::optional<RegexMatch> firstMatch(std::string_view text, std::size_t from = 0) const;
  /// Every non-overlapping match, in order. An empty match advances by one scalar.
  std::vector<RegexMatch> allMatches(std::string_view text) const;
  /// The number of non-overlapping matches.
  std::size_t countMatches(std::string_view text) const;

  /// Replaces every match (or only the first) by the template: "$n" is group n, "${name}" a named
  /// group, "\" quotes the next character. A template naming a missing group, or with a "$" that
  /// is followed by neither, throws RegexError (escapedTemplate quotes a literal text). The result
  /// is well-formed UTF-8 (ill-formed input bytes come out as U+FFFD).
  std::string replaceAll(std::string_view text, std::string_view replacementTemplate) const;
  std::string replaceFirst(std::string_view text, std::string_view replacementTemplate) const;
  /// Replaces every match by what produce returns for it. Text outside the matches is kept byte
  /// for byte.
  std::string replaceAll(std::string_view text,
                         const std::function<std::string(const RegexMatch&)>& produce) const;

  /// The pieces between successive matches: from the start to the first match, between matches,
  /// and from the last match to the end. Always at least one piece (text itself without a match).
  std::vector<std::string_view> split(std::string_view text) const;

  /// text with every metacharacter quoted, so that it matches itself literally.
  static std::string escapedPattern(std::string_view text);
  /// text with "$" and "\" quoted, so that as a replacement template it stands for itself.
  static std::string escapedTemplate(std::string_view text);

  struct Compiled;

private:
  static RegexMatch makeMatch(std::string_view text, std::vector<std::optional<RegexRange>> groups);

  std::string pattern_;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace zarodido::text
