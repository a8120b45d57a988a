/*
 * Converts between bytes and hexadecimal text, so that expected values can be written and compared
 * as strings.
 */
#pragma once

// Hex helpers for the crypto tests: known-answer vectors are written in hexadecimal as the RFCs
// print them.

#include "Platform/Crypto/CryptoBytes.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::crypto::cryptotest {

// Throws on an odd length or a foreign character, so a mistyped vector stops the test instead of
// yielding wrong bytes. "4f" gives 4 * 16 + 15 = 79.
inline Bytes fromHex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit");
  };
  if (hex.size() % 2 != 0)
    throw std::invalid_argument("odd hex length");
  Bytes bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  return bytes;
}

// Writes lowercase only, so expected strings compared with it must be lowercase as well.
inline std::string toHex(ByteView bytes) {
  static const char* const digits = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 0x0F];
  }
  return hex;
}

} // namespace zarodido::crypto::cryptotest
