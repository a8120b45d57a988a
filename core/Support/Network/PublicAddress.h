#pragma once

#include <cstdint>
#include <span>

namespace zarodido::network {

/// Whether the IPv4 address that starts with these three octets lies in a range that must never
/// be reached from mail content: this network, private, shared (CGNAT), loopback, link-local,
/// IETF protocol assignments, documentation, benchmarking, multicast and everything above.
bool isReservedIPv4(int a, int b, int c);

/// Whether a resolved raw address is public: 4 bytes IPv4 or 16 bytes IPv6 in network order. Only
/// 2000::/3 (minus 6to4, documentation and Teredo) and NAT64 of a public IPv4 address are public
/// for IPv6. Any other length is not public.
bool isPublicAddress(std::span<const std::uint8_t> address);

} // namespace zarodido::network
