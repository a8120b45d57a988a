#include "Net/PinnedConnectProxy.h"

#include "Support/Network/PublicAddress.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
#include <variant>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zarodido {

namespace proxydetail {

// A descriptor closed when the owner goes away.
class ProxyFD {
public:
  explicit ProxyFD(int fd = -1) : fd_(fd) {}
  ~ProxyFD() { reset(); }
  ProxyFD(ProxyFD&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ProxyFD& operator=(ProxyFD&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_;
};

} // namespace proxydetail

namespace {

using proxydetail::ProxyFD;
using ProxyClock = std::chrono::steady_clock;

constexpr std::size_t proxyHeadReadBytes = 4096;
constexpr std::size_t proxyMaxHeadBytes = 8192;
constexpr std::size_t proxyRelayBytes = 65536;
constexpr std::size_t proxyMaxAttempts = 4;
constexpr std::string_view proxyEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";

double proxyNowSeconds() {
  return std::chrono::duration<double>(ProxyClock::now().time_since_epoch()).count();
}

ProxyClock::time_point proxyAfter(double seconds) {
  return ProxyClock::now() +
         std::chrono::duration_cast<ProxyClock::duration>(std::chrono::duration<double>(seconds));
}

// An event descriptor that, once signalled, stays readable for every poller.
void proxySignal(int eventFD) {
  uint64_t one = 1;
  ssize_t ignored = ::write(eventFD, &one, sizeof one);
  (void)ignored;
}

enum class ProxyWait { ready, expired, stopped };

// Waits until fd reports `events`, the deadline passes, or stopFD is signalled.
ProxyWait proxyWaitFor(int fd, short events, ProxyClock::time_point deadline, int stopFD) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ProxyClock::now());
    if (left.count() <= 0)
      return ProxyWait::expired;
    std::array<pollfd, 2> entries{{{fd, events, 0}, {stopFD, POLLIN, 0}}};
    int count = ::poll(entries.data(), entries.size(),
                       static_cast<int>(std::min<int64_t>(left.count() + 1, 60'000)));
    if (count < 0 && errno == EINTR)
      continue;
    if (entries[1].revents != 0)
      return ProxyWait::stopped;
    if (count > 0 && entries[0].revents != 0)
      return ProxyWait::ready;
  }
}

// Writes all of bytes; false on any failure, time-out or stop.
bool proxySendAll(int fd, std::string_view bytes, ProxyClock::time_point deadline, int stopFD) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (proxyWaitFor(fd, POLLOUT, deadline, stopFD) != ProxyWait::ready)
        return false;
      continue;
    }
    return false;
  }
  return true;
}

void proxyFinish(int client, std::string_view status, ProxyClock::time_point deadline, int stopFD) {
  std::string reply =
      "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  proxySendAll(client, reply, deadline, stopFD);
}

std::vector<std::string_view> proxySplitSpaces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos)
      end = text.size();
    if (end > start)
      pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// A 16-bit unsigned decimal with an optional "+"; leading zeros allowed.
std::optional<uint16_t> proxyParsePort(std::string_view text) {
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535)
      return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

struct ProxyTarget {
  std::string host;
  uint16_t port = 0;
};

// Checks the request head; the target, or the status to refuse it with.
std::variant<ProxyTarget, std::string_view>
proxyParseHead(std::string_view head, const std::optional<std::set<uint16_t>>& allowedPorts) {
  constexpr std::string_view badRequest = "400 Bad Request";
  std::string_view line = head.substr(0, head.find("\r\n"));
  std::vector<std::string_view> pieces = proxySplitSpaces(line);
  if (pieces.size() != 3 || pieces[0] != "CONNECT" || !pieces[2].starts_with("HTTP/1.")) {
    return badRequest;
  }
  std::string_view target = pieces[1];
  std::size_t colon = target.rfind(':');
  if (colon == std::string_view::npos)
    return badRequest;
  std::optional<uint16_t> port = proxyParsePort(target.substr(colon + 1));
  if (!port || *port == 0)
    return badRequest;
  if (allowedPorts && !allowedPorts->contains(*port))
    return std::string_view("403 Forbidden");

  std::string host(target.substr(0, colon));
  // ASCII only: a non-ASCII letter that lower-cases into ASCII must not sneak a name through.
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  bool valid =
      !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
      });
  if (!valid)
    return badRequest;
  return ProxyTarget{std::move(host), *port};
}

// The outcome of a lookup that runs on a thread of its own; whoever comes last frees it.
struct ProxyLookup {
  ProxyLookup() : readyFD(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  std::mutex mutex;
  std::vector<PinnedConnectProxy::Address> addresses;
  ProxyFD readyFD;
};

} // namespace

struct PinnedConnectProxy::Core {
  Resolver resolver;
  AddressCheck allow;
  std::optional<std::set<uint16_t>> allowedPorts;
  Limits limits;
  // Signalled when the proxy goes away: every connection of it closes.
  ProxyFD stopFD{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  // Connections and lookups running now; slotFD is signalled whenever a connection ends.
  std::atomic<int> activeConnections{0};
  // Shared with the lookup threads, which may outlive the proxy.
  std::shared_ptr<std::atomic<int>> activeLookups = std::make_shared<std::atomic<int>>(0);
  ProxyFD slotFD{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  void serve(proxydetail::ProxyFD client) const;
  // Runs the lookup on a thread of its own, which takes over one count of activeLookups.
  std::optional<std::vector<Address>> resolve(const std::string& host,
                                              ProxyClock::time_point deadline) const;
  ProxyFD connectUpstream(const Address& address, uint16_t port,
                          ProxyClock::time_point connectionDeadline) const;
  void tunnel(int client, int upstream, ProxyClock::time_point connectionDeadline) const;
};

struct PinnedConnectProxy::Listener {
  ProxyFD socket;
  ProxyFD wakeFD{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

namespace {

void proxyAcceptLoop(std::shared_ptr<PinnedConnectProxy::Core> core,
                     std::shared_ptr<PinnedConnectProxy::Listener> listener) {
  while (true) {
    // At the cap nothing is accepted: new connections wait in the listen queue for a slot.
    bool full = core->activeConnections.load() >= std::max(core->limits.maxConnections, 1);
    std::array<pollfd, 4> entries{{{listener->wakeFD.get(), POLLIN, 0},
                                   {core->stopFD.get(), POLLIN, 0},
                                   {core->slotFD.get(), POLLIN, 0},
                                   {full ? -1 : listener->socket.get(), POLLIN, 0}}};
    int count = ::poll(entries.data(), entries.size(), -1);
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0 || entries[0].revents != 0 || entries[1].revents != 0)
      return;
    if (entries[2].revents != 0) {
      uint64_t drained = 0;
      ssize_t ignored = ::read(core->slotFD.get(), &drained, sizeof drained);
      (void)ignored;
    }
    if (full || entries[3].revents == 0)
      continue;
    int fd = ::accept4(listener->socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory: the pending connection stays queued, so pause before
        // trying again instead of spinning (still waking at once for stop).
        std::array<pollfd, 2> wake{
            {{listener->wakeFD.get(), POLLIN, 0}, {core->stopFD.get(), POLLIN, 0}}};
        ::poll(wake.data(), wake.size(), 100);
      }
      continue;
    }
    ProxyFD client(fd);
    ++core->activeConnections;
    try {
      std::thread([core, client = std::move(client)]() mutable {
        struct Slot {
          PinnedConnectProxy::Core& core;
          ~Slot() {
            --core.activeConnections;
            proxySignal(core.slotFD.get());
          }
        } slot{*core};
        core->serve(std::move(client));
      }).detach();
    } catch (const std::system_error&) {
      // No thread for it: the connection is refused by closing it.
      --core->activeConnections;
    }
  }
}

} // namespace

void PinnedConnectProxy::Core::serve(ProxyFD client) const {
  const auto deadline = proxyAfter(limits.connectionSeconds);
  const int stop = stopFD.get();

  std::string buffer;
  std::optional<std::string> head;
  while (!head) {
    if (proxyWaitFor(client.get(), POLLIN, deadline, stop) != ProxyWait::ready)
      return;
    char chunk[proxyHeadReadBytes];
    ssize_t count = ::recv(client.get(), chunk, sizeof chunk, 0);
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
      continue;
    if (count > 0)
      buffer.append(chunk, static_cast<std::size_t>(count));
    std::size_t end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = buffer.substr(0, end); // anything behind the blank line is never forwarded
    } else if (buffer.size() > proxyMaxHeadBytes || count <= 0) {
      proxyFinish(client.get(), "400 Bad Request", deadline, stop);
      return;
    }
  }

  auto parsed = proxyParseHead(*head, allowedPorts);
  if (auto* status = std::get_if<std::string_view>(&parsed)) {
    proxyFinish(client.get(), *status, deadline, stop);
    return;
  }
  const ProxyTarget& target = std::get<ProxyTarget>(parsed);

  // A lookup cannot be interrupted, so the number running is capped, not their length.
  if (++*activeLookups > std::max(limits.maxLookups, 1)) {
    --*activeLookups;
    proxyFinish(client.get(), "502 Bad Gateway", deadline, stop);
    return;
  }
  std::optional<std::vector<Address>> resolved = resolve(target.host, deadline);
  if (!resolved)
    return; // the connection's time ran out, or the proxy went away
  std::vector<Address> addresses;
  for (Address& address : *resolved) {
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      addresses.push_back(std::move(address));
    }
  }
  // One refused address refuses the name: its owner could steer us to either.
  if (addresses.empty() || !std::all_of(addresses.begin(), addresses.end(),
                                        [&](const Address& a) { return allow(a); })) {
    proxyFinish(client.get(), "403 Forbidden", deadline, stop);
    return;
  }
  if (addresses.size() > proxyMaxAttempts)
    addresses.resize(proxyMaxAttempts);

  for (const Address& address : addresses) {
    if (ProxyClock::now() >= deadline)
      return;
    ProxyFD upstream = connectUpstream(address, target.port, deadline);
    if (upstream.get() >= 0) {
      tunnel(client.get(), upstream.get(), deadline);
      return;
    }
  }
  proxyFinish(client.get(), "502 Bad Gateway", deadline, stop);
}

std::optional<std::vector<PinnedConnectProxy::Address>>
PinnedConnectProxy::Core::resolve(const std::string& host, ProxyClock::time_point deadline) const {
  auto lookup = std::make_shared<ProxyLookup>();
  std::shared_ptr<std::atomic<int>> lookups = activeLookups;
  try {
    std::thread([lookup, resolver = resolver, host, lookups] {
      struct Done {
        std::atomic<int>& lookups;
        ~Done() { --lookups; }
      } done{*lookups};
      std::vector<Address> found;
      try {
        found = resolver(host);
      } catch (...) {
        // A resolver that fails found nothing.
      }
      std::lock_guard guard(lookup->mutex);
      lookup->addresses = std::move(found);
      proxySignal(lookup->readyFD.get());
    }).detach();
  } catch (const std::system_error&) {
    --*lookups;
    return std::nullopt;
  }
  if (proxyWaitFor(lookup->readyFD.get(), POLLIN, deadline, stopFD.get()) != ProxyWait::ready) {
    return std::nullopt;
  }
  std::lock_guard guard(lookup->mutex);
  return lookup->addresses;
}

ProxyFD PinnedConnectProxy::Core::connectUpstream(const Address& address, uint16_t port,
                                                  ProxyClock::time_point connectionDeadline) const {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (address.size() == 4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    std::memcpy(&v4->sin_addr, address.data(), 4);
    length = sizeof(sockaddr_in);
  } else if (address.size() == 16) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    std::memcpy(&v6->sin6_addr, address.data(), 16);
    length = sizeof(sockaddr_in6);
  } else {
    return ProxyFD();
  }
  ProxyFD fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0)
    return ProxyFD();
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    if (errno != EINPROGRESS)
      return ProxyFD();
    auto attemptDeadline = std::min(proxyAfter(limits.attemptSeconds), connectionDeadline);
    if (proxyWaitFor(fd.get(), POLLOUT, attemptDeadline, stopFD.get()) != ProxyWait::ready) {
      return ProxyFD();
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      return ProxyFD();
    }
  }
  return fd;
}

namespace {

// One direction of a tunnel: bytes read from `from` wait in `buffer` until `to` takes them. The
// next read on a direction waits until its chunk was handed on (natural back-pressure), but the
// two directions never wait for each other.
struct ProxyRelay {
  int from = -1;
  int to = -1;
  std::vector<char> buffer = std::vector<char>(proxyRelayBytes);
  std::size_t start = 0;
  std::size_t end = 0;
  bool reading = true; // `from` has not ended its stream yet

  bool pending() const { return start < end; }
  // The poll entry this direction waits on: its source while it has nothing to hand on, its
  // destination while it has; none once the source has ended and everything went out.
  pollfd entry() const {
    if (pending())
      return {to, POLLOUT, 0};
    return {reading ? from : -1, POLLIN, 0};
  }
};

enum class ProxyStep { going, ended, failed };

// Moves one direction on after poll reported `revents` for its entry.
ProxyStep proxyAdvance(ProxyRelay& relay, short revents) {
  if (revents == 0)
    return ProxyStep::going;
  if (relay.pending()) {
    ssize_t sent = ::send(relay.to, relay.buffer.data() + relay.start, relay.end - relay.start,
                          MSG_NOSIGNAL);
    if (sent > 0) {
      relay.start += static_cast<std::size_t>(sent);
    } else if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      return ProxyStep::going;
    } else {
      return ProxyStep::failed;
    }
  } else {
    ssize_t got = ::recv(relay.from, relay.buffer.data(), relay.buffer.size(), 0);
    if (got > 0) {
      relay.start = 0;
      relay.end = static_cast<std::size_t>(got);
    } else if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      return ProxyStep::going;
    } else {
      relay.reading = false; // the end of the stream, or an error that ends it
    }
  }
  return !relay.reading && !relay.pending() ? ProxyStep::ended : ProxyStep::going;
}

} // namespace

void PinnedConnectProxy::Core::tunnel(int client, int upstream,
                                      ProxyClock::time_point connectionDeadline) const {
  const int stop = stopFD.get();
  if (!proxySendAll(client, proxyEstablished, connectionDeadline, stop))
    return;
  const auto deadline = std::min(proxyAfter(limits.tunnelSeconds), connectionDeadline);

  ProxyRelay outbound; // client to upstream
  outbound.from = client;
  outbound.to = upstream;
  ProxyRelay inbound; // upstream to client
  inbound.from = upstream;
  inbound.to = client;
  bool outboundEnded = false;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ProxyClock::now());
    if (left.count() <= 0)
      return;
    std::array<pollfd, 3> entries{
        {outboundEnded ? pollfd{-1, 0, 0} : outbound.entry(), inbound.entry(), {stop, POLLIN, 0}}};
    int count = ::poll(entries.data(), entries.size(),
                       static_cast<int>(std::min<int64_t>(left.count() + 1, 60'000)));
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0 || entries[2].revents != 0)
      return;

    if (!outboundEnded) {
      ProxyStep step = proxyAdvance(outbound, entries[0].revents);
      if (step == ProxyStep::failed)
        return;
      if (step == ProxyStep::ended) {
        // The client is done sending: pass the end on and keep the way back open.
        ::shutdown(upstream, SHUT_WR);
        outboundEnded = true;
      }
    }
    ProxyStep step = proxyAdvance(inbound, entries[1].revents);
    if (step == ProxyStep::failed)
      return;
    if (step == ProxyStep::ended) {
      // The upstream is done: the client gets the end and both connections close.
      ::shutdown(client, SHUT_WR);
      return;
    }
  }
}

PinnedConnectProxy::PinnedConnectProxy(Resolver resolver, AddressCheck allow,
                                       std::optional<std::set<uint16_t>> allowedPorts,
                                       Limits limits)
    : core_(std::make_shared<Core>()) {
  core_->resolver = std::move(resolver);
  core_->allow = std::move(allow);
  core_->allowedPorts = std::move(allowedPorts);
  core_->limits = limits;
}

PinnedConnectProxy::~PinnedConnectProxy() {
  stop();
  proxySignal(core_->stopFD.get());
}

PinnedConnectProxy& PinnedConnectProxy::shared() {
  static PinnedConnectProxy* instance =
      new PinnedConnectProxy(&PinnedConnectProxy::systemResolve,
                             &PinnedConnectProxy::isPublicAddress, std::set<uint16_t>{443});
  return *instance;
}

std::optional<uint16_t> PinnedConnectProxy::start() {
  std::lock_guard guard(lock_);
  if (boundPort_ != 0)
    return boundPort_;
  // A clock set back makes the difference negative, which also counts as too soon.
  if (startFailedAt_ && proxyNowSeconds() - *startFailedAt_ < core_->limits.startBackoffSeconds) {
    return std::nullopt;
  }
  auto failed = [this]() -> std::optional<uint16_t> {
    startFailedAt_ = proxyNowSeconds();
    return std::nullopt;
  };

  auto listener = std::make_shared<Listener>();
  listener->socket = ProxyFD(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (listener->socket.get() < 0 || listener->wakeFD.get() < 0)
    return failed();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener->socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener->socket.get(), SOMAXCONN) != 0 ||
      ::getsockname(listener->socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.sin_port == 0) {
    return failed();
  }
  try {
    std::thread(proxyAcceptLoop, core_, listener).detach();
  } catch (const std::system_error&) {
    return failed();
  }
  listener_ = std::move(listener);
  boundPort_ = ntohs(address.sin_port);
  startFailedAt_.reset();
  return boundPort_;
}

void PinnedConnectProxy::stop() {
  std::lock_guard guard(lock_);
  if (listener_)
    proxySignal(listener_->wakeFD.get());
  listener_.reset();
  boundPort_ = 0;
}

std::vector<PinnedConnectProxy::Address>
PinnedConnectProxy::systemResolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr)
    return {};
  std::vector<Address> addresses;
  for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addr == nullptr)
      continue;
    if (entry->ai_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      const auto* bytes = reinterpret_cast<const uint8_t*>(&v6->sin6_addr);
      addresses.emplace_back(bytes, bytes + 16);
    } else if (entry->ai_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      const auto* bytes = reinterpret_cast<const uint8_t*>(&v4->sin_addr);
      addresses.emplace_back(bytes, bytes + 4);
    }
  }
  ::freeaddrinfo(list);
  return addresses;
}

bool PinnedConnectProxy::isPublicAddress(const Address& address) {
  return network::isPublicAddress(address);
}

} // namespace zarodido
