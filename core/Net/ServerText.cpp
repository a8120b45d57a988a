/*
 * Turns raw server bytes into valid text and then into a short display string. Decoding tries
 * UTF-8, then Windows-1252, then repair; sanitizing walks the result scalar by scalar.
 */
#include "Net/ServerText.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <array>

namespace zarodido {

namespace {

// Invisible or controlling scalars that a server's text could use to disguise what it shows.
bool serverTextDropsScalar(char32_t c) {
  // Covers the C0 controls and DEL, zero-width characters and direction marks, bidirectional
  // embeddings, overrides and isolates, and the byte order mark.
  return c < 0x20 || c == 0x7F || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Windows-1252 characters of the bytes 0x80...0x9F; 0 where the code page assigns none.
constexpr std::array<char32_t, 32> serverTextWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,      // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178, // 98-9F
};

bool serverTextDecodeWindows1252(std::string_view bytes, std::string& out) {
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto byte = static_cast<uint8_t>(c);
    char32_t scalar = byte;
    // Outside this range a byte equals its scalar: 0xE9 is U+00E9, while 0x80 is looked up as
    // U+20AC.
    if (byte >= 0x80 && byte <= 0x9F) {
      scalar = serverTextWindows1252High[byte - 0x80];
      if (scalar == 0)
        return false;
    }
    text::appendScalar(out, scalar);
  }
  return true;
}

} // namespace

std::string decodeServerBytes(std::string_view bytes) {
  // UTF-8 must be tried first, as its bytes often pass as Windows-1252 too: C3 A9 would become two
  // characters instead of one.
  if (text::isValidUTF8(bytes))
    return std::string(bytes);
  std::string decoded;
  if (serverTextDecodeWindows1252(bytes, decoded))
    return decoded;
  // Reached only for invalid UTF-8 that holds an unassigned byte such as 0x81.
  return text::repairedUTF8(bytes);
}

std::string decodeServerBytes(std::span<const uint8_t> bytes) {
  return decodeServerBytes(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string sanitizeServerText(std::string_view text, int64_t limit) {
  std::string out;
  if (limit <= 0)
    return out;
  int64_t written = 0;
  std::size_t offset = 0;
  while (offset < text.size() && written < limit) {
    text::DecodedScalar decoded = text::decodeScalar(text, offset);
    offset += decoded.length;
    char32_t c = decoded.scalar;
    // Tested before the drop check, which would remove these as controls and run words together;
    // CR LF gives two spaces.
    if (c == U'\t' || c == U'\n' || c == U'\r') {
      out.push_back(' ');
      ++written;
    } else if (!serverTextDropsScalar(c)) {
      text::appendScalar(out, c);
      ++written;
    }
  }
  // Trimming comes after the cut, so the result can be shorter than limit.
  return std::string(text::trimmedView(out, [](char32_t c) { return text::isWhiteSpace(c); }));
}

} // namespace zarodido
