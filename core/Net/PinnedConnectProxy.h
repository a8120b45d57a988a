#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zarodido {

/// The time limits of a PinnedConnectProxy, in seconds. Only tests change them.
struct PinnedConnectProxyLimits {
  /// Life of one accepted connection, counted from its acceptance.
  double connectionSeconds = 60;
  /// One upstream connection attempt.
  double attemptSeconds = 15;
  /// Life of one tunnel, counted from the success reply.
  double tunnelSeconds = 60;
  /// After a failed start, start() answers nothing for this long.
  double startBackoffSeconds = 30;
  /// Connections served at once, each on a thread of its own; more wait in the listen queue
  /// until one ends.
  int maxConnections = 64;
  /// Name lookups running at once (a lookup cannot be interrupted and may outlive its
  /// connection); a request that finds them all busy is answered "502 Bad Gateway".
  int maxLookups = 64;
};

/// A small HTTP CONNECT proxy on 127.0.0.1 through which remote-content fetches reach only
/// allowed ports on approved addresses. For each "CONNECT host:port HTTP/1.x" request it checks
/// the port, resolves the host itself, refuses the request unless every resolved address passes
/// `allow`, and then connects to one of exactly those addresses by number (never looking the name
/// up again), so a name cannot be re-pointed at a private or local address between the check and
/// the connection. The TLS of the fetch runs end to end through the tunnel.
///
/// Replies: "400 Bad Request" for a malformed, over-long (more than 8,192 bytes without the blank
/// line) or unfinished request head and a malformed target, port or host; "403 Forbidden" for a
/// port that is not allowed, a name without addresses, or any address refused by `allow`;
/// "502 Bad Gateway" when none of the first four addresses can be connected to (each attempt
/// limited to 15 s, one after the other). Bytes the client sends behind the request head are
/// dropped. A tunnel lives at most 60 s; every accepted connection is closed 60 s after it was
/// accepted, whatever it is doing. When the upstream ends its stream the client gets the end and
/// both close; when the client ends its stream the upstream gets the end and data keeps flowing
/// back.
///
/// Every connection runs on a thread of its own (at most maxConnections at once); name resolution
/// runs on another (at most maxLookups at once), so a slow lookup never holds up other
/// connections and never holds a connection past its time limit. The two directions of a tunnel
/// are relayed independently: one side that does not read never stops the other from flowing.
class PinnedConnectProxy {
public:
  /// An IPv4 (4 bytes) or IPv6 (16 bytes) address in network byte order.
  using Address = std::vector<uint8_t>;
  /// Host name to addresses, in the order to try; may block; called from any thread.
  using Resolver = std::function<std::vector<Address>(const std::string& host)>;
  /// Whether the proxy may connect to an address; called from any thread.
  using AddressCheck = std::function<bool(const Address& address)>;

  using Limits = PinnedConnectProxyLimits;

  /// Starts nothing. An absent `allowedPorts` allows every port from 1 to 65535.
  PinnedConnectProxy(Resolver resolver, AddressCheck allow,
                     std::optional<std::set<uint16_t>> allowedPorts, Limits limits = {});
  /// Stops the listener and closes every connection the proxy accepted.
  ~PinnedConnectProxy();
  PinnedConnectProxy(const PinnedConnectProxy&) = delete;
  PinnedConnectProxy& operator=(const PinnedConnectProxy&) = delete;

  /// The process-wide proxy: system resolver, isPublicAddress, port 443 only. Created on first
  /// use, safely from any thread; never destroyed.
  static PinnedConnectProxy& shared();

  /// Makes sure the listener runs and returns its port, the same one on every call while it runs.
  /// Returns nothing when the listener cannot be opened, and then at once, without trying, for
  /// the back-off time after that failure. Concurrent calls wait for each other.
  std::optional<uint16_t> start();

  /// Closes the listener (the next start() opens a new one). Connections already accepted go on.
  void stop();

  /// getaddrinfo for stream sockets, any family: IPv6 entries as 16 bytes, IPv4 entries as 4, in
  /// the order returned. Any failure gives an empty list. No time limit of its own.
  static std::vector<Address> systemResolve(const std::string& host);

  /// Whether an address is publicly routable. IPv4: false for 0/8, 10/8, 127/8, 100.64/10,
  /// 169.254/16, 172.16/12, 192.0.0/24, 192.0.2/24, 192.168/16, 198.18/15, 198.51.100/24,
  /// 203.0.113/24 and everything from 224.0.0.0 up. IPv6: true only inside 2000::/3 without
  /// 2001::/32, 2001:db8::/32 and 2002::/16, and for 64:ff9b::/96 when its IPv4 part is public.
  /// Any other length: false.
  static bool isPublicAddress(const Address& address);

  struct Core;
  struct Listener;

private:
  std::shared_ptr<Core> core_;
  std::mutex lock_;
  std::shared_ptr<Listener> listener_;
  uint16_t boundPort_ = 0;
  std::optional<double> startFailedAt_; // steady-clock seconds
};

} // namespace zarodido
