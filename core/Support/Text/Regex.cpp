/*
 * Runs ICU regular expressions over UTF-8 text by converting it to UTF-16, matching there, and
 * mapping the match positions back to byte offsets. Each bounded run builds its own subject and
 * matcher, sets the limits, then searches, so calls share nothing but the compiled pattern. A
 * limit hit travels as a private exception from the matcher wrapper to regexBounded, which makes
 * it a RegexResult. The functions without the try prefix call their bounded twins and turn a
 * give-up into RegexGaveUp. Replacing by callback and splitting first collect the matches, then
 * cut the original bytes.
 */
#include "Support/Text/Regex.h"

#include "Support/Text/UTF8.h"

#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace zarodido::text {

// Matchers made from this pattern refer back to it, so it has to outlive every run. Copies of a
// Regex share one instance through the shared_ptr.
struct Regex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// The searched text in UTF-16 with, for every UTF-16 index, the UTF-8 byte offset it came from
// (one entry more than units, for the end). Text in ASCII, the common case, keeps no table: there
// every index is its own byte offset. The table takes four bytes an entry (ICU reads no text of
// 2^31 units or more, so no offset reaches 2^32) and both take their final room at once, so a
// subject costs about six bytes per unit.
struct RegexSubject {
  icu::UnicodeString units;
  std::vector<uint32_t> byteOffsets;
  bool ascii = true;

  explicit RegexSubject(std::string_view text) {
    ascii = std::all_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Empty text also takes this path, because all_of is true for an empty range; it needs no
    // table.
    if (ascii) {
      units = icu::UnicodeString::fromUTF8(
          icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
      return;
    }
    // The first pass only counts units, so that both buffers can be sized exactly. A scalar from
    // U+10000 up takes two units, a surrogate pair.
    std::size_t unitCount = 0;
    for (std::size_t i = 0; i < text.size();) {
      const DecodedScalar d = decodeScalar(text, i);
      unitCount += d.scalar >= 0x10000 ? 2 : 1;
      i += d.length;
    }
    byteOffsets.reserve(unitCount + 1);
    // A count of 0 makes an empty string with room for unitCount units; the appends below fill it.
    units = icu::UnicodeString(static_cast<int32_t>(unitCount), UChar32{0}, 0);
    for (std::size_t i = 0; i < text.size();) {
      const DecodedScalar d = decodeScalar(text, i);
      const auto c = static_cast<UChar32>(d.scalar);
      units.append(c);
      // Both halves of a surrogate pair get the offset of the scalar's first byte, which keeps the
      // table in step with units. For "aé😀" (1, 2 and 4 bytes) it becomes 0, 1, 3, 3 and, after
      // the loop, 7 for the end.
      byteOffsets.push_back(static_cast<uint32_t>(i));
      if (c >= 0x10000)
        byteOffsets.push_back(static_cast<uint32_t>(i));
      i += d.length;
    }
    byteOffsets.push_back(static_cast<uint32_t>(text.size()));
  }

  // A byte inside a scalar maps to the start of the next one, and the first byte of a surrogate
  // pair's scalar to its high half, since lower_bound takes the first entry not below byte. With
  // the table 0, 1, 3, 3, 7, byte 2 and byte 3 both give index 2.
  int32_t unitIndexOfByte(std::size_t byte) const {
    if (ascii)
      return static_cast<int32_t>(
          std::min<std::size_t>(byte, static_cast<std::size_t>(units.length())));
    auto it = std::lower_bound(byteOffsets.begin(), byteOffsets.end(),
                               static_cast<uint32_t>(std::min<std::size_t>(byte, UINT32_MAX)));
    return static_cast<int32_t>(it - byteOffsets.begin());
  }

  // Accepts 0 up to and including the unit count: the end of a match may be the end of the text,
  // which is what the table's last entry is for.
  std::size_t byteOfUnitIndex(int32_t index) const {
    return ascii ? static_cast<std::size_t>(index) : byteOffsets[static_cast<std::size_t>(index)];
  }
};

std::string regexDescribe(std::string_view pattern, UErrorCode status, int32_t offset = -1) {
  std::string message =
      "invalid regular expression \"" + std::string(pattern) + "\": " + u_errorName(status);
  if (offset >= 0)
    message += " at offset " + std::to_string(offset);
  return message;
}

uint32_t regexFlags(const RegexOptions& o) {
  uint32_t flags = 0;
  if (o.caseInsensitive)
    flags |= UREGEX_CASE_INSENSITIVE;
  if (o.allowCommentsAndWhitespace)
    flags |= UREGEX_COMMENTS;
  if (o.ignoreMetacharacters)
    flags |= UREGEX_LITERAL;
  if (o.dotMatchesLineSeparators)
    flags |= UREGEX_DOTALL;
  if (o.anchorsMatchLines)
    flags |= UREGEX_MULTILINE;
  if (o.useUnixLineSeparators)
    flags |= UREGEX_UNIX_LINES;
  if (o.useUnicodeWordBoundaries)
    flags |= UREGEX_UWORD;
  return flags;
}

std::string regexUTF8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Thrown inside a run when the engine gives up, and turned into a RegexResult before it leaves
// this file.
struct RegexRunGaveUp {
  // Not a std::exception, so a run has to happen inside regexBounded, which is where this is
  // caught.
  RegexGiveUp reason;
};

// ICU counts its time limit in units of this many engine steps.
constexpr int64_t kStepsPerTimeUnit = 10'000;

// Converts the step budget into ICU's unit. For 1,000 code units the budget is 2,256,000 steps,
// which gives 225 + 1 = 226. The result must stay positive, because ICU reads a limit of 0 as no
// limit; the cap keeps a huge budget from overflowing int32_t.
int32_t regexTimeUnits(std::size_t units) {
  const int64_t timeUnits = RegexLimits::steps(units) / kStepsPerTimeUnit + 1;
  return static_cast<int32_t>(std::min<int64_t>(timeUnits, INT32_MAX));
}

// A matcher over one subject, with the time and stack limits of one run; both must stay where
// they are while it runs. The time limit counts every step of every search the run makes.
class RegexRun {
public:
  RegexRun(const Regex::Compiled& compiled, const std::string& pattern, std::string_view text)
      : subject_(text), pattern_(pattern) {
    UErrorCode status = U_ZERO_ERROR;
    matcher_.reset(compiled.pattern->matcher(subject_.units, status));
    if (U_FAILURE(status) || !matcher_)
      throw RegexError(regexDescribe(pattern, status));
    // The limits belong to the matcher, not to the pattern, so each new matcher needs them before
    // its first search.
    matcher_->setStackLimit(RegexLimits::stackBytes, status);
    matcher_->setTimeLimit(regexTimeUnits(static_cast<std::size_t>(subject_.units.length())),
                           status);
    if (U_FAILURE(status))
      throw RegexError(regexDescribe(pattern, status));
  }

  // Continues after the previous match, so repeated calls walk through the text; ICU itself steps
  // past an empty match, which is why the loops here end.
  bool find() {
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher_->find(status);
    check(status);
    return found;
  }

  // Resets the matcher and searches from the given byte. The subject is still the whole text, so
  // look-behind can see what precedes that byte.
  bool findFrom(std::size_t byte) {
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher_->find(subject_.unitIndexOfByte(byte), status);
    check(status);
    return found;
  }

  bool matchesEntirely() {
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher_->matches(status);
    check(status);
    return found;
  }

  // Valid only after a successful search; before one, ICU reports an error for each group and all
  // of them would read as absent. The result has one entry more than the pattern has capture
  // groups, group 0 first. For (a)|(b) on "b", groups 0 and 2 are [0, 1) and group 1 is empty.
  std::vector<std::optional<RegexRange>> currentGroups() const {
    std::vector<std::optional<RegexRange>> groups;
    const int32_t count = matcher_->groupCount();
    groups.reserve(static_cast<std::size_t>(count) + 1);
    for (int32_t g = 0; g <= count; ++g) {
      UErrorCode status = U_ZERO_ERROR;
      const int32_t start = matcher_->start(g, status);
      const int32_t end = matcher_->end(g, status);
      // ICU gives -1 as the start of a group that took no part, which is different from a group
      // that matched empty text.
      if (U_FAILURE(status) || start < 0) {
        groups.emplace_back(std::nullopt);
        continue;
      }
      groups.emplace_back(RegexRange{subject_.byteOfUnitIndex(start),
                                     subject_.byteOfUnitIndex(end),
                                     static_cast<std::size_t>(start),
                                     static_cast<std::size_t>(end)});
    }
    return groups;
  }

  std::string replace(std::string_view replacementTemplate, bool all) {
    const icu::UnicodeString replacement = icu::UnicodeString::fromUTF8(icu::StringPiece(
        replacementTemplate.data(), static_cast<int32_t>(replacementTemplate.size())));
    icu::UnicodeString out;
    UErrorCode status = U_ZERO_ERROR;
    while (find()) {
      // Appends the text since the previous match and then the expanded template. With "#" for
      // each digit of "a1b2", out grows to "a#" and then "a#b#"; when only the first is replaced,
      // appendTail adds "b2" after "a#".
      matcher_->appendReplacement(out, replacement, status);
      if (U_FAILURE(status)) {
        throw RegexError("invalid replacement template \"" + std::string(replacementTemplate) +
                         "\" for \"" + pattern_ + "\": " + u_errorName(status));
      }
      if (!all)
        break;
    }
    matcher_->appendTail(out);
    return regexUTF8(out);
  }

private:
  void check(UErrorCode status) const {
    // The two limits are failures as well, so they must be tested before U_FAILURE, or a give-up
    // would surface as a RegexError.
    if (status == U_REGEX_TIME_OUT)
      throw RegexRunGaveUp{RegexGiveUp::timeLimit};
    if (status == U_REGEX_STACK_OVERFLOW)
      throw RegexRunGaveUp{RegexGiveUp::stackLimit};
    if (U_FAILURE(status))
      throw RegexError(regexDescribe(pattern_, status));
  }

  // ICU's matcher refers to subject_.units without copying it. The subject is therefore declared
  // first, which builds it before the matcher and destroys it after, and a run must not be moved.
  RegexSubject subject_;
  const std::string& pattern_;
  std::unique_ptr<icu::RegexMatcher> matcher_;
};

}  // namespace

// The match views the caller's text, not the run's UTF-16 copy, so it stays usable after the run
// is gone. The ranges must have been computed from this same text.
RegexMatch Regex::makeMatch(std::string_view text, std::vector<std::optional<RegexRange>> groups) {
  RegexMatch match;
  match.subject_ = text;
  match.groups_ = std::move(groups);
  return match;
}

std::optional<RegexRange> RegexMatch::range(std::size_t i) const {
  if (i >= groups_.size())
    return std::nullopt;
  return groups_[i];
}

// An absent group and one that matched nothing both give an empty view; participated tells them
// apart.
std::string_view RegexMatch::text(std::size_t i) const {
  if (i >= groups_.size() || !groups_[i])
    return {};
  return subject_.substr(groups_[i]->begin, groups_[i]->end - groups_[i]->begin);
}

std::vector<std::string> RegexMatch::groupTexts() const {
  std::vector<std::string> out;
  out.reserve(groups_.size());
  for (std::size_t i = 0; i < groups_.size(); ++i)
    out.emplace_back(text(i));
  return out;
}

Regex::Regex(std::string_view pattern, RegexOptions options) : pattern_(pattern) {
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  UParseError where{};
  UErrorCode status = U_ZERO_ERROR;
  auto compiled = std::make_shared<Compiled>();
  compiled->pattern.reset(icu::RegexPattern::compile(source, regexFlags(options), where, status));
  if (U_FAILURE(status) || !compiled->pattern) {
    throw RegexError(regexDescribe(pattern, status, where.offset));
  }
  // Set only once compilation has succeeded, so a constructed Regex holds a usable pattern.
  compiled_ = std::move(compiled);
}

// Asks a matcher built without any text, a new one on each call, so a caller in a loop does better
// to keep the number.
std::size_t Regex::groupCount() const {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(compiled_->pattern->matcher(status));
  if (U_FAILURE(status) || !m)
    throw RegexError(regexDescribe(pattern_, status));
  return static_cast<std::size_t>(m->groupCount());
}

namespace {

std::string regexGiveUpDescription(const std::string& pattern, RegexGiveUp reason) {
  return "regular expression \"" + pattern +
         "\" gave up: " + (reason == RegexGiveUp::timeLimit ? "time limit" : "stack limit");
}

// Runs body, turning a give-up inside it into the result's give-up.
template <typename Body> auto regexBounded(Body body) -> RegexResult<decltype(body())> {
  try {
    return body();
  } catch (const RegexRunGaveUp& gaveUp) {
    return gaveUp.reason;
  }
}

} // namespace

// Each match must have a group 0 and begin no earlier than the previous one ended, since r.begin -
// last is unsigned. For "a1b22" with matches [1, 2) and [3, 5) and "#" produced, the output is
// built from "a", "#", "b", "#" and an empty tail.
std::string replacingMatches(std::string_view text, const std::vector<RegexMatch>& matches,
                             const std::function<std::string(const RegexMatch&)>& produce) {
  std::string out;
  std::size_t last = 0;
  for (const RegexMatch& m : matches) {
    const RegexRange r = *m.range(0);
    out.append(text.substr(last, r.begin - last));
    out.append(produce(m));
    last = r.end;
  }
  out.append(text.substr(last));
  return out;
}

// Adjacent matches, or one at either end of the text, give empty pieces: "a,b," cut at its commas
// yields "a", "b" and "". The pieces are views, so text must outlive them.
std::vector<std::string_view> piecesBetween(std::string_view text,
                                            const std::vector<RegexMatch>& matches) {
  std::vector<std::string_view> pieces;
  std::size_t last = 0;
  for (const RegexMatch& m : matches) {
    const RegexRange r = *m.range(0);
    pieces.push_back(text.substr(last, r.begin - last));
    last = r.end;
  }
  pieces.push_back(text.substr(last));
  return pieces;
}

RegexGaveUp::RegexGaveUp(const std::string& pattern, RegexGiveUp reason)
    : RegexError(regexGiveUpDescription(pattern, reason)), reason_(reason) {}

RegexResult<bool> Regex::trySearch(std::string_view text) const {
  return regexBounded([&] {
    RegexRun run(*compiled_, pattern_, text);
    return run.find();
  });
}

RegexResult<bool> Regex::tryMatchesEntirely(std::string_view text) const {
  return regexBounded([&] {
    RegexRun run(*compiled_, pattern_, text);
    return run.matchesEntirely();
  });
}

RegexResult<std::optional<RegexMatch>> Regex::tryFirstMatch(std::string_view text,
                                                            std::size_t from) const {
  // The return type is spelled out because the lambda returns both nullopt and a RegexMatch, from
  // which it could not be deduced.
  return regexBounded([&]() -> std::optional<RegexMatch> {
    // ICU reports a start past the end as an error, which check would throw as RegexError.
    // Equality is let through, since an empty match at the very end is possible.
    if (from > text.size())
      return std::nullopt;
    RegexRun run(*compiled_, pattern_, text);
    if (!run.findFrom(from))
      return std::nullopt;
    return makeMatch(text, run.currentGroups());
  });
}

// One run serves the whole loop, so the limits cover all matches together; a give-up discards
// those already collected.
RegexResult<std::vector<RegexMatch>> Regex::tryAllMatches(std::string_view text) const {
  return regexBounded([&] {
    RegexRun run(*compiled_, pattern_, text);
    std::vector<RegexMatch> out;
    while (run.find())
      out.push_back(makeMatch(text, run.currentGroups()));
    return out;
  });
}

RegexResult<bool> Regex::tryEachMatch(std::string_view text,
                                      const std::function<void(const RegexMatch&)>& visit) const {
  return regexBounded([&] {
    RegexRun run(*compiled_, pattern_, text);
    while (run.find())
      visit(makeMatch(text, run.currentGroups()));
    // The value carries no information; gaveUp() alone tells whether the visit was complete.
    return true;
  });
}

// Builds no RegexMatch, so counting skips the group lookups and their allocations.
RegexResult<std::size_t> Regex::tryCountMatches(std::string_view text) const {
  return regexBounded([&] {
    RegexRun run(*compiled_, pattern_, text);
    std::size_t count = 0;
    while (run.find())
      ++count;
    return count;
  });
}

RegexResult<std::string> Regex::tryReplaceAll(std::string_view text,
                                              std::string_view replacementTemplate) const {
  return regexBounded([&] {
    RegexRun run(*compiled_, pattern_, text);
    return run.replace(replacementTemplate, true);
  });
}

RegexResult<std::string> Regex::tryReplaceFirst(std::string_view text,
                                                std::string_view replacementTemplate) const {
  return regexBounded([&] {
    RegexRun run(*compiled_, pattern_, text);
    return run.replace(replacementTemplate, false);
  });
}

RegexResult<std::string>
Regex::tryReplaceAll(std::string_view text,
                     const std::function<std::string(const RegexMatch&)>& produce) const {
  // The limits bound the search for matches, not the time spent in produce.
  RegexResult<std::vector<RegexMatch>> matches = tryAllMatches(text);
  if (matches.gaveUp())
    return matches.reason();
  return replacingMatches(text, matches.value(), produce);
}

RegexResult<std::vector<std::string_view>> Regex::trySplit(std::string_view text) const {
  RegexResult<std::vector<RegexMatch>> matches = tryAllMatches(text);
  if (matches.gaveUp())
    return matches.reason();
  return piecesBetween(text, matches.value());
}

// Takes the result by value so that the matches or text in it can be moved out rather than copied.
template <typename T> T Regex::orThrow(RegexResult<T> result) const {
  if (result.gaveUp())
    throw RegexGaveUp(pattern_, result.reason());
  return std::move(result).value();
}

bool Regex::search(std::string_view text) const {
  return orThrow(trySearch(text));
}

bool Regex::matchesEntirely(std::string_view text) const {
  return orThrow(tryMatchesEntirely(text));
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view text, std::size_t from) const {
  return orThrow(tryFirstMatch(text, from));
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text) const {
  return orThrow(tryAllMatches(text));
}

std::size_t Regex::countMatches(std::string_view text) const {
  return orThrow(tryCountMatches(text));
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacementTemplate) const {
  return orThrow(tryReplaceAll(text, replacementTemplate));
}

std::string Regex::replaceFirst(std::string_view text, std::string_view replacementTemplate) const {
  return orThrow(tryReplaceFirst(text, replacementTemplate));
}

std::string Regex::replaceAll(std::string_view text,
                              const std::function<std::string(const RegexMatch&)>& produce) const {
  return orThrow(tryReplaceAll(text, produce));
}

std::vector<std::string_view> Regex::split(std::string_view text) const {
  return orThrow(trySplit(text));
}

std::string Regex::escapedPattern(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    // The unsigned value is needed for the comparisons and for isalnum, which does not accept
    // negative values. Bytes from 0x80 up are parts of UTF-8 sequences and pass unquoted; letters
    // and digits do too, because a backslash could give them a meaning, as in \d. "a.b" becomes
    // "a\.b".
    const auto b = static_cast<unsigned char>(c);
    // A backslash before any ASCII character that is not a letter or digit makes it literal.
    const bool quote = b < 0x80 && b > 0x20 && b != 0x7F && !std::isalnum(b);
    if (quote)
      out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string Regex::escapedTemplate(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
    // The backslash itself needs quoting, or it would swallow the character after it. "$5" becomes
    // "\$5", which no longer names group 5.
    if (c == '\\' || c == '$')
      out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace zarodido::text
