#include "Net/InternationalMail.h"

#include <algorithm>

namespace zarodido::internationalmail {

bool hasUTF8Header(std::span<const uint8_t> message) {
  // A line that is empty (CR LF or a bare LF right after the previous line's LF) ends the block.
  bool lineStart = true;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const uint8_t byte = message[i];
    if (byte >= 0x80)
      return true;
    if (lineStart && (byte == '\n' || (byte == '\r' && i + 1 < message.size() &&
                                       message[i + 1] == '\n')))
      return false;
    lineStart = byte == '\n';
  }
  return false;
}

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

} // namespace zarodido::internationalmail
