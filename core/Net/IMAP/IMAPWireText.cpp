/*
 * Maps case and parses decimal numbers for the IMAP code, with a cheap path for ASCII text and an
 * absent result for digits that do not fit.
 */
#include "Net/IMAP/IMAPWireText.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <limits>

namespace zarodido::imapwire {

namespace {

bool wireTextIsASCII(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80)
      return false;
  }
  return true;
}

} // namespace

std::string utf8Replacing(std::span<const uint8_t> bytes) {
  return text::repairedUTF8(asText(bytes));
}

std::string upperCased(std::string_view value) {
  // A single byte of 0x80 or above sends the whole text through the Unicode mapping.
  return wireTextIsASCII(value) ? text::asciiUppercased(value) : text::uppercased(value);
}

std::string lowerCased(std::string_view value) {
  return wireTextIsASCII(value) ? text::asciiLowercased(value) : text::lowercased(value);
}

std::optional<uint64_t> parseUnsignedDecimal(std::string_view value) {
  if (!value.empty() && value.front() == '+')
    value.remove_prefix(1);
  if (value.empty())
    return std::nullopt;
  uint64_t result = 0;
  constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
  for (char c : value) {
    if (c < '0' || c > '9')
      return std::nullopt;
    auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently. At 1844674407370955161 a
    // next digit 5 gives exactly the maximum and passes, while 6 is refused.
    if (result > (max - digit) / 10)
      return std::nullopt;
    result = result * 10 + digit;
  }
  return result;
}

std::optional<int64_t> parseSignedDecimal(std::string_view value) {
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  // parseUnsignedDecimal accepts a "+" of its own, so without this check "-+5" would be read as
  // -5.
  if (value.empty() || value.front() == '+')
    return std::nullopt;
  auto magnitude = parseUnsignedDecimal(value);
  if (!magnitude)
    return std::nullopt;
  constexpr auto maxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (*magnitude > maxPositive + 1)
      return std::nullopt;
    // The magnitude 9223372036854775808 has no positive int64_t, so it cannot be cast and negated
    // like the others.
    if (*magnitude == maxPositive + 1)
      return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(*magnitude);
  }
  if (*magnitude > maxPositive)
    return std::nullopt;
  return static_cast<int64_t>(*magnitude);
}

} // namespace zarodido::imapwire
