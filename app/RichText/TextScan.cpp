/*
 * Scans UTF-8 text and HTML by byte offset. The character tests decode through scalarAt, which
 * takes ASCII directly and leaves other bytes to decodeScalar; word boundaries and whole-name
 * matches are built on those tests. The tag reader returns offsets instead of copies, so a
 * StartTag has meaning only together with the HTML it was read from. NextOccurrence is the one
 * piece that remembers anything between calls.
 */
#include "RichText/TextScan.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <unicode/uchar.h>

namespace brisvane::scan {
namespace text = zarodido::text;

namespace {

// Bytes of multi-byte scalars lie outside A to Z and pass through unchanged, so folding cannot
// damage UTF-8.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Narrower than spaceAt: a vertical tab or a no-break space does not separate attributes and stays
// part of the name or unquoted value.
bool isTagSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool isTagLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isTagNameByte(char c) {
  return isTagLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
}

/// The scalar at `at` and its length; a U+FFFD of length 1 for an ill-formed byte (so it matches
/// no class), nothing at the end.
std::optional<text::DecodedScalar> scalarAt(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  // Where char is signed, a byte such as 0xC3 would be negative without this cast, pass the ASCII
  // test and skip decoding.
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return text::DecodedScalar{c, 1};
  return text::decodeScalar(text, at);
}

bool isWord(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  // Both joiners are format characters, so the property tests below would reject them.
  if (c == 0x200C || c == 0x200D) return true;
  const auto scalar = static_cast<UChar32>(c);
  // The mask adds what Alphabetic leaves out: the combining acute U+0301 is a mark, so "e"
  // followed by it stays one word.
  return u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(scalar) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

} // namespace

std::size_t spaceAt(std::string_view text, std::size_t at) {
  const auto scalar = scalarAt(text, at);
  if (!scalar) return 0;
  if (scalar->scalar < 0x80) {
    const char32_t c = scalar->scalar;
    return (c >= 0x09 && c <= 0x0D) || c == ' ' ? 1 : 0;
  }
  return text::hasWhiteSpaceProperty(scalar->scalar) ? scalar->length : 0;
}

std::size_t terminatorAt(std::string_view text, std::size_t at) {
  const auto scalar = scalarAt(text, at);
  if (!scalar) return 0;
  const char32_t c = scalar->scalar;
  // CR LF counts as two terminators of one byte each; a caller that wants a single line break has
  // to join them.
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029 ? scalar->length : 0;
}

bool wordAt(std::string_view text, std::size_t at) {
  const auto scalar = scalarAt(text, at);
  return scalar && isWord(scalar->scalar);
}

bool boundaryAt(std::string_view text, std::size_t at) {
  // Needs `at` no greater than the text size. Both ends of the text count as non-word: in "ab"
  // positions 0 and 2 are boundaries and 1 is not, and empty text has none.
  const bool before = at > 0 && wordAt(text, previousScalar(text, at));
  return before != wordAt(text, at);
}

std::size_t digitAt(std::string_view text, std::size_t at) {
  const auto scalar = scalarAt(text, at);
  if (!scalar) return 0;
  if (scalar->scalar < 0x80) return scalar->scalar >= '0' && scalar->scalar <= '9' ? 1 : 0;
  return text::isDecimalDigit(scalar->scalar) ? scalar->length : 0;
}

std::size_t scalarLength(std::string_view text, std::size_t at) {
  const auto scalar = scalarAt(text, at);
  return scalar ? scalar->length : 0;
}

std::size_t previousScalar(std::string_view text, std::size_t at) {
  if (at == 0) return 0;
  // A scalar is at most four bytes: step back over continuation bytes to a start that decodes to
  // a scalar ending exactly at `at`; otherwise the byte before `at` stands alone.
  for (std::size_t back = 2; back <= 4 && back <= at; ++back) {
    // For "a" and a three-byte scalar with `at` 4, start 2 is a continuation byte, then start 1
    // decodes to length 3 and is returned. For "ab" with `at` 2, start 0 has length 1, not 2, so
    // the loop ends and the answer is 1.
    const std::size_t start = at - back;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) continue;
    if (scalarLength(text, start) == back) return start;
    break;
  }
  return at - 1;
}

std::size_t skipSpaces(std::string_view text, std::size_t at) {
  while (std::size_t length = spaceAt(text, at)) at += length;
  return at;
}

std::size_t skipByte(std::string_view text, std::size_t at, char c) {
  while (at < text.size() && text[at] == c) ++at;
  return at;
}

bool literalAt(std::string_view text, std::size_t at, std::string_view literal) {
  // The first test keeps the unsigned subtraction from wrapping when `at` lies past the end.
  if (at > text.size() || text.size() - at < literal.size()) return false;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    // Only the text is folded, so a literal holding a capital letter cannot match.
    if (lower(text[at + i]) != literal[i]) return false;
  }
  return true;
}

std::size_t findLiteral(std::string_view text, std::string_view literal, std::size_t from) {
  // Handled apart because the loop below stops before the end, where an empty literal still counts
  // as found.
  if (literal.empty()) return from <= text.size() ? from : npos;
  const char first = literal.front();
  const char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 32) : first;
  for (std::size_t at = from; at < text.size(); ++at) {
    if ((text[at] == first || text[at] == upper) && literalAt(text, at, literal)) return at;
  }
  return npos;
}

std::optional<std::string_view> oneOfAt(std::string_view text, std::size_t at,
                                        const std::vector<std::string_view>& literals) {
  // List order decides: with "http" before "https", the text "https:" yields "http", so longer
  // literals belong first. The returned view is the caller's literal, not the spelling in the
  // text.
  for (std::string_view literal : literals) {
    if (literalAt(text, at, literal)) return literal;
  }
  return std::nullopt;
}

std::optional<std::string_view> nameAt(std::string_view text, std::size_t at,
                                       const std::vector<std::string_view>& names) {
  for (std::string_view name : names) {
    // The boundary lets a short name fail and a longer one win: in "body", "b" matches but is
    // followed by "o", so the loop goes on to "body".
    if (literalAt(text, at, name) && boundaryAt(text, at + name.size())) return name;
  }
  return std::nullopt;
}

std::size_t NextOccurrence::from(std::size_t position) {
  // If a search from 10 found 50, positions 10 to 50 are answered from memory, while 51 or 5
  // search again. A remembered npos holds for every later position.
  if (!known_ || position < asked_ || (found_ != npos && found_ < position)) {
    found_ = find_(position);
    asked_ = position;
    known_ = true;
  }
  return found_;
}

NextOccurrence nextByte(std::string_view text, char c) {
  // The finder keeps a view, so the text must outlive it.
  return NextOccurrence([text, c](std::size_t from) { return from < text.size() ? text.find(c, from) : npos; });
}

NextOccurrence nextEndTag(std::string_view text, std::string_view name) {
  return NextOccurrence([text, name](std::size_t from) {
    for (std::size_t at = from; (at = text.find("</", at)) != npos; at += 2) {
      if (!literalAt(text, at + 2, name)) continue;
      // For the name "b", "</b >" matches but "</body>" does not, since "o" stands where ">" must
      // be. The result is the offset of the "<".
      const std::size_t after = skipSpaces(text, at + 2 + name.size());
      if (after < text.size() && text[after] == '>') return at;
    }
    return npos;
  });
}

std::string replacing(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would be found at `start` again and again without moving on.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(from, start)) != npos; start = at + from.size()) {
    out.append(text.substr(start, at - start));
    out.append(to);
  }
  out.append(text.substr(start));
  return out;
}

std::string replacing(std::string_view text,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    bool replaced = false;
    for (const auto& [from, to] : pairs) {
      // Near the end compare() sees just the bytes that are left, so a partial match is unequal
      // rather than an overrun.
      if (!from.empty() && text.compare(at, from.size(), from) == 0) {
        out.append(to);
        at += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[at++];
  }
  return out;
}

std::string escapedHTML(std::string_view text) {
  // One pass keeps the "&" of a written "&lt;" from being escaped again, while "&lt;" already in
  // the input becomes "&amp;lt;".
  return replacing(text, {{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}});
}

// ---------------------------------------------------------------- tags

std::optional<StartTag> startTagAt(std::string_view html, std::size_t at) {
  // Requiring a letter turns away end tags, comments and a bare "a < b".
  if (at + 1 >= html.size() || html[at] != '<' || !isTagLetter(html[at + 1])) return std::nullopt;
  StartTag tag;
  tag.begin = at;
  // Attributes completed so far are kept; the one being read is dropped.
  auto unclosed = [&] {
    tag.end = npos;
    return tag;
  };
  std::size_t pos = at + 1;
  while (pos < html.size() && isTagNameByte(html[pos])) ++pos;
  tag.nameEnd = pos;
  while (pos < html.size()) {
    const char c = html[pos];
    if (isTagSpace(c) || c == '/' || c == '=') {
      ++pos;
      continue;
    }
    if (c == '>') {
      tag.end = pos + 1;
      return tag;
    }
    TagAttribute attribute;
    attribute.nameBegin = pos;
    // Taking one space along lets a caller cut begin to end neatly: `<a href=x id=y>` without href
    // becomes `<a id=y>`.
    attribute.begin = isTagSpace(html[pos - 1]) ? pos - 1 : pos;
    while (pos < html.size() && !isTagSpace(html[pos]) && html[pos] != '/' && html[pos] != '=' && html[pos] != '>')
      ++pos;
    attribute.nameEnd = pos;
    std::size_t after = pos;
    while (after < html.size() && isTagSpace(html[after])) ++after;
    if (after >= html.size()) return unclosed();
    if (html[after] != '=') {
      attribute.end = pos;
      tag.attributes.push_back(attribute);
      continue;
    }
    pos = after + 1;
    while (pos < html.size() && isTagSpace(html[pos])) ++pos;
    if (pos >= html.size()) return unclosed();
    attribute.hasValue = true;
    if (html[pos] == '"' || html[pos] == '\'') {
      attribute.quote = html[pos];
      const std::size_t close = html.find(html[pos], pos + 1);
      if (close == npos) return unclosed();
      attribute.valueBegin = pos + 1;
      attribute.valueEnd = close;
      pos = close + 1;
    } else {
      // A "/" belongs to an unquoted value, so `href=/x/>` gives "/x/". `href=>` gives an empty
      // value with hasValue set.
      attribute.valueBegin = pos;
      while (pos < html.size() && !isTagSpace(html[pos]) && html[pos] != '>') ++pos;
      attribute.valueEnd = pos;
    }
    attribute.end = pos;
    tag.attributes.push_back(attribute);
  }
  return unclosed();
}

std::string rewritingStartTags(std::string_view html,
                               const std::function<std::string(std::string_view, const StartTag&)>& rewrite) {
  std::string out;
  out.reserve(html.size());
  std::size_t kept = 0;
  for (std::size_t at = 0; (at = html.find('<', at)) != npos;) {
    const auto tag = startTagAt(html, at);
    if (!tag) {
      ++at;
      continue;
    }
    if (tag->end == npos) break;
    out.append(html.substr(kept, at - kept));
    out += rewrite(html, *tag);
    // Jumping past the whole tag means a "<" inside a quoted value is not taken for another tag.
    kept = at = tag->end;
  }
  out.append(html.substr(kept));
  return out;
}

std::string visibleText(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  std::size_t at = 0;
  while (at < html.size()) {
    const std::size_t open = html.find('<', at);
    const std::size_t close = open == npos ? npos : html.find('>', open);
    if (close == npos) {
      out.append(html.substr(at));
      break;
    }
    out.append(html.substr(at, open - at));
    at = close + 1;
  }
  // "&nbsp;" is replaced before trimming, so "<p>&nbsp;Hi</p>" gives "Hi" without a leading space.
  return text::trimmingWhiteSpaceAndLineBreaks(replacing(out, "&nbsp;", " "));
}

} // namespace brisvane::scan
