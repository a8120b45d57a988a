#pragma once

// Unicode text services over UTF-8 std::string: user-perceived characters (extended grapheme
// clusters, UAX #29), NFC, locale-independent case mapping, case-insensitive comparison,
// white-space sets and trimming. All functions are pure and thread-safe. Ill-formed UTF-8 in an
// argument is read as U+FFFD (one per maximal ill-formed subpart). Case mapping, folding and
// normalisation return well-formed UTF-8; views and trimmed copies keep the argument's bytes as
// they are.

#include <compare>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::text {

// ---- User-perceived characters --------------------------------------------------------------

/// The number of user-perceived characters: "e" + U+0301 is one, CR LF is one, a ZWJ emoji
/// sequence or a flag (two regional indicators) is one. Linear time.
std::size_t characterCount(std::string_view text);

/// The first n characters of text (all of it when it has at most n). A view into text.
std::string_view prefixCharacters(std::string_view text, std::size_t n);

/// The last n characters of text (all of it when it has at most n). A view into text.
std::string_view suffixCharacters(std::string_view text, std::size_t n);

/// The characters of text, in order, each a view into text.
std::vector<std::string_view> characters(std::string_view text);

/// The longest prefix of text that has at most maxBytes bytes and ends at a character boundary,
/// so a byte cap never splits a character. A view into text.
std::string_view prefixCharactersWithinBytes(std::string_view text, std::size_t maxBytes);

/// Finds character boundaries of one text on demand, for walkers that split ASCII themselves and
/// ask only around other bytes. Creating one costs nothing until the first question; it then
/// holds the thread's character iterator, so use one cursor at a time per thread and do not keep
/// it beyond the walk. text must outlive the cursor.
class CharacterCursor {
public:
  explicit CharacterCursor(std::string_view text);
  ~CharacterCursor();
  CharacterCursor(const CharacterCursor&) = delete;
  CharacterCursor& operator=(const CharacterCursor&) = delete;

  /// The end of the character that starts at offset, which must be a character boundary below
  /// text.size(). Successive calls along the text cost constant time per character.
  std::size_t characterEnd(std::size_t offset);

private:
  struct State;
  std::string_view text_;
  std::unique_ptr<State> state_;
};

// ---- Normalisation -------------------------------------------------------------------------

/// text in normalisation form C. Already-normalised text comes back unchanged (byte for byte).
std::string nfc(std::string_view text);

/// True when text (well-formed UTF-8) is in normalisation form C.
bool isNFC(std::string_view text);

/// True when a and b are canonically equivalent (equal after NFC).
bool canonicallyEqual(std::string_view a, std::string_view b);

// ---- Case ------------------------------------------------------------------------------------

/// Full Unicode lower-case mapping, independent of the locale: "İ" gives "i̇" (i + U+0307), never a
/// Turkish dotless form; "ΣΑΣ" gives "σας" (final sigma). May change the length.
std::string lowercased(std::string_view text);

/// Full Unicode upper-case mapping, independent of the locale: "ß" gives "SS", "i" gives "I".
std::string uppercased(std::string_view text);

/// Unicode default case folding (the form for caseless matching): "ß" and "SS" both fold to "ss".
std::string caseFolded(std::string_view text);

/// ASCII letters only; every other byte is kept as it is. For protocol tokens and header names.
std::string asciiLowercased(std::string_view text);
std::string asciiUppercased(std::string_view text);

/// Compares after default case folding, in code point order (which is UTF-8 byte order).
std::strong_ordering compareIgnoringCase(std::string_view a, std::string_view b);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

/// ASCII-only case-insensitive equality: other bytes must match exactly.
bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b);

/// True when needle occurs in haystack after both are case-folded. An empty needle is found.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);

/// The key for searches that ignore case and diacritics: canonical decomposition, nonspacing marks
/// removed, case-folded, recomposed. "Böb" and "BOB" give the same key.
std::string searchKey(std::string_view text);

/// True when needle occurs in haystack ignoring case and diacritics (through searchKey). An empty
/// needle is never found, since an empty search value matches nothing.
bool containsIgnoringCaseAndDiacritics(std::string_view haystack, std::string_view needle);

// ---- Properties and white space --------------------------------------------------------------

/// White space: general category Zs plus U+0009 (tab). No line breaks.
bool isWhiteSpace(char32_t c);
/// White space and line breaks: general category Z (Zs, Zl, Zp) plus U+0009..U+000D and U+0085.
bool isWhiteSpaceOrLineBreak(char32_t c);
/// The Unicode White_Space property (space, tab, line breaks, no-break space, other spaces).
bool hasWhiteSpaceProperty(char32_t c);
/// General category L (any letter).
bool isLetter(char32_t c);
/// General category N (Nd, Nl, No: digits of any script, fractions, other numerals).
bool isNumber(char32_t c);
/// General category Nd (decimal digits of any script).
bool isDecimalDigit(char32_t c);
/// General category P (Pc, Pd, Ps, Pe, Pi, Pf, Po: punctuation of any script).
bool isPunctuation(char32_t c);
/// A word character as the regular-expression engine's \w and \b see it: Alphabetic, a mark, a
/// decimal digit, connector punctuation, ZWNJ or ZWJ.
bool isRegexWordCharacter(char32_t c);
/// Whether the engine's \b (without Unicode word-boundary rules) holds before the word character
/// that starts at byte `at` of text: no word character comes before it, looking back past
/// combining marks (Grapheme_Extend) and format characters as the engine does. Reads back only
/// over such marks and one character more.
bool regexWordStartsAt(std::string_view text, std::size_t at);

using ScalarPredicate = std::function<bool(char32_t)>;

/// text without the leading and trailing scalars for which drop is true. A view into text.
std::string_view trimmedView(std::string_view text, const ScalarPredicate& drop);

/// Trimmed of white space (Zs + tab), a copy.
std::string trimmingWhiteSpace(std::string_view text);
/// Trimmed of white space and line breaks (isWhiteSpaceOrLineBreak), a copy.
std::string trimmingWhiteSpaceAndLineBreaks(std::string_view text);

}  // namespace zarodido::text
