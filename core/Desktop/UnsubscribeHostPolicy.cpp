/*
 * Sorts a host's text into one of three readings and refuses it when the reading chosen fails.
 * isBlocked first normalises the text, then takes a colon as the mark of an IPv6 literal, a last
 * label starting with a digit as the mark of an IPv4 literal, and treats the rest as a name. The
 * readers turn literals into numbers, and the range checks work on those numbers, so different
 * spellings of one address get the same answer. IPv6 forms that carry an IPv4 address are passed
 * on to the IPv4 check.
 */
#include "Desktop/UnsubscribeHostPolicy.h"

#include "Support/Text/Unicode.h"

#include <arpa/inet.h>

#include <vector>

namespace zarodido {

namespace host_policy_detail {

// 99 lies above each radix used here (8, 10, 16), so the caller's single "digit >= radix" test
// refuses both foreign characters and digits too large for the radix, such as '8' in octal.
int digitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z')
    return c - 'A' + 10;
  return 99;
}

/// An unsigned integer in radix as a plain integer reader takes it: one leading "+", or "-" only
/// before a zero value; at least one digit; nothing beyond 64 bits.
std::optional<uint64_t> unsignedValue(std::string_view text, int radix) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty())
    return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    const int digit = digitValue(c);
    if (digit >= radix)
      return std::nullopt;
    // Tested before the multiplication, because unsigned arithmetic would wrap silently and a huge
    // number could come out as a small, acceptable one.
    if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(radix))
      return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
  }
  if (negative && value != 0)
    return std::nullopt;
  return value;
}

// The prefix picks the radix: "0x7f" and "0177" both give 127. An empty part counts as 0, while
// "0x" without digits gives nothing. Only a lower-case "0x" is known here; isBlocked lowercases
// the host first.
std::optional<uint64_t> partValue(std::string_view part) {
  if (part.empty())
    return 0;
  if (part.starts_with("0x")) {
    if (part.size() == 2)
      return std::nullopt;
    return unsignedValue(part.substr(2), 16);
  }
  if (part.size() >= 2 && part.front() == '0')
    return unsignedValue(part.substr(1), 8);
  return unsignedValue(part, 10);
}

// Expects the first octet in the top eight bits, as ipv4Value and v4Of build it. The last test,
// 224 and up, also takes in 255.255.255.255.
bool isBlockedV4(uint32_t address, bool allowLoopback) {
  const uint32_t a = address >> 24;
  const uint32_t b = (address >> 16) & 0xFF;
  if (a == 127)
    return !allowLoopback;
  return a == 0 || a == 10 || (a == 100 && b >= 64 && b <= 127) || (a == 169 && b == 254) ||
         (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || a >= 224;
}

uint32_t v4Of(const std::array<uint8_t, 16>& bytes) {
  return (static_cast<uint32_t>(bytes[12]) << 24) | (static_cast<uint32_t>(bytes[13]) << 16) |
         (static_cast<uint32_t>(bytes[14]) << 8) | static_cast<uint32_t>(bytes[15]);
}

// The index `to` is included in the range.
bool allZero(const std::array<uint8_t, 16>& bytes, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i <= to; ++i)
    if (bytes[i] != 0)
      return false;
  return true;
}

bool isBlockedV6(const std::array<uint8_t, 16>& b, bool allowLoopback) {
  // The forms that embed an IPv4 address, and ::1, all start with a zero byte, so a nonzero first
  // byte needs only the prefix tests in this block.
  if (b[0] != 0) {
    if (b[0] == 0xFC || b[0] == 0xFD)
      return true;
    if (b[0] == 0xFE && b[1] >= 0x80 && b[1] <= 0xBF)
      return true;
    return b[0] == 0xFF;
  }
  if (allZero(b, 1, 9) && b[10] == 0xFF && b[11] == 0xFF)
    return isBlockedV4(v4Of(b), allowLoopback);
  if (allZero(b, 1, 11)) {
    if (b[12] != 0 || b[13] != 0 || b[14] != 0)
      return true; // the IPv4-compatible form
    // Bytes 0 to 14 are known to be zero here, so a last byte of 1 is ::1; the unspecified address
    // :: falls through to the refusal.
    if (b[15] == 1)
      return !allowLoopback;
    return true;
  }
  if (b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && allZero(b, 4, 11))
    return isBlockedV4(v4Of(b), allowLoopback);
  return false;
}

} // namespace host_policy_detail

std::optional<uint32_t> UnsubscribeHostPolicy::ipv4Value(std::string_view text) {
  using namespace host_policy_detail;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? text.npos : dot - start));
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  if (parts.empty() || parts.size() > 4)
    return std::nullopt;
  uint64_t address = 0;
  // Each part but the last fills one byte, and the last fills all that remain: "127.1" puts 127 in
  // the top byte and allows the last part up to 2^24 - 1, giving 127.0.0.1.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto value = partValue(parts[i]);
    if (!value || *value > 255)
      return std::nullopt;
    address |= *value << (24 - 8 * i);
  }
  const auto last = partValue(parts.back());
  // The limit is 64 bits wide because a single part shifts by 32, which a 32-bit value could not
  // hold.
  const uint64_t limit = uint64_t{1} << (32 - 8 * (parts.size() - 1));
  if (!last || *last >= limit)
    return std::nullopt;
  return static_cast<uint32_t>(address | *last);
}

std::optional<std::array<uint8_t, 16>> UnsubscribeHostPolicy::ipv6Bytes(const std::string& text) {
  std::array<uint8_t, 16> bytes{};
  // inet_pton stops at the first NUL, so text with one inside would be judged by its beginning
  // alone.
  if (text.find('\0') != std::string::npos || inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1)
    return std::nullopt;
  return bytes;
}

bool UnsubscribeHostPolicy::isBlocked(const std::optional<std::string>& host, bool allowLoopback) {
  using namespace host_policy_detail;
  if (!host)
    return true;
  std::string name = text::lowercased(*host);
  if (name.empty())
    return true;
  if (const std::size_t percent = name.find('%'); percent != std::string::npos)
    name.resize(percent);
  if (!name.empty() && name.back() == '.')
    name.pop_back();

  if (name.find(':') != std::string::npos) {
    const auto bytes = ipv6Bytes(name);
    return !bytes || isBlockedV6(*bytes, allowLoopback);
  }
  const std::size_t lastDot = name.rfind('.');
  const std::string_view lastLabel = lastDot == std::string::npos
                                         ? std::string_view(name)
                                         : std::string_view(name).substr(lastDot + 1);
  // The last label decides: "1.2.example" goes on as a name, while "example.1" must read as an
  // address and is refused because it does not.
  if (!lastLabel.empty() && lastLabel.front() >= '0' && lastLabel.front() <= '9') {
    const auto address = ipv4Value(name);
    return !address || isBlockedV4(*address, allowLoopback);
  }
  // Must come before the final dot test, which would refuse plain "localhost" even with
  // allowLoopback. A host left empty by the cuts above also ends at that final test and is
  // refused.
  if (name == "localhost" || name.ends_with(".localhost"))
    return !allowLoopback;
  if (name.ends_with(".local"))
    return true;
  return name.find('.') == std::string::npos;
}

} // namespace zarodido
