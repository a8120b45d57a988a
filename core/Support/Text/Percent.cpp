/*
 * Converts text to and from percent-escapes byte by byte, checking for well-formed UTF-8 only when
 * decoding, once all the bytes are known.
 */
#include "Support/Text/Percent.h"

#include "Support/Text/Hex.h"
#include "Support/Text/UTF8.h"

namespace zarodido::text {

std::optional<std::string> percentDecodedUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // The escape needs indexes i + 1 and i + 2 to exist: "%4" has size 2, so 2 >= 2 gives none,
    // while "%41" passes.
    if (i + 2 >= text.size())
      return std::nullopt;
    const int high = hexDigitValue(text[i + 1]);
    const int low = hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0)
      return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // One character may span several escapes ("%C3%A9"), so only the whole output can be judged.
  if (!isValidUTF8(out))
    return std::nullopt;
  return out;
}

std::string percentEncodedUnreserved(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hexDigit(byte >> 4, HexCase::upper));
      out.push_back(hexDigit(byte, HexCase::upper));
    }
  }
  return out;
}

} // namespace zarodido::text
