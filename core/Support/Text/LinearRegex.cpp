/*
 * Runs patterns written with ICU's meanings on RE2, whose matching time is linear in the text. The
 * constructor translates the pattern and compiles it once, throwing RegexError for what cannot be
 * translated or what RE2 rejects. Finding, counting and replacing share the loop in eachMatch,
 * which yields each group as a pointer and length into the subject text; toMatch turns those into
 * byte and UTF-16 ranges. Replacement copies the gaps between matches and fills in each match as
 * it is found.
 */
#include "Support/Text/LinearRegex.h"

#include "Support/Text/UTF8.h"

#include <re2/re2.h>

#include <algorithm>

namespace zarodido::text {

// RE2 can be neither copied nor moved, so it sits behind a pointer and a LinearRegex moves by
// handing the pointer over.
struct LinearRegex::Compiled {
  explicit Compiled(const std::string& source, const RE2::Options& options) : re(source, options) {}
  RE2 re;
};

namespace {

// The members of ICU's \s (the White_Space property) and of its \w, as RE2 class items.
constexpr std::string_view kWhiteSpaceItems =
    "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}";
// Kept without brackets, so that the items can be put into a class that the pattern has already
// opened.
constexpr std::string_view kWordItems = "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}";
// What a plain "." must not match; RE2's own "." excludes just the line feed.
constexpr std::string_view kLineTerminatorItems = "\\n\\x{0B}\\f\\r\\x{85}\\x{2028}\\x{2029}";

// Does not return, which is why the cases below that call it need no break.
[[noreturn]] void refuse(std::string_view pattern, std::string_view why) {
  throw RegexError("regular expression \"" + std::string(pattern) +
                   "\" cannot run linearly: " + std::string(why));
}

// The pattern with ICU's meanings of \s, \S, \d, \D, \w, \W and "." spelt out for RE2; refuses
// word boundaries. A class ("[...]") is copied with its escapes translated in place.
std::string translatePattern(std::string_view pattern, bool dotAll) {
  std::string out;
  out.reserve(pattern.size() + 32);
  bool inClass = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 >= pattern.size())
        refuse(pattern, "a lone backslash at the end");
      // Consuming the escaped character here keeps "\[", "\(" and "\+" away from the syntax tests
      // further down.
      const char e = pattern[++i];
      switch (e) {
      case 's':
        // Inside a class the bare items join the others; outside they need brackets of their own,
        // so that a following quantifier covers the whole set.
        out += inClass ? std::string(kWhiteSpaceItems) : "[" + std::string(kWhiteSpaceItems) + "]";
        break;
      case 'w':
        out += inClass ? std::string(kWordItems) : "[" + std::string(kWordItems) + "]";
        break;
      case 'S':
      case 'W':
        // "^" negates a whole class and not some of its items, so a negated set cannot be spliced
        // into one. \D needs no such check, as \P{Nd} is a valid class item.
        if (inClass)
          refuse(pattern, "a negated class escape inside a class");
        out += "[^" + std::string(e == 'S' ? kWhiteSpaceItems : kWordItems) + "]";
        break;
      case 'd':
        // RE2's own \d covers ASCII digits only; \p{Nd} takes in the decimal digits of other
        // scripts and works inside and outside a class.
        out += "\\p{Nd}";
        break;
      case 'D':
        out += "\\P{Nd}";
        break;
      case 'b':
      case 'B':
        if (inClass)
          refuse(pattern, "\\b inside a class");
        refuse(pattern, "word boundaries need Unicode words");
      case 'Z':
        refuse(pattern, "\\Z");
      default:
        // Other escapes pass through unchanged and RE2 decides: "\." compiles, while a
        // back-reference such as "\1" makes the constructor throw.
        out += '\\';
        out += e;
      }
      continue;
    }
    if (inClass) {
      if (c == ']')
        inClass = false;
      out += c;
      continue;
    }
    if (c == '[') {
      inClass = true;
      out += c;
      // A "]" (after an optional "^") right at the start of a class is a member.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') {
        out += '^';
        ++i;
      }
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') {
        // Written escaped so that the loop does not take it for the end of the class: "[]a]"
        // becomes "[\]a]" and "[^]a]" becomes "[^\]a]".
        out += "\\]";
        ++i;
      }
      continue;
    }
    // "(?<" may also open a named group, so the character after it is checked before refusing.
    if (c == '(' && i + 2 < pattern.size() && pattern[i + 1] == '?' &&
        (pattern[i + 2] == '=' || pattern[i + 2] == '!' ||
         (pattern[i + 2] == '<' && i + 3 < pattern.size() &&
          (pattern[i + 3] == '=' || pattern[i + 3] == '!'))))
      refuse(pattern, "look-around");
    // With dotAll the "." is copied as it is, and the "(?s)" that translated puts in front widens
    // it.
    if (c == '.' && !dotAll) {
      out += "[^" + std::string(kLineTerminatorItems) + "]";
      continue;
    }
    // Escaped characters were consumed above, so "a++" is refused but "\++", one or more plus
    // signs, is not.
    if ((c == '+' || c == '*' || c == '?' || c == '}') && i + 1 < pattern.size() &&
        pattern[i + 1] == '+')
      refuse(pattern, "possessive quantifiers");
    out += c;
  }
  return out;
}

// One piece of a replacement template: a literal text, or a group number.
struct TemplatePiece {
  std::string literal;
  int group = -1;
};

std::vector<TemplatePiece> parseTemplate(std::string_view pattern, std::string_view replacement,
                                         std::size_t groups) {
  // The last piece is a literal whenever text is appended, since each group is followed by a new
  // empty one. "a$1b" gives "a", group 1, "b", with group still -1 in the literals.
  std::vector<TemplatePiece> pieces(1);
  const auto bad = [&](std::string_view why) {
    throw RegexError("invalid replacement template \"" + std::string(replacement) + "\" for \"" +
                     std::string(pattern) + "\": " + std::string(why));
  };
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    if (c == '\\') {
      if (i + 1 >= replacement.size())
        bad("a lone backslash at the end");
      // The next character is taken literally, so "\$" stands for a dollar sign.
      pieces.back().literal += replacement[++i];
    } else if (c == '$') {
      if (i + 1 >= replacement.size() || replacement[i + 1] < '0' || replacement[i + 1] > '9')
        bad("\"$\" without a group number");
      // One digit is read: "$12" means group 1 followed by the text "2".
      const int group = replacement[++i] - '0';
      // groups leaves out group 0, so "$0", the whole match, passes even when the pattern has no
      // groups.
      if (static_cast<std::size_t>(group) > groups)
        bad("no such group");
      pieces.push_back(TemplatePiece{{}, group});
      pieces.emplace_back();
    } else {
      pieces.back().literal += c;
    }
  }
  return pieces;
}

} // namespace

// Byte and UTF-16 offsets that only move forwards through a text, so that finding the UTF-16
// offsets of every match costs one pass.
class LinearRegex::UnitCursor {
public:
  explicit UnitCursor(std::string_view text) : text_(text) {}

  std::size_t unitsAt(std::size_t byte) {
    // Going backwards still gives the right answer but counts again from the start, so callers
    // should ask in ascending order.
    if (byte < byte_) {
      byte_ = 0;
      units_ = 0;
    }
    units_ += utf16Length(text_.substr(byte_, byte - byte_));
    byte_ = byte;
    return units_;
  }

private:
  std::string_view text_;
  std::size_t byte_ = 0;
  std::size_t units_ = 0;
};

std::string LinearRegex::translated(std::string_view pattern, const RegexOptions& options) {
  // These refusals come first and hold even when the pattern is to be taken literally.
  if (options.allowCommentsAndWhitespace)
    refuse(pattern, "comments in patterns");
  if (options.useUnicodeWordBoundaries)
    refuse(pattern, "word boundaries need Unicode words");
  // A quoted pattern needs neither prefix, as it has no anchors or dots. Ignoring case still
  // works, because the constructor sets that on the RE2 options.
  if (options.ignoreMetacharacters)
    return RE2::QuoteMeta(re2::StringPiece(pattern.data(), pattern.size()));
  std::string prefix;
  if (options.anchorsMatchLines)
    prefix += "(?m)";
  if (options.dotMatchesLineSeparators)
    prefix += "(?s)";
  return prefix + translatePattern(pattern, options.dotMatchesLineSeparators);
}

LinearRegex::LinearRegex(std::string_view pattern, RegexOptions options) : pattern_(pattern) {
  RE2::Options re2Options;
  // Errors are reported by the exception below, so RE2 need not log them as well.
  re2Options.set_log_errors(false);
  re2Options.set_case_sensitive(!options.caseInsensitive);
  auto compiled = std::make_unique<Compiled>(translated(pattern, options), re2Options);
  // Checked before compiled_ is set, so a constructed object holds a usable expression. The
  // message shows the caller's pattern, whereas RE2's own text may quote the translated one.
  if (!compiled->re.ok())
    throw RegexError("invalid regular expression \"" + pattern_ + "\": " + compiled->re.error());
  compiled_ = std::move(compiled);
}

// Defaulted here, where Compiled is a complete type. After a move the source has no compiled
// expression and may only be assigned to or destroyed.
LinearRegex::~LinearRegex() = default;
LinearRegex::LinearRegex(LinearRegex&&) noexcept = default;
LinearRegex& LinearRegex::operator=(LinearRegex&&) noexcept = default;

std::size_t LinearRegex::groupCount() const {
  // Group 0, the whole match, is not counted.
  return static_cast<std::size_t>(compiled_->re.NumberOfCapturingGroups());
}

bool LinearRegex::search(std::string_view text) const {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), compiled_->re);
}

bool LinearRegex::matchesEntirely(std::string_view text) const {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), compiled_->re);
}

namespace {

// The matches of re in text from byte `from` on, each handed to visit with its groups, until
// visit returns false. An empty match advances by one scalar.
template <typename Visit>
void eachMatch(const RE2& re, std::string_view text, std::size_t from, Visit visit) {
  // One more than the capturing groups, for the whole match in slot 0.
  const int groups = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> found(static_cast<std::size_t>(groups));
  const re2::StringPiece subject(text.data(), text.size());
  std::size_t position = from;
  while (position <= text.size()) {
    // The full subject goes in with a start position, not a shortened text, so that "^" does not
    // match afresh wherever the search resumes.
    if (!re.Match(subject, position, text.size(), RE2::UNANCHORED, found.data(), groups))
      return;
    if (!visit(found))
      return;
    const std::size_t begin = static_cast<std::size_t>(found[0].data() - text.data());
    const std::size_t end = begin + found[0].size();
    // An empty match must move the position on or the loop would repeat it, and by a whole scalar
    // so that the next search does not begin inside a UTF-8 sequence. "x*" on "ab" matches empty
    // at 0, 1 and 2, then stops.
    if (end > begin)
      position = end;
    else if (end < text.size())
      position = end + decodeScalar(text, end).length;
    else
      return;
  }
}

} // namespace

RegexMatch LinearRegex::toMatch(std::string_view text, const std::vector<re2::StringPiece>& found,
                                UnitCursor& cursor) {
  RegexMatch match;
  match.subject_ = text;
  const std::size_t matchBegin = static_cast<std::size_t>(found[0].data() - text.data());
  // The cursor is asked only for match starts, which ascend. Groups are measured from the match
  // start instead, since a later group may begin before an earlier one ends.
  const std::size_t matchUnits = cursor.unitsAt(matchBegin);
  for (const re2::StringPiece& group : found) {
    // A null pointer marks a group that took no part, like (x) in "(x)|y" on "y"; a group that
    // matched empty text has a pointer and gets an empty range.
    if (group.data() == nullptr) {
      match.groups_.emplace_back(std::nullopt);
      continue;
    }
    const std::size_t begin = static_cast<std::size_t>(group.data() - text.data());
    const std::size_t end = begin + group.size();
    const std::size_t unitsBegin =
        matchUnits + utf16Length(text.substr(matchBegin, begin - matchBegin));
    // For "\d" on "é1" the bytes are 2 to 3 and the UTF-16 units 1 to 2.
    match.groups_.emplace_back(RegexRange{
        begin, end, unitsBegin, unitsBegin + utf16Length(text.substr(begin, end - begin))});
  }
  return match;
}

std::optional<RegexMatch> LinearRegex::firstMatch(std::string_view text, std::size_t from) const {
  // from equal to the size is allowed, as an empty match may still lie at the end. Offsets in the
  // result count from the start of text, not from `from`.
  if (from > text.size())
    return std::nullopt;
  std::optional<RegexMatch> first;
  UnitCursor cursor(text);
  eachMatch(compiled_->re, text, from, [&](const std::vector<re2::StringPiece>& found) {
    first = toMatch(text, found, cursor);
    return false;
  });
  return first;
}

std::vector<RegexMatch> LinearRegex::allMatches(std::string_view text) const {
  std::vector<RegexMatch> out;
  // One cursor serves all matches, so the text before each is not measured again from the
  // beginning.
  UnitCursor cursor(text);
  eachMatch(compiled_->re, text, 0, [&](const std::vector<re2::StringPiece>& found) {
    out.push_back(toMatch(text, found, cursor));
    return true;
  });
  return out;
}

void LinearRegex::forEachMatch(std::string_view text,
                               const std::function<bool(const RegexMatch&)>& visit) const {
  UnitCursor cursor(text);
  eachMatch(compiled_->re, text, 0, [&](const std::vector<re2::StringPiece>& found) {
    return visit(toMatch(text, found, cursor));
  });
}

std::size_t LinearRegex::countMatches(std::string_view text) const {
  std::size_t count = 0;
  // Skips toMatch, so counting does no UTF-16 work and stores no matches.
  eachMatch(compiled_->re, text, 0, [&](const std::vector<re2::StringPiece>&) {
    ++count;
    return true;
  });
  return count;
}

std::string LinearRegex::replace(std::string_view text, std::string_view replacementTemplate,
                                 bool all) const {
  // Parsed before the search, so a bad template throws even when nothing matches.
  const std::vector<TemplatePiece> pieces =
      parseTemplate(pattern_, replacementTemplate, groupCount());
  std::string out;
  std::size_t last = 0;
  eachMatch(compiled_->re, text, 0, [&](const std::vector<re2::StringPiece>& found) {
    const std::size_t begin = static_cast<std::size_t>(found[0].data() - text.data());
    // Replacing "(\d+)" by "<$1>" in "a12b" copies "a", adds "<", "12" and ">", sets last to 3,
    // and the final append adds "b".
    out.append(text.substr(last, begin - last));
    for (const TemplatePiece& piece : pieces) {
      out += piece.literal;
      if (piece.group >= 0) {
        const re2::StringPiece& group = found[static_cast<std::size_t>(piece.group)];
        out.append(group.data() == nullptr ? std::string_view()
                                           : std::string_view(group.data(), group.size()));
      }
    }
    last = begin + found[0].size();
    // False ends the loop after the first match.
    return all;
  });
  // Without a match last is still 0, and the whole text is returned unchanged.
  out.append(text.substr(last));
  return out;
}

std::string LinearRegex::replaceAll(std::string_view text,
                                    std::string_view replacementTemplate) const {
  return replace(text, replacementTemplate, true);
}

std::string LinearRegex::replaceFirst(std::string_view text,
                                      std::string_view replacementTemplate) const {
  return replace(text, replacementTemplate, false);
}

std::string
LinearRegex::replaceAll(std::string_view text,
                        const std::function<std::string(const RegexMatch&)>& produce) const {
  // Each match is replaced as it is found, so the matches are never held all at once.
  std::string out;
  std::size_t last = 0;
  forEachMatch(text, [&](const RegexMatch& match) {
    // Group 0 takes part in each match, so this range is present.
    const RegexRange range = *match.range(0);
    out.append(text.substr(last, range.begin - last));
    // The produced text goes in as it is; "$" and "\" have no special meaning here, unlike in a
    // template.
    out.append(produce(match));
    last = range.end;
    return true;
  });
  out.append(text.substr(last));
  return out;
}

std::vector<std::string_view> LinearRegex::split(std::string_view text) const {
  // Unlike the replacing functions, this collects all matches before it cuts the text.
  return piecesBetween(text, allMatches(text));
}

} // namespace zarodido::text
