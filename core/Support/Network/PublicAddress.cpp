/*
 * Classifies an address from its bytes alone: the length selects the IPv4 or IPv6 rules, and an
 * IPv4 address embedded in IPv6 is judged by the same table as a plain one.
 */
#include "Support/Network/PublicAddress.h"

#include <algorithm>
#include <array>

namespace zarodido::network {

// Three octets suffice because no range listed here is narrower than a /24.
bool isReservedIPv4(int a, int b, int c) {
  return a == 0 || a == 10 || (a == 100 && b >= 64 && b <= 127) || a == 127 ||
         (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
         (a == 192 && b == 0 && c == 0) || (a == 192 && b == 0 && c == 2) ||
         (a == 192 && b == 168) || (a == 198 && (b == 18 || b == 19)) ||
         (a == 198 && b == 51 && c == 100) || (a == 203 && b == 0 && c == 113) || a >= 224;
}

bool isPublicAddress(std::span<const std::uint8_t> address) {
  if (address.size() == 4)
    return !isReservedIPv4(address[0], address[1], address[2]);
  if (address.size() != 16)
    return false;
  constexpr std::array<std::uint8_t, 12> nat64 = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::equal(nat64.begin(), nat64.end(), address.begin()))
    return !isReservedIPv4(address[12], address[13], address[14]);
  if ((address[0] & 0xE0) != 0x20)
    return false;
  if (address[0] == 0x20 && address[1] == 0x02)
    return false;
  if (address[0] == 0x20 && address[1] == 0x01 && address[2] == 0x0D && address[3] == 0xB8)
    return false;
  if (address[0] == 0x20 && address[1] == 0x01 && address[2] == 0x00 && address[3] == 0x00)
    return false;
  return true;
}

} // namespace zarodido::network
