#pragma once

// Which hosts a one-click unsubscribe request, whose URL comes from a message, may name at all.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarodido {

/// A check of the host text only: names are resolved later by the CONNECT proxy the request goes
/// through, which checks every resolved address again. Static, pure, never throws, any thread.
struct UnsubscribeHostPolicy {
  UnsubscribeHostPolicy() = delete;

  /// True when the host is refused: absent or empty; an IPv6 literal (after a zone index is cut)
  /// that does not parse or lies in ::/96 forms, fc00::/7, fe80::/10, ff00::/8, or maps a refused
  /// IPv4 address (::ffff:0:0/96, 64:ff9b::/96); an IPv4 literal in any classic form (decimal,
  /// octal, hexadecimal, 1 to 4 parts) that does not read or lies in 0/8, 10/8, 100.64/10,
  /// 127/8, 169.254/16, 172.16/12, 192.168/16 or 224/3; a name ending in ".local", a name without
  /// a dot, and "localhost" names. Loopback (127/8, ::1, localhost) is allowed only with
  /// allowLoopback. Case and one final dot are ignored; brackets are not removed.
  static bool isBlocked(const std::optional<std::string>& host, bool allowLoopback);

  /// The address of an IPv4 literal in the lenient classic forms ("127.1", "0x7f.0.0.1",
  /// "0177.0.0.1", "2130706433"); nothing when it does not read.
  static std::optional<uint32_t> ipv4Value(std::string_view text);

  /// The 16 bytes of an IPv6 literal as inet_pton reads it; nothing when it does not parse.
  static std::optional<std::array<uint8_t, 16>> ipv6Bytes(const std::string& text);
};

} // namespace zarodido
