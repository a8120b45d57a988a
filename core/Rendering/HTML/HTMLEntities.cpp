/*
 * Turns character references in HTML text into the characters they stand for. decode() moves from
 * "&" to "&", copies the text between them and hands each candidate to the numeric or the named
 * reader. Both readers share one contract: on success they append to out and return where reading
 * resumes, and otherwise they leave out untouched and the "&" stays literal. Named references are
 * looked up in a small table with some plain-text values, then in the full one; the small table is
 * itself built from the full one on first use.
 */
#include "Rendering/HTML/HTMLEntities.h"

#include "Support/Text/UTF8.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace zarodido::HTMLEntities {

namespace {

// Each name here must exist in the full table, because named() uses the result of its lookup
// without checking it. Names are case-sensitive, so "agrave" and "Agrave" are separate entries.
constexpr std::string_view frequentEntityNames[] = {
    "amp",    "lt",      "gt",     "quot",   "apos",   "nbsp",   "copy",   "reg",    "trade",
    "hellip", "mdash",   "ndash",  "lsquo",  "rsquo",  "ldquo",  "rdquo",  "sbquo",  "bdquo",
    "bull",   "middot",  "laquo",  "raquo",  "euro",   "pound",  "yen",    "cent",   "sect",
    "deg",    "plusmn",  "times",  "divide", "para",   "iexcl",  "iquest", "micro",  "frac12",
    "frac14", "frac34",  "larr",   "rarr",   "uarr",   "darr",   "ensp",   "emsp",   "thinsp",
    "zwnj",   "zwj",     "shy",    "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
    "aelig",  "ccedil",  "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",
    "iuml",   "ntilde",  "ograve", "oacute", "ocirc",  "otilde", "ouml",   "oslash", "ugrave",
    "uacute", "ucirc",   "uuml",   "yacute", "szlig",  "colon",  "semi",   "comma",  "period",
    "lpar",   "rpar",    "num",    "percnt", "excl",   "sol",    "bsol",   "lbrace", "rbrace",
    "Tab",    "NewLine", "equals", "dollar", "commat", "lowbar", "hyphen", "dash",   "Agrave",
    "Aacute", "Acirc",   "Auml",   "Aring",  "Ccedil", "Egrave", "Eacute", "Ntilde", "Ouml",
    "Uuml",   "check",   "hearts",
};

// Spaces that would otherwise survive as no-break or typographic spaces, and the Unicode hyphen,
// become their plain ASCII forms so that text extracted from mail stays easy to search and copy.
constexpr std::pair<std::string_view, std::string_view> plainFrequentEntityValues[] = {
    {"nbsp", " "}, {"ensp", " "}, {"emsp", " "}, {"thinsp", " "}, {"hyphen", "-"}, {"dash", "-"},
};

bool isEntityASCIIDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isEntityHexDigit(char c) {
  return isEntityASCIIDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isEntityNameByte(char c) {
  return isEntityASCIIDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// c must be a hexadecimal digit: whatever is neither 0-9 nor a-f is taken for A-F. Both "b" and
// "B" give 11.
uint32_t entityDigitValue(char c) {
  if (isEntityASCIIDigit(c)) {
    return static_cast<uint32_t>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<uint32_t>(c - 'a' + 10);
  }
  return static_cast<uint32_t>(c - 'A' + 10);
}

// Reads a numeric reference whose "&" stands at amp (text[amp + 1] is "#"). On success appends
// what it stands for (possibly nothing) and returns the offset after the reference; returns no
// value when the "&" is literal.
std::optional<std::size_t> decodeNumericReference(std::string_view text, std::size_t amp,
                                                  std::string& out) {
  std::size_t pos = amp + 2;
  bool hex = false;
  if (pos < text.size() && (text[pos] == 'x' || text[pos] == 'X')) {
    hex = true;
    ++pos;
  }
  if (pos >= text.size()) {
    return std::nullopt;
  }
  const uint32_t radix = hex ? 16 : 10;
  const std::size_t digitsStart = pos;
  uint32_t value = 0;
  // Once the value passes 0x10FFFF it is frozen, so no number of digits can overflow it. The
  // remaining digits are still consumed, or they would show up as text after the dropped
  // reference.
  bool tooLarge = false;
  while (pos < text.size() && (hex ? isEntityHexDigit(text[pos]) : isEntityASCIIDigit(text[pos]))) {
    if (!tooLarge) {
      const uint64_t next = uint64_t{value} * radix + entityDigitValue(text[pos]);
      if (next > 0x10FFFF) {
        tooLarge = true;
      } else {
        value = static_cast<uint32_t>(next);
      }
    }
    ++pos;
  }
  // Without a digit, as in "&#;" or "&#xg", this is not a reference, and the "&" stays in the
  // text.
  if (pos == digitsStart) {
    return std::nullopt;
  }
  if (pos < text.size() && text[pos] == ';') {
    ++pos;
  }
  // Returning pos with nothing appended makes the whole reference vanish. Returning no value would
  // instead leave "&#0;" in the output as written.
  if (value == 0 || tooLarge || (value >= 0xD800 && value <= 0xDFFF)) {
    return pos;
  }
  // For example "&#146;" is 0x92, which gives index 18 and so U+2019, a right single quotation
  // mark. The range check keeps the index within the table's 32 entries.
  if (value >= 0x80 && value <= 0x9F) {
    text::appendScalar(out, cp1252[value - 0x80]);
  } else if (value == 0xA0) {
    out.push_back(' ');
  } else {
    text::appendScalar(out, static_cast<char32_t>(value));
  }
  return pos;
}

// Bounds how far each "&" is read ahead, so a long run of letters is not scanned again and again.
// The longest name in the standard, CounterClockwiseContourIntegral, has 31 characters and fits.
constexpr std::size_t longestEntityName = 32;

// Reads a named reference whose "&" stands at amp; as decodeNumericReference.
std::optional<std::size_t> decodeNamedReference(std::string_view text, std::size_t amp,
                                                std::string& out) {
  const std::size_t nameStart = amp + 1;
  std::size_t pos = nameStart;
  while (pos < text.size() && pos - nameStart < longestEntityName && isEntityNameByte(text[pos])) {
    ++pos;
  }
  // The loop above may stop at the end of text, at a foreign byte or at the length limit; only a
  // ";" at that place completes the name. "&copy 1" therefore stays as it is.
  if (pos >= text.size() || pos == nameStart || text[pos] != ';') {
    return std::nullopt;
  }
  const std::string_view name = text.substr(nameStart, pos - nameStart);
  // The order of the two lookups matters: the full table also knows "nbsp" and the other names
  // with plain values, and asking it first would bypass those values.
  const auto& frequent = named();
  if (auto found = frequent.find(name); found != frequent.end()) {
    out += found->second;
    return pos + 1;
  }
  const auto& full = HTMLEntityTable::all();
  if (auto found = full.find(name); found != full.end()) {
    out += found->second;
    return pos + 1;
  }
  return std::nullopt;
}

} // namespace

const HTMLEntityMap& named() {
  static const HTMLEntityMap table = [] {
    HTMLEntityMap built;
    const auto& full = HTMLEntityTable::all();
    for (std::string_view name : frequentEntityNames) {
      built.emplace(std::string(name), full.find(name)->second);
    }
    // Runs after the copy loop, since it overwrites entries that must already be there. A name
    // added to the plain values therefore has to be in the frequent list too.
    for (const auto& [name, value] : plainFrequentEntityValues) {
      built.find(name)->second = std::string(value);
    }
    return built;
  }();
  return table;
}

std::string decode(std::string_view text) {
  std::size_t amp = text.find('&');
  if (amp == std::string_view::npos) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0; // text[copied, amp) is still to be copied
  while (amp != std::string_view::npos) {
    // The text before the "&" has to go out first, because the readers append straight to out.
    out.append(text.substr(copied, amp - copied));
    std::optional<std::size_t> next;
    // An "&" as the last byte has nothing after it to inspect; next stays empty and the "&" is
    // copied literally.
    if (amp + 1 < text.size()) {
      next = text[amp + 1] == '#' ? decodeNumericReference(text, amp, out)
                                  : decodeNamedReference(text, amp, out);
    }
    if (next) {
      copied = *next;
    } else {
      // A literal "&": copy it and read what follows as ordinary text.
      out.push_back('&');
      // Only the "&" is passed over, so a reference right behind it is still found: "&&lt;" gives
      // "&<".
      copied = amp + 1;
    }
    // The search goes on in the input, behind what was consumed, and never in out. "&amp;lt;" thus
    // becomes "&lt;" and not "<".
    amp = text.find('&', copied);
  }
  out.append(text.substr(copied));
  return out;
}

} // namespace zarodido::HTMLEntities
