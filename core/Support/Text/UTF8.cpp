/*
 * Converts between UTF-8 bytes, scalars and UTF-16. Multi-byte sequences are judged only in
 * decodeScalar; the functions that walk UTF-8 text advance by the length it returns, so they agree
 * on where an ill-formed subpart ends. A failed decode and a genuine U+FFFD give the same scalar,
 * so validation and repair look at the bytes again to tell them apart. In the other direction,
 * appendScalar does the encoding for repair, encodeScalars and fromUTF16.
 */
#include "Support/Text/UTF8.h"

#include <cstring>

namespace zarodido::text {

namespace {

// The allowed range of the second byte after a lead byte (Unicode Table 3-7); later continuation
// bytes are always 0x80..0xBF.
struct UTF8LeadInfo {
  std::size_t length;  // 0: not a lead byte
  unsigned char secondLow;
  unsigned char secondHigh;
};

constexpr UTF8LeadInfo utf8LeadInfo(unsigned char b) {
  if (b < 0x80)
    return {1, 0, 0};
  // 0x80..0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms of ASCII.
  if (b < 0xC2)
    return {0, 0, 0};
  if (b < 0xE0)
    return {2, 0x80, 0xBF};
  // A second byte below 0xA0 would encode a value under 0x800, which is overlong at three bytes.
  if (b == 0xE0)
    return {3, 0xA0, 0xBF};
  // ED A0 would begin U+D800, so the upper limit shuts out the surrogates.
  if (b == 0xED)
    return {3, 0x80, 0x9F};
  if (b < 0xF0)
    return {3, 0x80, 0xBF};
  // A second byte below 0x90 would give a value under 0x10000, overlong at four bytes.
  if (b == 0xF0)
    return {4, 0x90, 0xBF};
  if (b < 0xF4)
    return {4, 0x80, 0xBF};
  // F4 90 would begin U+110000, just past the last scalar.
  if (b == 0xF4)
    return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

DecodedScalar decodeScalar(std::string_view text, std::size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + offset;
  const std::size_t available = text.size() - offset;
  const unsigned char lead = p[0];
  if (lead < 0x80)
    return {lead, 1};
  const UTF8LeadInfo info = utf8LeadInfo(lead);
  if (info.length == 0)
    return {replacementCharacter, 1};
  // Keeps the payload bits of the lead byte. For E2 82 AC the mask is 0x0F, leaving 2; the loop
  // then makes 0x82 and finally 0x20AC.
  char32_t value = lead & (0xFF >> (info.length + 1));
  for (std::size_t i = 1; i < info.length; ++i) {
    // The text ends inside the sequence: the i bytes accepted so far form one subpart, so E2 82 at
    // the end gives length 2.
    if (i >= available)
      return {replacementCharacter, i};
    const unsigned char b = p[i];
    const unsigned char low = i == 1 ? info.secondLow : 0x80;
    const unsigned char high = i == 1 ? info.secondHigh : 0xBF;
    // The offending byte is not consumed, because it may start a scalar itself: E2 41 gives U+FFFD
    // with length 1, and the next call reads "A".
    if (b < low || b > high)
      return {replacementCharacter, i};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, info.length};
}

bool isValidUTF8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= text.size()) {
      uint64_t word = 0;
      // memcpy because text.data() + i need not be aligned for a uint64_t. The mask tests the top
      // bit of each byte, so byte order doesn't matter.
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ull) != 0)
        break;
      i += 8;
    }
    if (i >= text.size())
      break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedScalar d = decodeScalar(text, i);
    if (d.scalar == replacementCharacter) {
      // A literal U+FFFD in the input is well-formed (three bytes EF BF BD).
      if (text.substr(i, 3) != "\xEF\xBF\xBD")
        return false;
    }
    i += d.length;
  }
  return true;
}

std::string repairedUTF8(std::string_view text) {
  if (isValidUTF8(text))
    return std::string(text);
  std::string out;
  // Only a first guess: a one-byte subpart grows to three bytes, so many of them make the string
  // reallocate.
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const DecodedScalar d = decodeScalar(text, i);
    if (d.scalar == replacementCharacter && text.substr(i, 3) != "\xEF\xBF\xBD") {
      appendScalar(out, replacementCharacter);
    } else {
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

std::u32string decodeScalars(std::string_view text) {
  std::u32string out;
  // An upper bound, since each decoded scalar takes at least one byte.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const DecodedScalar d = decodeScalar(text, i);
    out.push_back(d.scalar);
    i += d.length;
  }
  return out;
}

void appendScalar(std::string& out, char32_t c) {
  // Must come before the branches, which would otherwise encode a surrogate as three bytes.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    c = replacementCharacter;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encodeScalars(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars)
    appendScalar(out, c);
  return out;
}

std::size_t scalarCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : decodeScalar(text, i).length;
  }
  return count;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++units;
      ++i;
      continue;
    }
    const DecodedScalar d = decodeScalar(text, i);
    // Has to match the split in toUTF16, where scalars from 0x10000 up take a surrogate pair.
    units += d.scalar >= 0x10000 ? 2 : 1;
    i += d.length;
  }
  return units;
}

std::u16string toUTF16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const DecodedScalar d = decodeScalar(text, i);
    if (d.scalar >= 0x10000) {
      // The 20 bits left are split into two halves of ten: U+1F600 gives 0xF600, hence D83D and
      // DE00.
      const char32_t v = d.scalar - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(d.scalar));
    }
    i += d.length;
  }
  return out;
}

std::string fromUTF16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      appendScalar(out,
                   0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      // Skips the low surrogate, already used in the pair; the loop's own increment passes the
      // high one.
      ++i;
    } else {
      appendScalar(out, u);  // a lone surrogate becomes U+FFFD here
    }
  }
  return out;
}

std::string_view prefixWithinBytes(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes)
    return text;
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t length = decodeScalar(text, end).length;
    // Stops before the first scalar that would cross the cap: for "a" followed by a three-byte
    // scalar and maxBytes 3, 1 + 3 exceeds 3 and only "a" is kept.
    if (end + length > maxBytes)
      break;
    end += length;
  }
  return text.substr(0, end);
}

}  // namespace zarodido::text
