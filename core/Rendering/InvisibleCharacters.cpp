/*
 * Tests single scalars against a fixed set of invisible characters and copies UTF-8 text without
 * them. The copy walks the text once, sending ASCII bytes straight to the test and decoding the
 * rest first.
 */
#include "Rendering/InvisibleCharacters.h"

#include "Support/Text/UTF8.h"

namespace zarodido::InvisibleCharacters {

bool contains(char32_t c) {
  if (c < 0x20) {
    return c != U'\t' && c != U'\n' && c != U'\r';
  }
  // Answers printable ASCII before the switch; 0x7F (DEL) is not below this limit and is caught
  // there.
  if (c < 0x7F) {
    return false;
  }
  switch (c) {
  case 0x7F:
  case 0xAD:
  case 0x34F:
  case 0x61C:
  case 0x115F:
  case 0x1160:
  case 0x180E:
  case 0x200B:
  case 0x200E:
  case 0x200F:
  case 0x3164:
  case 0xFEFF:
  case 0xFFA0:
    return true;
  default:
    break;
  }
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x2069) || (c >= 0xE0000 && c <= 0xE007F) ||
         (c >= 0xE0100 && c <= 0xE01EF);
}

std::string stripped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // A byte below 0x80 is a whole scalar in UTF-8, so it needs no decoding.
    if (byte < 0x80) {
      if (!contains(byte)) {
        out.push_back(static_cast<char>(byte));
      }
      ++pos;
      continue;
    }
    const auto decoded = text::decodeScalar(text, pos);
    if (!contains(decoded.scalar)) {
      text::appendScalar(out, decoded.scalar);
    }
    pos += decoded.length;
  }
  return out;
}

} // namespace zarodido::InvisibleCharacters
