#pragma once

// Hexadecimal digits, one at a time, for every text form that spells bytes out in hex, so that no
// file keeps a digit table of its own.

namespace zarodido::text {

/// The value 0...15 of one hexadecimal digit in either letter case; -1 for any other byte.
constexpr int hexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

enum class HexCase { lower, upper };

/// The digit for the low four bits of value ("0"..."9" then "a"..."f" or "A"..."F"); higher bits
/// are ignored.
constexpr char hexDigit(unsigned value, HexCase letterCase = HexCase::lower) noexcept {
  constexpr char lower[] = "0123456789abcdef";
  constexpr char upper[] = "0123456789ABCDEF";
  return (letterCase == HexCase::upper ? upper : lower)[value & 0x0F];
}

}  // namespace zarodido::text
