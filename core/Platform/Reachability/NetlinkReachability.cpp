/*
 * Decides whether the network is usable by asking the kernel for its routes and publishing the
 * answer through state_. The constructor opens a notification socket and a wake descriptor, then
 * starts run() on its own thread. That thread takes a first reading, sleeps in poll, and after
 * each notification dumps the routing table again through a separate short-lived socket. The
 * notifications' content is ignored; they only say that a new reading is due. The destructor
 * signals the wake descriptor and joins the thread before it closes anything.
 */
#include "Platform/Reachability/NetlinkReachability.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace zarodido {

namespace {

constexpr std::size_t receiveBufferBytes = 32 * 1024;
// One dump of a very large routing table is still read in full, but a kernel that never ends the
// dump cannot keep the watcher reading forever.
constexpr int longestDumpReads = 4096;

// With groups 0 the socket gets only replies to its own requests; with a group mask it also gets
// the kernel's multicast notifications. The caller owns the descriptor.
int openRouteSocket(uint32_t groups) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = groups;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether one RTM_NEWROUTE message is a default unicast route of the main table.
bool isDefaultRoute(const nlmsghdr& header) {
  if (header.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return false;
  const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&header));
  if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return false;
  // rtm_table has only 8 bits, so a larger table id arrives in the RTA_TABLE attribute, which wins
  // when present. A route in table 1000 is recognised as foreign by that attribute.
  uint32_t table = route->rtm_table;
  int remaining = static_cast<int>(header.nlmsg_len - NLMSG_LENGTH(sizeof(rtmsg)));
  for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, remaining);
       attribute = RTA_NEXT(attribute, remaining)) {
    if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(uint32_t))
      std::memcpy(&table, RTA_DATA(attribute), sizeof table);
  }
  return table == RT_TABLE_MAIN;
}

} // namespace

bool NetlinkReachability::holdsDefaultRoute(std::span<const uint8_t> messages, bool& done) {
  bool found = false;
  std::size_t offset = 0;
  while (offset + sizeof(nlmsghdr) <= messages.size()) {
    nlmsghdr header;
    std::memcpy(&header, messages.data() + offset, sizeof header);
    // The loop condition keeps offset below the size, so the subtraction cannot wrap. Requiring at
    // least a full header also guarantees that each pass moves forward.
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > messages.size() - offset)
      break;
    if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) {
      done = true;
      break;
    }
    if (header.nlmsg_type == RTM_NEWROUTE) {
      // Copy into aligned storage before the netlink macros read it.
      std::vector<uint32_t> aligned((header.nlmsg_len + 3) / 4);
      // The word count is rounded up so that the copy fits: 30 bytes need (30 + 3) / 4 = 8 words,
      // which is 32 bytes.
      std::memcpy(aligned.data(), messages.data() + offset, header.nlmsg_len);
      found = found || isDefaultRoute(*reinterpret_cast<const nlmsghdr*>(aligned.data()));
    }
    // Messages start on 4-byte boundaries, so one of 30 bytes advances by 32. If the last one
    // lacks its padding, offset passes the end and the loop condition stops there.
    offset += NLMSG_ALIGN(header.nlmsg_len);
  }
  return found;
}

std::optional<bool> NetlinkReachability::readDefaultRoute() {
  const int fd = openRouteSocket(0);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    rtmsg route;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  // No particular family: one dump covers IPv4 and IPv6 routes.
  request.route.rtm_family = AF_UNSPEC;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<uint8_t> buffer(receiveBufferBytes);
  bool found = false;
  bool done = false;
  for (int reads = 0; !done && reads < longestDumpReads; ++reads) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 2000) <= 0) break; // a kernel that stops answering: give up this read
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    // The call stands left of || so that it runs even after a route was found; otherwise done
    // would never be set by the later replies.
    found = holdsDefaultRoute(std::span(buffer.data(), static_cast<std::size_t>(got)), done) || found;
  }
  ::close(fd);
  // An incomplete dump proves nothing about a missing route, so it yields no reading and the
  // caller keeps the previous state.
  if (!done) return std::nullopt;
  return found;
}

NetlinkReachability::NetlinkReachability() {
  // Subscribed before the first reading, so a route change during that reading waits in the socket
  // and triggers another one.
  monitor_ = openRouteSocket(RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last, because run() uses both descriptors without a lock.
  thread_ = std::thread([this] { run(); });
}

NetlinkReachability::~NetlinkReachability() {
  if (wake_ >= 0) {
    const uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
  }
  // Joining comes before closing, since the thread may still be polling these descriptors. If
  // either failed to open, run() has already returned or will at once.
  if (thread_.joinable()) thread_.join();
  if (monitor_ >= 0) ::close(monitor_);
  if (wake_ >= 0) ::close(wake_);
}

void NetlinkReachability::run() {
  if (monitor_ < 0 || wake_ < 0) return;
  if (auto reading = readDefaultRoute()) state_.update(*reading);
  std::vector<uint8_t> buffer(receiveBufferBytes);
  for (;;) {
    std::array<pollfd, 2> ready{pollfd{monitor_, POLLIN, 0}, pollfd{wake_, POLLIN, 0}};
    const int count = ::poll(ready.data(), ready.size(), -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake descriptor is looked at first, so a steady flow of notifications cannot delay the
    // stop.
    if (ready[1].revents != 0) return;
    if (ready[0].revents == 0) continue;
    // Drain the burst of notifications (or an overrun: ENOBUFS), then read the table once.
    while (::recv(monitor_, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0 || errno == ENOBUFS) {
    }
    if (auto reading = readDefaultRoute()) state_.update(*reading);
  }
}

} // namespace zarodido
