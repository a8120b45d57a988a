/*
 * Converts between bytes and five-bit symbols through a small bit accumulator, moving a symbol or
 * byte out as soon as enough bits are held.
 */
#include "Sync/CrockfordBase32.h"

#include <cstdint>

namespace zarodido::CrockfordBase32 {

std::string encode(crypto::ByteView bytes) {
  std::string out;
  // Rounds up: 16 bytes are 128 bits, and (128 + 4) / 5 gives 26 symbols.
  out.reserve((bytes.size() * 8 + 4) / 5);
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      out.push_back(alphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
    // Drops the bits already written; at most four stay, so the buffer never overflows.
    buffer &= (1u << bits) - 1;
  }
  // The byte 0xFF gives 31, then its last three bits become 11100, which is 28: "ZW".
  if (bits > 0)
    out.push_back(alphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

std::optional<crypto::Bytes> decode(std::string_view text, std::size_t byteCount) {
  crypto::Bytes out;
  uint32_t accumulator = 0;
  int pending = 0;
  for (char raw : text) {
    char c = (raw >= 'a' && raw <= 'z') ? static_cast<char>(raw - 'a' + 'A') : raw;
    if (c == '-' || c == ' ')
      continue;
    // Runs after the case folding, so "o", "i" and "l" are mapped too.
    if (c == 'O')
      c = '0';
    else if (c == 'I' || c == 'L')
      c = '1';
    const std::size_t value = alphabet.find(c);
    if (value == std::string_view::npos)
      return std::nullopt;
    accumulator = (accumulator << 5) | static_cast<uint32_t>(value);
    pending += 5;
    if (pending >= 8) {
      out.push_back(static_cast<uint8_t>(accumulator >> (pending - 8)));
      pending -= 8;
      accumulator &= (1u << pending) - 1;
      // Longer input can never give exactly byteCount bytes.
      if (out.size() > byteCount)
        return std::nullopt;
    }
  }
  if (out.size() != byteCount || accumulator != 0)
    return std::nullopt;
  return out;
}

} // namespace zarodido::CrockfordBase32
