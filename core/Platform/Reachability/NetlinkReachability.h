#pragma once

// Reachability on Linux: the network counts as usable while the main routing table holds a
// default route (IPv4 or IPv6). A thread of its own listens to the kernel's route and link
// notifications over rtnetlink and, after each burst of them, reads the routing table again.

#include "Contracts/ReachabilityProviding.h"
#include "Platform/Reachability/ReachabilityState.h"

#include <cstdint>
#include <span>
#include <thread>

namespace zarodido {

class NetlinkReachability final : public ReachabilityProviding {
public:
  /// Starts the watcher thread; the first reading of the routing table follows on that thread.
  /// When no netlink socket can be opened the provider stays online and watches nothing. Throws
  /// std::system_error only when the thread cannot be started.
  NetlinkReachability();
  /// Stops the watcher and waits for its thread (which never blocks longer than one poll).
  ~NetlinkReachability() override;
  NetlinkReachability(const NetlinkReachability&) = delete;
  NetlinkReachability& operator=(const NetlinkReachability&) = delete;

  /// True before the first reading, then whether a default route exists.
  bool isOnline() override { return state_.current(); }
  std::shared_ptr<Channel<bool>> updates() override { return state_.stream(); }

  /// Whether one RTM_GETROUTE dump reply (a run of netlink messages) holds a default unicast
  /// route of the main table. Messages are bounds-checked: a truncated or malformed one ends the
  /// reading. Sets `done` when the dump's final NLMSG_DONE (or an NLMSG_ERROR) was seen.
  static bool holdsDefaultRoute(std::span<const uint8_t> messages, bool& done);

private:
  void run();
  /// The current reading of the routing table, or none when it cannot be read.
  static std::optional<bool> readDefaultRoute();

  ReachabilityState state_;
  int monitor_ = -1;
  int wake_ = -1;
  std::thread thread_;
};

} // namespace zarodido
