#include "Support/Text/Unicode.h"

#include "Support/Text/UTF8.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace zarodido::text {

namespace {

bool unicodeIsASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

[[noreturn]] void unicodeFail(const char* what, UErrorCode status) {
  throw std::runtime_error(std::string("ICU ") + what + " failed: " + u_errorName(status));
}

// The grapheme-cluster iterator every other one is cloned from (creating one from the locale data
// costs far more than cloning).
const icu::BreakIterator& unicodeCharacterPrototype() {
  // Never destroyed: threads may still segment text while the process exits.
  static icu::BreakIterator* const prototype = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::BreakIterator* it =
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status);
    if (U_FAILURE(status) || !it)
      unicodeFail("character break iterator", status);
    return it;
  }();
  return *prototype;
}

// A grapheme-cluster iterator per thread for the functions of this file that segment a whole text
// within one call.
icu::BreakIterator& unicodeCharacterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator(unicodeCharacterPrototype().clone());
  return *iterator;
}

// Iterators lent to CharacterCursor objects, which live across calls: a thread may hold several
// cursors at once and call the functions above while they live, so each cursor has its own.
std::vector<std::unique_ptr<icu::BreakIterator>>& unicodeCursorPool() {
  thread_local std::vector<std::unique_ptr<icu::BreakIterator>> pool;
  return pool;
}

// Points the thread's iterator at text; the UText lives as long as this object.
class UnicodeBoundaries {
public:
  explicit UnicodeBoundaries(std::string_view text) : iterator_(unicodeCharacterIterator()) {
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&utext_, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status))
      unicodeFail("utext_openUTF8", status);
    iterator_.setText(&utext_, status);
    if (U_FAILURE(status))
      unicodeFail("setText", status);
  }
  ~UnicodeBoundaries() { utext_close(&utext_); }
  UnicodeBoundaries(const UnicodeBoundaries&) = delete;
  UnicodeBoundaries& operator=(const UnicodeBoundaries&) = delete;

  icu::BreakIterator* operator->() { return &iterator_; }

private:
  icu::BreakIterator& iterator_;
  UText utext_ = UTEXT_INITIALIZER;
};

// In ASCII only CR LF joins two bytes into one character: the bytes of the one starting at `at`.
std::size_t unicodeASCIICharacterLength(std::string_view text, std::size_t at) {
  return text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
}

std::size_t unicodeASCIICount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += unicodeASCIICharacterLength(text, i))
    ++count;
  return count;
}

icu::UnicodeString unicodeFromUTF8(std::string_view text) {
  // fromUTF8 replaces ill-formed subparts by U+FFFD, as the rest of this file does.
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string unicodeToUTF8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

const icu::Normalizer2& unicodeNFC() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !n)
    unicodeFail("NFC instance", status);
  return *n;
}

const icu::Normalizer2& unicodeNFD() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || !n)
    unicodeFail("NFD instance", status);
  return *n;
}

template <class Predicate> std::string_view unicodeTrimForward(std::string_view text, std::size_t begin, Predicate drop) {
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const DecodedScalar d = decodeScalar(text, i);
    if (!drop(d.scalar))
      end = i + d.length;
    i += d.length;
  }
  return text.substr(begin, end - begin);
}

// Only the ends are read: a long text costs what is trimmed, not its length.
template <class Predicate> std::string_view unicodeTrim(std::string_view text, Predicate drop) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const DecodedScalar d = decodeScalar(text, begin);
    if (!drop(d.scalar))
      break;
    begin += d.length;
  }
  if (begin == text.size())
    return text.substr(0, 0);
  const auto continuation = [&](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && continuation(start))
      --start;
    const DecodedScalar d = decodeScalar(text, start);
    if ((start != begin && continuation(start)) || start + d.length != end)
      // Bytes that do not end in a whole character: reading forward decides where characters are.
      return unicodeTrimForward(text, begin, drop);
    if (!drop(d.scalar))
      break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

// ---- User-perceived characters --------------------------------------------------------------

namespace {

std::size_t unicodeSegmentCount(std::string_view text) {
  if (unicodeIsASCII(text))
    return unicodeASCIICount(text);
  UnicodeBoundaries b(text);
  std::size_t count = 0;
  b->first();
  while (b->next() != icu::BreakIterator::DONE)
    ++count;
  return count;
}

// Runs shorter than this stay with the text around them rather than be counted apart.
constexpr std::size_t unicodeLoneRunMinimum = 32;

// Whether a character below U+10000 never joins a neighbour into one user-perceived character:
// its Grapheme_Cluster_Break is Other, Control, CR or LF. The segmentation rules join only
// Extend, ZWJ, SpacingMark, Prepend, regional indicators and Hangul jamo with a neighbour, and CR
// with LF; so between two such characters there is always a boundary, except inside CR LF. Most
// letters of the alphabets and the CJK ideographs are such characters.
bool unicodeLoneBMP(char32_t c) {
  const auto kind = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
  return kind == U_GCB_OTHER || kind == U_GCB_CONTROL || kind == U_GCB_CR || kind == U_GCB_LF;
}

// The byte length of the character at `at` when it is well-formed UTF-8, below U+10000 and lone
// (unicodeLoneBMP); 0 otherwise (ill-formed bytes, surrogates and overlong forms are left to the
// segmenter, which reads them as U+FFFD).
std::size_t unicodeLoneLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const auto continues = [&](std::size_t k) { return at + k < text.size() && (byte(k) & 0xC0) == 0x80; };
  const unsigned char lead = byte(0);
  if (lead < 0x80)
    return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (!continues(1))
      return 0;
    return unicodeLoneBMP(static_cast<char32_t>(((lead & 0x1Fu) << 6) | (byte(1) & 0x3Fu))) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continues(1) || !continues(2))
      return 0;
    const auto c = static_cast<char32_t>(((lead & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu));
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))
      return 0;
    return unicodeLoneBMP(c) ? 3 : 0;
  }
  return 0;
}

// The characters of a run of lone characters: one per character, CR LF one.
std::size_t unicodeLoneCount(std::string_view run) {
  std::size_t count = 0;
  for (const char c : run)
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  for (std::size_t at = run.find("\r\n"); at != std::string_view::npos; at = run.find("\r\n", at + 2))
    --count;
  return count;
}

} // namespace

std::size_t characterCount(std::string_view text) {
  if (unicodeIsASCII(text))
    return unicodeASCIICount(text);
  // The inside of a long run of lone characters (unicodeLoneBMP: ASCII, most letters) is counted
  // character by character, and only the rest, each run's first and last character with it (they
  // may belong with a prefixing or combining neighbour), is segmented: a long text in an alphabet
  // costs the segmenter only its few other characters.
  const auto between = [&](std::size_t at) { return text[at - 1] == '\r' && text[at] == '\n'; };
  constexpr uint64_t highBits = 0x8080808080808080u;
  std::size_t count = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t first = unicodeLoneLength(text, i);
    if (first == 0) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    std::size_t last = i;
    while (i < text.size()) {
      uint64_t eight = highBits;
      if (i + 8 <= text.size())
        std::memcpy(&eight, text.data() + i, 8);
      if ((eight & highBits) == 0) {  // eight ASCII bytes
        last = i + 7;
        i += 8;
        continue;
      }
      const std::size_t length = unicodeLoneLength(text, i);
      if (length == 0)
        break;
      last = i;
      i += length;
    }
    const std::size_t end = i;
    std::size_t inner = start == 0 ? 0 : start + first;
    std::size_t outer = end == text.size() ? end : last;
    if (inner > 0 && inner < text.size() && between(inner))
      ++inner;
    if (outer > 0 && outer < text.size() && between(outer))
      --outer;
    if (outer > inner && outer - inner >= unicodeLoneRunMinimum) {
      count += unicodeSegmentCount(text.substr(from, inner - from));
      count += unicodeLoneCount(text.substr(inner, outer - inner));
      from = outer;
    }
  }
  return count + unicodeSegmentCount(text.substr(from));
}

std::string_view prefixCharacters(std::string_view text, std::size_t n) {
  if (n == 0)
    return text.substr(0, 0);
  if (text.size() <= n)
    return text;  // n characters take at least n bytes
  UnicodeBoundaries b(text);
  b->first();
  int32_t end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int32_t next = b->next();
    if (next == icu::BreakIterator::DONE)
      return text;
    end = next;
  }
  return text.substr(0, static_cast<std::size_t>(end));
}

std::string_view suffixCharacters(std::string_view text, std::size_t n) {
  if (n == 0)
    return text.substr(text.size());
  if (text.size() <= n)
    return text;
  UnicodeBoundaries b(text);
  int32_t start = b->last();
  for (std::size_t i = 0; i < n; ++i) {
    const int32_t previous = b->previous();
    if (previous == icu::BreakIterator::DONE)
      return text;
    start = previous;
  }
  return text.substr(static_cast<std::size_t>(start));
}

std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.empty())
    return out;
  if (unicodeIsASCII(text)) {
    // Subject keys and the like split every message's text: most of it is ASCII, which needs no
    // segmenter.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t length = unicodeASCIICharacterLength(text, i);
      out.push_back(text.substr(i, length));
      i += length;
    }
    return out;
  }
  UnicodeBoundaries b(text);
  int32_t start = b->first();
  for (int32_t end = b->next(); end != icu::BreakIterator::DONE; end = b->next()) {
    out.push_back(
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    start = end;
  }
  return out;
}

std::string_view prefixCharactersWithinBytes(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes)
    return text;
  if (maxBytes == 0)
    return text.substr(0, 0);
  UnicodeBoundaries b(text);
  // The iterator moves an offset inside a multi-byte scalar back to that scalar's start, so
  // preceding(maxBytes + 1) would miss a boundary at maxBytes itself whenever the cap is followed
  // by a multi-byte scalar. Take the last boundary before maxBytes, then step once more if the next
  // boundary still fits (0 is always a boundary).
  int32_t end = b->preceding(static_cast<int32_t>(maxBytes));
  if (end == icu::BreakIterator::DONE)
    end = b->first();
  const int32_t next = b->next();
  if (next != icu::BreakIterator::DONE && static_cast<std::size_t>(next) <= maxBytes)
    end = next;
  return text.substr(0, static_cast<std::size_t>(end));
}

struct CharacterCursor::State {
  explicit State(std::string_view text) : iterator(borrow()) {
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&utext, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status))
      unicodeFail("utext_openUTF8", status);
    iterator->setText(&utext, status);
    if (U_FAILURE(status))
      unicodeFail("setText", status);
  }
  // The iterator goes back to the pool; its next borrower points it at another text first.
  ~State() {
    utext_close(&utext);
    unicodeCursorPool().push_back(std::move(iterator));
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  static std::unique_ptr<icu::BreakIterator> borrow() {
    auto& pool = unicodeCursorPool();
    if (pool.empty())
      return std::unique_ptr<icu::BreakIterator>(unicodeCharacterPrototype().clone());
    std::unique_ptr<icu::BreakIterator> iterator = std::move(pool.back());
    pool.pop_back();
    return iterator;
  }

  std::unique_ptr<icu::BreakIterator> iterator;
  UText utext = UTEXT_INITIALIZER;
  int32_t last = -1;
};

CharacterCursor::CharacterCursor(std::string_view text) : text_(text) {}

CharacterCursor::~CharacterCursor() = default;

std::size_t CharacterCursor::characterEnd(std::size_t offset) {
  if (!state_)
    state_ = std::make_unique<State>(text_);
  // Walking on from the boundary found last is the iterator's cheap path.
  const int32_t end = static_cast<int32_t>(offset) == state_->last
                          ? state_->iterator->next()
                          : state_->iterator->following(static_cast<int32_t>(offset));
  state_->last = end == icu::BreakIterator::DONE ? -1 : end;
  return end == icu::BreakIterator::DONE ? text_.size() : static_cast<std::size_t>(end);
}

// ---- Normalisation -------------------------------------------------------------------------

bool isNFC(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const bool normal = unicodeNFC().isNormalizedUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
  return U_SUCCESS(status) && normal;
}

std::string nfc(std::string_view text) {
  if (unicodeIsASCII(text))
    return std::string(text);
  const std::string input = repairedUTF8(text);
  if (isNFC(input))
    return input;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(input.size()));
  UErrorCode status = U_ZERO_ERROR;
  unicodeNFC().normalizeUTF8(0, icu::StringPiece(input.data(), static_cast<int32_t>(input.size())),
                             sink, nullptr, status);
  if (U_FAILURE(status))
    unicodeFail("NFC normalisation", status);
  return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b)
    return true;
  return nfc(a) == nfc(b);
}

// ---- Case ------------------------------------------------------------------------------------

std::string lowercased(std::string_view text) {
  if (unicodeIsASCII(text))
    return asciiLowercased(text);
  return unicodeToUTF8(unicodeFromUTF8(text).toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view text) {
  if (unicodeIsASCII(text))
    return asciiUppercased(text);
  return unicodeToUTF8(unicodeFromUTF8(text).toUpper(icu::Locale::getRoot()));
}

std::string caseFolded(std::string_view text) {
  if (unicodeIsASCII(text))
    return asciiLowercased(text);
  return unicodeToUTF8(unicodeFromUTF8(text).foldCase(U_FOLD_CASE_DEFAULT));
}

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string asciiUppercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::strong_ordering compareIgnoringCase(std::string_view a, std::string_view b) {
  const int r = caseFolded(a).compare(caseFolded(b));
  return r < 0 ? std::strong_ordering::less
               : (r > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a == b || caseFolded(a) == caseFolded(b);
}

bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
  if (needle.empty())
    return true;
  return caseFolded(haystack).find(caseFolded(needle)) != std::string::npos;
}

std::string searchKey(std::string_view text) {
  icu::UnicodeString s = unicodeFromUTF8(text);
  s.foldCase(U_FOLD_CASE_DEFAULT);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString decomposed = unicodeNFD().normalize(s, status);
  if (U_FAILURE(status))
    unicodeFail("NFD normalisation", status);
  icu::UnicodeString stripped;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK)
      stripped.append(c);
    i += U16_LENGTH(c);
  }
  icu::UnicodeString composed = unicodeNFC().normalize(stripped, status);
  if (U_FAILURE(status))
    unicodeFail("NFC normalisation", status);
  return unicodeToUTF8(composed);
}

bool containsIgnoringCaseAndDiacritics(std::string_view haystack, std::string_view needle) {
  const std::string key = searchKey(needle);
  if (key.empty())
    return false;
  return searchKey(haystack).find(key) != std::string::npos;
}

// ---- Properties and white space --------------------------------------------------------------

bool isWhiteSpace(char32_t c) {
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isWhiteSpaceOrLineBreak(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
    return true;
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool hasWhiteSpaceProperty(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isLetter(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}

bool isNumber(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

bool isDecimalDigit(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool isPunctuation(char32_t c) {
  return u_ispunct(static_cast<UChar32>(c)) != 0;
}

bool isRegexWordCharacter(char32_t c) {
  const auto scalar = static_cast<UChar32>(c);
  if (c == 0x200C || c == 0x200D)
    return true;
  if (u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC))
    return true;
  const int8_t type = u_charType(scalar);
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK ||
         type == U_COMBINING_SPACING_MARK || type == U_DECIMAL_DIGIT_NUMBER ||
         type == U_CONNECTOR_PUNCTUATION;
}

bool regexWordStartsAt(std::string_view text, std::size_t at) {
  std::size_t position = std::min(at, text.size());
  while (position > 0) {
    std::size_t start = position - 1;
    while (start > 0 && position - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    const auto scalar = static_cast<UChar32>(decodeScalar(text, start).scalar);
    if (!u_hasBinaryProperty(scalar, UCHAR_GRAPHEME_EXTEND) && u_charType(scalar) != U_FORMAT_CHAR)
      return !isRegexWordCharacter(static_cast<char32_t>(scalar));
    position = start;
  }
  return true;
}

std::string_view trimmedView(std::string_view text, const ScalarPredicate& drop) {
  return unicodeTrim(text, drop);
}

std::string trimmingWhiteSpace(std::string_view text) {
  return std::string(unicodeTrim(text, isWhiteSpace));
}

std::string trimmingWhiteSpaceAndLineBreaks(std::string_view text) {
  return std::string(unicodeTrim(text, isWhiteSpaceOrLineBreak));
}

}  // namespace zarodido::text
