#include "Providers/APIBase64.h"

#include "Support/Text/Base64.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

namespace zarodido::APIBase64 {

std::optional<std::vector<uint8_t>> decodeURLSafe(std::string_view text) {
  std::string standard;
  standard.reserve(text.size() + 3);
  for (std::size_t offset = 0; offset < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) {
      ++offset;
      if (byte == '-')
        standard += '+';
      else if (byte == '_')
        standard += '/';
      else if (!text::isWhiteSpaceOrLineBreak(byte))
        standard += static_cast<char>(byte);
      continue;
    }
    const auto scalar = text::decodeScalar(text, offset);
    if (!text::isWhiteSpaceOrLineBreak(scalar.scalar))
      return std::nullopt;
    offset += scalar.length;
  }
  while (standard.size() % 4 != 0)
    standard += '=';
  return base64::decode(standard);
}

std::string encodeURLSafe(const std::vector<uint8_t>& bytes) {
  return base64::encodeURL(bytes);
}

} // namespace zarodido::APIBase64
