#pragma once

// Regular expressions in ICU syntax (look-behind, back-references, inline flags, Unicode classes
// such as \s = any Unicode white space). Input and output are UTF-8; matching runs over the
// text's UTF-16 form, and every match range is given both as UTF-8 byte offsets into the text that
// was searched and as UTF-16 code unit offsets (the unit some callers measure distances in).
//
// ICU's engine backtracks: some patterns take time quadratic or exponential in the text. Every run
// here is therefore bounded. A run may take at most RegexLimits::steps(length) steps of the engine
// (linear in the length of the searched text) and its backtracking stack at most
// RegexLimits::stackBytes; past either it gives up. The try... functions report a give-up as a
// value the caller must look at (RegexResult); the older functions without the prefix throw
// RegexGaveUp instead, and are kept for callers that catch it. Outside text that needs neither
// back-references nor look-around belongs in LinearRegex (RE2, linear by construction) or in a
// scanner written for it; this engine is for what needs ICU's features.
//
// A Regex is compiled once and is immutable afterwards: one object may be used from any number of
// threads at once. Patterns that are constants of the program are compiled on first use into a
// function-local static; a compile failure of such a pattern is a programming error.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarodido::text {

/// A pattern that does not compile, or a replacement template that refers to a missing group.
/// The message names the pattern and ICU's reason.
class RegexError : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

/// Why a bounded run stopped before it had its answer.
enum class RegexGiveUp {
  /// The run took more steps than RegexLimits::steps allows for its text.
  timeLimit,
  /// The backtracking stack grew past RegexLimits::stackBytes.
  stackLimit,
};

/// What the throwing functions throw when a run gives up. A RegexError, so that callers that catch
/// RegexError keep catching it.
class RegexGaveUp : public RegexError {
public:
  RegexGaveUp(const std::string& pattern, RegexGiveUp reason);
  RegexGiveUp reason() const { return reason_; }

private:
  RegexGiveUp reason_;
};

/// The bounds of every run.
struct RegexLimits {
  /// Steps of the engine every run may take whatever its text.
  static constexpr int64_t baseSteps = 2'000'000;
  /// Further steps per UTF-16 code unit of the searched text. Patterns that read each position a
  /// bounded number of times stay far below this; a run over a megabyte may take about a second.
  static constexpr int64_t stepsPerUnit = 256;
  /// The largest backtracking stack of one run, in bytes.
  static constexpr int32_t stackBytes = 8 << 20;

  static constexpr int64_t steps(std::size_t units) {
    return baseSteps + stepsPerUnit * static_cast<int64_t>(units);
  }
};

/// The outcome of a bounded run: its value, or the limit it gave up at. A caller that promises not
/// to fail decides what a give-up means for it (most read it as "no match": valueOr).
template <typename T> class [[nodiscard]] RegexResult {
public:
  RegexResult(T value) : state_(std::move(value)) {}
  RegexResult(RegexGiveUp reason) : state_(reason) {}

  bool gaveUp() const { return std::holds_alternative<RegexGiveUp>(state_); }
  /// The limit the run hit; only meaningful when gaveUp().
  RegexGiveUp reason() const {
    return gaveUp() ? std::get<RegexGiveUp>(state_) : RegexGiveUp::timeLimit;
  }
  /// The value; throws std::bad_variant_access when the run gave up.
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  /// The value, or fallback when the run gave up.
  T valueOr(T fallback) const& { return gaveUp() ? std::move(fallback) : std::get<T>(state_); }
  T valueOr(T fallback) && {
    return gaveUp() ? std::move(fallback) : std::get<T>(std::move(state_));
  }

private:
  std::variant<T, RegexGiveUp> state_;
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
  friend class LinearRegex;
  std::string_view subject_;
  std::vector<std::optional<RegexRange>> groups_;
};

/// text with each of matches (found in text, in order, not overlapping) replaced by what produce
/// returns for it; the text between them kept byte for byte.
std::string replacingMatches(std::string_view text, const std::vector<RegexMatch>& matches,
                             const std::function<std::string(const RegexMatch&)>& produce);
/// The pieces of text before, between and after matches (found in text, in order, not
/// overlapping): always one piece more than there are matches.
std::vector<std::string_view> piecesBetween(std::string_view text,
                                            const std::vector<RegexMatch>& matches);

class Regex {
public:
  /// Compiles pattern. Throws RegexError when it is not a valid ICU expression.
  explicit Regex(std::string_view pattern, RegexOptions options = {});

  const std::string& pattern() const { return pattern_; }
  /// The number of capture groups.
  std::size_t groupCount() const;

  // Bounded runs. Each reports a give-up as a value and never throws for any text; only a
  // replacement template that names a missing group throws RegexError (a programming error).

  /// Whether the expression matches somewhere in text (a search, not an anchored match).
  RegexResult<bool> trySearch(std::string_view text) const;
  /// Whether the expression matches the whole of text.
  RegexResult<bool> tryMatchesEntirely(std::string_view text) const;
  /// The first match at or after byte offset from (which should lie on a scalar boundary).
  RegexResult<std::optional<RegexMatch>> tryFirstMatch(std::string_view text,
                                                       std::size_t from = 0) const;
  /// Every non-overlapping match, in order. An empty match advances by one scalar.
  RegexResult<std::vector<RegexMatch>> tryAllMatches(std::string_view text) const;
  /// The number of non-overlapping matches.
  RegexResult<std::size_t> tryCountMatches(std::string_view text) const;
  /// Calls visit with every non-overlapping match, in order, keeping none of them (for texts
  /// with a great many matches). A give-up may come after some matches were visited.
  RegexResult<bool> tryEachMatch(std::string_view text,
                                 const std::function<void(const RegexMatch&)>& visit) const;
  /// Replaces every match (or only the first) by the template: "$n" is group n, "${name}" a named
  /// group, "\" quotes the next character (escapedTemplate quotes a literal text). The result
  /// is well-formed UTF-8 (ill-formed input bytes come out as U+FFFD).
  RegexResult<std::string> tryReplaceAll(std::string_view text,
                                         std::string_view replacementTemplate) const;
  RegexResult<std::string> tryReplaceFirst(std::string_view text,
                                           std::string_view replacementTemplate) const;
  /// Replaces every match by what produce returns for it. Text outside the matches is kept byte
  /// for byte. produce runs only once every match is known, so a give-up never calls it.
  RegexResult<std::string>
  tryReplaceAll(std::string_view text,
                const std::function<std::string(const RegexMatch&)>& produce) const;
  /// The pieces between successive matches: from the start to the first match, between matches,
  /// and from the last match to the end. At least one piece (text itself without a match).
  RegexResult<std::vector<std::string_view>> trySplit(std::string_view text) const;

  // The same runs, throwing RegexGaveUp when they give up (and RegexError for a template that
  // names a missing group).

  bool search(std::string_view text) const;
  bool matchesEntirely(std::string_view text) const;
  std::optional<RegexMatch> firstMatch(std::string_view text, std::size_t from = 0) const;
  std::vector<RegexMatch> allMatches(std::string_view text) const;
  std::size_t countMatches(std::string_view text) const;
  std::string replaceAll(std::string_view text, std::string_view replacementTemplate) const;
  std::string replaceFirst(std::string_view text, std::string_view replacementTemplate) const;
  std::string replaceAll(std::string_view text,
                         const std::function<std::string(const RegexMatch&)>& produce) const;
  std::vector<std::string_view> split(std::string_view text) const;

  /// text with every metacharacter quoted, so that it matches itself literally.
  static std::string escapedPattern(std::string_view text);
  /// text with "$" and "\" quoted, so that as a replacement template it stands for itself.
  static std::string escapedTemplate(std::string_view text);

  struct Compiled;

private:
  static RegexMatch makeMatch(std::string_view text, std::vector<std::optional<RegexRange>> groups);
  template <typename T> T orThrow(RegexResult<T> result) const;

  std::string pattern_;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace zarodido::text
