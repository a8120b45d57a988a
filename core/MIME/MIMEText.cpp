/*
 * Byte tests settle ASCII text here, and other bytes are decoded to scalars and looked up in the
 * Unicode tables. The two trims share one template and differ in the pair of predicates they pass.
 * Trimmed texts and walked characters are views into the caller's storage, which must outlive
 * them, while join copies.
 */
#include "MIME/MIMEText.h"

#include "Support/Text/UTF8.h"

#include <unicode/uchar.h>

#include <cstring>

namespace zarodido::mimetext {

namespace {

bool textIsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// asciiBlank judges bytes below 0x80 and drop sees only scalars decoded from the rest, so a new
// ASCII blank has to go into asciiBlank. The second loop stops at begin, so text that is all blank
// gives an empty view.
template <class Drop> std::string_view textTrim(std::string_view text, Drop drop, bool asciiBlank(char)) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    const auto byte = static_cast<unsigned char>(text[begin]);
    if (byte < 0x80) {
      if (!asciiBlank(text[begin]))
        break;
      ++begin;
      continue;
    }
    const auto d = text::decodeScalar(text, begin);
    if (!drop(d.scalar))
      break;
    begin += d.length;
  }
  while (end > begin) {
    const auto byte = static_cast<unsigned char>(text[end - 1]);
    if (byte < 0x80) {
      if (!asciiBlank(text[end - 1]))
        break;
      --end;
      continue;
    }
    // The scalar that ends here: step back to its lead byte, and take it only when it is a
    // well-formed sequence ending exactly at end (an ill-formed tail reads as U+FFFD, kept).
    std::size_t lead = end - 1;
    // The bound lets lead fall to end - 4 at most, the longest UTF-8 sequence. For U+3000 (E3 80
    // 80) it stops at end - 3.
    while (lead > begin && lead + 4 > end && textIsContinuation(static_cast<unsigned char>(text[lead])))
      --lead;
    const auto d = text::decodeScalar(text, lead);
    if (lead + d.length != end || !drop(d.scalar))
      break;
    end = lead;
  }
  return text.substr(begin, end - begin);
}

// Line breaks are not blanks here, so trimWhiteSpace turns " a\r\n " into "a\r\n".
bool textIsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool textIsBlankOrBreak(char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

} // namespace

bool isASCII(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  while (n >= 8) {
    uint64_t word = 0;
    // memcpy makes the eight-byte read legal at any alignment. The mask tests the top bit of each
    // byte, so byte order does not matter.
    std::memcpy(&word, p, 8);
    if ((word & 0x8080808080808080ull) != 0)
      return false;
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80)
      return false;
  }
  return true;
}

// Takes over from next() when this byte or the following one is not ASCII. The cursor gets an
// absolute offset because next() steps over ASCII without telling it. "e" followed by U+0301 comes
// back as one view of three bytes.
std::string_view CharacterWalk::nextFromCursor() {
  const std::size_t start = offset_;
  offset_ = cursor_.characterEnd(start);
  return text_.substr(start, offset_ - start);
}

std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view ch : CharacterWalk(text))
    out.push_back(ch);
  return out;
}

std::string join(const std::vector<std::string_view>& chars, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end && i < chars.size(); ++i)
    out.append(chars[i]);
  return out;
}

bool isWhiteSpaceScalar(char32_t scalar) {
  return text::hasWhiteSpaceProperty(scalar);
}

bool isWhiteSpaceCharacter(std::string_view character) {
  if (character.empty())
    return false;
  const auto first = static_cast<unsigned char>(character[0]);
  // Only the first byte counts, so CR LF qualifies through its CR.
  if (first < 0x80)
    return first == ' ' || (first >= 0x09 && first <= 0x0D);
  return text::hasWhiteSpaceProperty(text::decodeScalar(character, 0).scalar);
}

bool isNumericCharacter(std::string_view character) {
  if (character.empty())
    return false;
  const auto first = static_cast<unsigned char>(character[0]);
  if (first < 0x80)
    return first >= '0' && first <= '9';
  const char32_t scalar = text::decodeScalar(character, 0).scalar;
  return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string_view trimWhiteSpace(std::string_view text) {
  return textTrim(text, text::isWhiteSpace, textIsBlank);
}

std::string_view trimWhiteSpaceAndLineBreaks(std::string_view text) {
  return textTrim(text, text::isWhiteSpaceOrLineBreak, textIsBlankOrBreak);
}

std::optional<int64_t> toInt64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A lone sign ends here. "+-5" fails in the loop, since only one sign is removed.
  if (text.empty())
    return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const int digit = c - '0';
    if (__builtin_mul_overflow(value, 10, &value))
      return std::nullopt;
    // Digits of a negative number are subtracted as they arrive ("-12" goes 0, -1, -12), so the
    // smallest int64_t, whose magnitude has no positive counterpart, still parses.
    if (__builtin_add_overflow(value, negative ? -digit : digit, &value))
      return std::nullopt;
  }
  return value;
}

} // namespace zarodido::mimetext
