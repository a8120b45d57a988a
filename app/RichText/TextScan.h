#pragma once

// The pieces every hand-written matcher of rich text is made of (pastes, signatures, drafts,
// outgoing HTML): pasted and mail text never meets a backtracking pattern, so each rule that
// reads it is a forward scan built from these. Character classes are those of the pattern
// language the rules were first written in, so a scan finds what its pattern found: white space
// is the Unicode White_Space property, a word character is a letter, mark, decimal digit or
// connector punctuation (and the two zero-width joiners), and the line terminators are LF, VT,
// FF, CR, NEL, U+2028 and U+2029. Letters in the literal texts below are compared without regard
// to ASCII case.
//
// Every function is pure, never throws and runs on any thread. Positions are byte offsets into
// UTF-8 text; a scalar that is not well-formed counts as one character that is none of the above.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisvane::scan {

inline constexpr std::size_t npos = std::string_view::npos;

/// The byte length of the White_Space character at `at`, 0 when there is none (or at the end).
std::size_t spaceAt(std::string_view text, std::size_t at);
/// The byte length of the line terminator at `at`, 0 when there is none.
std::size_t terminatorAt(std::string_view text, std::size_t at);
/// Whether the scalar at `at` is a word character (false at the end).
bool wordAt(std::string_view text, std::size_t at);
/// Whether a word boundary lies at `at`: a word character on exactly one side of it.
bool boundaryAt(std::string_view text, std::size_t at);
/// Whether the scalar at `at` is a Unicode decimal digit; its byte length when it is, else 0.
std::size_t digitAt(std::string_view text, std::size_t at);
/// The byte length of the scalar at `at` (1 for an ill-formed byte, 0 at the end).
std::size_t scalarLength(std::string_view text, std::size_t at);
/// The start of the scalar that ends just before `at` (at itself when at is 0).
std::size_t previousScalar(std::string_view text, std::size_t at);

/// The position after the run of white space that starts at `at`.
std::size_t skipSpaces(std::string_view text, std::size_t at);
/// The position after the run of the byte `c` that starts at `at`.
std::size_t skipByte(std::string_view text, std::size_t at, char c);
/// Whether `text` holds `literal` at `at` (`literal` in lower case; ASCII case ignored).
bool literalAt(std::string_view text, std::size_t at, std::string_view literal);
/// The first position at or after `from` that holds `literal` (as literalAt), or npos.
std::size_t findLiteral(std::string_view text, std::string_view literal, std::size_t from);
/// The first of `literals` that `text` holds at `at` (as literalAt), or none.
std::optional<std::string_view> oneOfAt(std::string_view text, std::size_t at,
                                        const std::vector<std::string_view>& literals);
/// The literal at `at` when it is followed by a word boundary (a whole element or scheme name).
std::optional<std::string_view> nameAt(std::string_view text, std::size_t at,
                                       const std::vector<std::string_view>& names);

/// The next occurrence of something at or after a position. Asked for positions in increasing
/// order, it keeps an answer until a later position passes it and starts each search at the
/// position asked, so all questions together read the text about once (a position earlier than
/// the last one asked is searched afresh). `find(from)` must give the first occurrence at or
/// after `from`, or npos.
class NextOccurrence {
public:
  explicit NextOccurrence(std::function<std::size_t(std::size_t)> find) : find_(std::move(find)) {}
  std::size_t from(std::size_t position);

private:
  std::function<std::size_t(std::size_t)> find_;
  std::size_t asked_ = 0;
  std::size_t found_ = 0;
  bool known_ = false;
};

/// A finder of the byte `c`.
NextOccurrence nextByte(std::string_view text, char c);
/// A finder of an end tag "</name" + white space + ">" (name as literalAt).
NextOccurrence nextEndTag(std::string_view text, std::string_view name);

/// `text` with every occurrence of `from` replaced by `to`, in one pass (literal, case kept).
std::string replacing(std::string_view text, std::string_view from, std::string_view to);
/// `text` with the first text of each pair replaced by its second, in one pass: at each position
/// the first pair that matches there wins, and what a replacement writes is not read again.
std::string replacing(std::string_view text,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);
/// &, <, > and " escaped, nothing else changed: an attribute value (or text) of written HTML.
std::string escapedHTML(std::string_view text);

/// `text` without the ranges `match` reports, in one pass: `match(at)` is asked at each position
/// in order (after a range, at its end) and gives the end of a range that starts at `at`, or
/// npos when none does.
template <class Match> std::string removing(std::string_view text, Match&& match) {
  std::string out;
  out.reserve(text.size());
  std::size_t kept = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = match(at);
    if (end == npos) {
      ++at;
      continue;
    }
    out.append(text.substr(kept, at - kept));
    kept = at = end;
  }
  out.append(text.substr(kept));
  return out;
}

// ---------------------------------------------------------------- tags

/// One attribute of a tag, as byte ranges of the HTML.
struct TagAttribute {
  /// Where the attribute's text begins: the one white-space byte right before its name when
  /// there is one, else the name itself.
  std::size_t begin = 0;
  std::size_t nameBegin = 0;
  std::size_t nameEnd = 0;
  /// Whether "=" and a value follow the name.
  bool hasValue = false;
  /// The quote around the value ('"' or '\''), 0 for an unquoted value.
  char quote = 0;
  /// The value without its quotes.
  std::size_t valueBegin = 0;
  std::size_t valueEnd = 0;
  /// Just past the attribute (past the closing quote of a quoted value).
  std::size_t end = 0;

  std::string_view name(std::string_view html) const { return html.substr(nameBegin, nameEnd - nameBegin); }
  std::string_view value(std::string_view html) const { return html.substr(valueBegin, valueEnd - valueBegin); }
};

/// A start tag: "<", an ASCII letter, the rest of its name, its attributes and ">".
struct StartTag {
  std::size_t begin = 0;
  std::size_t nameEnd = 0;
  std::vector<TagAttribute> attributes;
  /// Just past the closing ">"; npos when the input ends before it.
  std::size_t end = 0;

  std::string_view name(std::string_view html) const { return html.substr(begin + 1, nameEnd - begin - 1); }
};

/// The start tag at `at`, read as the system's HTML tokenizer reads one (names of letters,
/// digits, "-", ":" and "_"; attributes separated by ASCII white space or "/"; values quoted or
/// up to white space or ">"; a ">" inside quotes belongs to the value). None when no start tag
/// begins at `at` ("<" and an ASCII letter). When the input ends before the tag's ">" (an
/// unclosed quote included) its end is npos: the tokenizer ends there, and so does every reader
/// that follows it (which also keeps a run of such tags from being read again and again). Linear
/// in the tag's length.
std::optional<StartTag> startTagAt(std::string_view html, std::size_t at);

/// The HTML with each start tag (startTagAt) as `rewrite` writes it, given the HTML and the tag;
/// the text between tags stays, and so does everything from a tag that does not close on (no
/// tag can follow it). Linear when `rewrite` is linear in the tag.
std::string rewritingStartTags(std::string_view html,
                               const std::function<std::string(std::string_view, const StartTag&)>& rewrite);

/// The HTML without anything from each "<" to the next ">" (a "<" without a later ">" and all
/// after it stay), "&nbsp;" read as a space, trimmed of white space and line breaks: the text a
/// reader would see, roughly. Linear.
std::string visibleText(std::string_view html);

} // namespace brisvane::scan
