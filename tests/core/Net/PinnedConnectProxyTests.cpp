// The CONNECT proxy on 127.0.0.1 with an injected resolver: request checks, the address policy,
// connecting by the checked address, relaying in both directions, the time limits and the
// back-off after a failed start. Every connection stays on this machine: names resolve to 127.x
// addresses, and the tests with the public-address policy only ever see refusals.

#include "Net/PinnedConnectProxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zarodido {
namespace {

using Address = PinnedConnectProxy::Address;
using ::testing::ElementsAre;
using ::testing::StartsWith;

Address ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {a, b, c, d};
}

Address ipv6(const char* text) {
  Address bytes(16);
  EXPECT_EQ(::inet_pton(AF_INET6, text, bytes.data()), 1) << text;
  return bytes;
}

// A blocking client socket with a generous receive guard, so that a broken proxy fails the test
// instead of hanging it.
int connectToLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval guard{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

void sendText(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    ASSERT_GT(sent, 0);
    text.remove_prefix(static_cast<size_t>(sent));
  }
}

// Reads until the peer ends the stream (or the guard fires).
std::string readToEnd(int fd) {
  std::string text;
  char chunk[4096];
  while (true) {
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0)
      break;
    text.append(chunk, static_cast<size_t>(got));
  }
  return text;
}

// Reads exactly count bytes.
std::string readBytes(int fd, size_t count) {
  std::string text;
  char chunk[4096];
  while (text.size() < count) {
    ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, count - text.size()), 0);
    if (got <= 0)
      break;
    text.append(chunk, static_cast<size_t>(got));
  }
  return text;
}

const std::string established = "HTTP/1.1 200 Connection Established\r\n\r\n";

std::string refusal(const std::string& status) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// A TCP server on 127.0.0.1 that hands each accepted connection to `handler` on its own thread.
class LoopbackUpstream {
public:
  explicit LoopbackUpstream(std::function<void(int)> handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~LoopbackUpstream() {
    uint64_t one = 1;
    ssize_t ignored = ::write(stop_, &one, sizeof one);
    (void)ignored;
    thread_.join();
    for (auto& worker : workers_)
      worker.join();
    ::close(listener_);
    ::close(stop_);
  }
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

private:
  void acceptLoop() {
    while (true) {
      pollfd entries[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0 || entries[1].revents != 0)
        return;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        continue;
      ++accepted_;
      timeval guard{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
      workers_.emplace_back([this, fd] {
        handler_(fd);
        ::close(fd);
      });
    }
  }

  std::function<void(int)> handler_;
  int listener_ = -1;
  int stop_ = ::eventfd(0, EFD_CLOEXEC);
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

// A listener at an IPv4 address and port whose accept queue is full, so that a further connection
// attempt hangs: the kernel drops its SYN and nothing ever answers.
class StalledListener {
public:
  StalledListener(const Address& address, uint16_t port) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    std::memcpy(&socketAddress.sin_addr, address.data(), 4);
    const auto* raw = reinterpret_cast<const sockaddr*>(&socketAddress);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A backlog of 0 leaves room for the filler's connection alone.
    ready_ = ::bind(listener_, raw, sizeof socketAddress) == 0 && ::listen(listener_, 0) == 0 &&
             ::connect(filler_, raw, sizeof socketAddress) == 0;
  }
  ~StalledListener() {
    ::close(filler_);
    ::close(listener_);
  }
  bool ready() const { return ready_; }

private:
  int listener_ = -1;
  int filler_ = -1;
  bool ready_ = false;
};

// Runs body on a thread of its own on which socket() fails with EMFILE, as in a process out of
// descriptors; no other thread is affected. False, with body not run, when the system refuses
// the filter.
bool runWithoutSockets(const std::function<void()>& body) {
  bool installed = false;
  std::thread([&] {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EMFILE & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    // Both settings belong to this thread alone and end with it.
    installed = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
    if (installed)
      body();
  }).join();
  return installed;
}

// Echoes everything until the proxy ends its stream.
void echo(int fd) {
  char chunk[4096];
  while (true) {
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0)
      return;
    if (::send(fd, chunk, static_cast<size_t>(got), MSG_NOSIGNAL) <= 0)
      return;
  }
}

// A resolver from a fixed table that remembers every name it was asked for.
class TableResolver {
public:
  explicit TableResolver(std::map<std::string, std::vector<Address>> table)
      : table_(std::move(table)) {}
  PinnedConnectProxy::Resolver function() {
    return [this](const std::string& host) {
      std::lock_guard lock(mutex_);
      asked_.push_back(host);
      auto found = table_.find(host);
      return found == table_.end() ? std::vector<Address>{} : found->second;
    };
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Address>> table_;
  std::vector<std::string> asked_;
};

bool isLoopbackV4(const Address& address) {
  return address.size() == 4 && address[0] == 127;
}

// One request through a proxy: the reply head and whatever follows until the proxy closes.
std::string roundTrip(uint16_t proxyPort, const std::string& request) {
  int fd = connectToLoopback(proxyPort);
  sendText(fd, request);
  std::string reply = readToEnd(fd);
  ::close(fd);
  return reply;
}

TEST(PinnedConnectProxyTest, StartReturnsTheSamePortWhileRunning) {
  PinnedConnectProxy proxy([](const std::string&) { return std::vector<Address>{}; }, isLoopbackV4,
                           std::nullopt);
  auto first = proxy.start();
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(*first, 0);
  EXPECT_EQ(proxy.start(), first);
  proxy.stop();
  auto again = proxy.start();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(roundTrip(*again, "CONNECT nothing.test:1 HTTP/1.1\r\n\r\n"), refusal("403 Forbidden"));
}

TEST(PinnedConnectProxyTest, FailedStartBacksOff) {
  struct Case {
    const char* label;
    double backoffSeconds;
    bool triesAgain;
  };
  const Case cases[] = {{"within the back-off", 3600, false}, {"after the back-off", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PinnedConnectProxy::Limits limits;
    limits.startBackoffSeconds = c.backoffSeconds;
    PinnedConnectProxy proxy([](const std::string&) { return std::vector<Address>{}; },
                             isLoopbackV4, std::nullopt, limits);
    std::optional<uint16_t> withoutSockets = 1;
    if (!runWithoutSockets([&] { withoutSockets = proxy.start(); }))
      GTEST_SKIP() << "this system refuses a seccomp filter, so start() cannot be made to fail";
    EXPECT_EQ(withoutSockets, std::nullopt);
    // Sockets work on this thread: only the back-off can keep start() from opening the listener.
    auto again = proxy.start();
    EXPECT_EQ(again.has_value(), c.triesAgain);
    if (again) {
      EXPECT_EQ(roundTrip(*again, "CONNECT nothing.test:1 HTTP/1.1\r\n\r\n"),
                refusal("403 Forbidden"));
    }
  }
}

TEST(PinnedConnectProxyTest, RequestLinesAreCheckedStrictly) {
  LoopbackUpstream upstream([](int) {});
  std::string port = std::to_string(upstream.port());
  TableResolver resolver({{"upstream.test", {ipv4(127, 0, 0, 1)}}});
  PinnedConnectProxy proxy(resolver.function(), isLoopbackV4, std::nullopt);
  uint16_t proxyPort = *proxy.start();

  const std::pair<std::string, std::string> cases[] = {
      {"CONNECT Upstream.TEST:" + port + " HTTP/1.0", established},
      {"CONNECT upstream.test:0" + port + " HTTP/1.1", established},
      {"CONNECT upstream.test:+" + port + " HTTP/1.1", established},
      {"connect upstream.test:" + port + " HTTP/1.1", refusal("400 Bad Request")},
      {"CONNECT upstream.test:" + port + " HTTP/2", refusal("400 Bad Request")},
      {"CONNECT upstream.test:" + port + " HTTP/1.1 extra", refusal("400 Bad Request")},
      {"CONNECT upstream.test HTTP/1.1", refusal("400 Bad Request")},
      {"CONNECT upstream.test: HTTP/1.1", refusal("400 Bad Request")},
      {"CONNECT upstream.test:-443 HTTP/1.1", refusal("400 Bad Request")},
      {"CONNECT upstream.test:0 HTTP/1.1", refusal("400 Bad Request")},
      {"CONNECT upstream.test:70000 HTTP/1.1", refusal("400 Bad Request")},
      {"CONNECT [::1]:" + port + " HTTP/1.1", refusal("400 Bad Request")},
      {"CONNECT under_score.test:" + port + " HTTP/1.1", refusal("400 Bad Request")},
      {"CONNECT user@upstream.test:" + port + " HTTP/1.1", refusal("400 Bad Request")},
      {"CONNECT \xE2\x84\xAA.test:" + port + " HTTP/1.1", refusal("400 Bad Request")},
      {"CONNECT " + std::string(254, 'a') + ":" + port + " HTTP/1.1", refusal("400 Bad Request")},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(roundTrip(proxyPort, line + "\r\nHost: ignored\r\n\r\n"), expected) << line;
  }
  EXPECT_EQ(resolver.asked(), std::vector<std::string>(3, "upstream.test"));
}

TEST(PinnedConnectProxyTest, PortOutsideTheAllowedSetIsForbiddenBeforeTheHostIsRead) {
  TableResolver resolver({});
  PinnedConnectProxy proxy(resolver.function(), isLoopbackV4, std::set<uint16_t>{443});
  uint16_t proxyPort = *proxy.start();
  EXPECT_EQ(roundTrip(proxyPort, "CONNECT bad_host:80 HTTP/1.1\r\n\r\n"), refusal("403 Forbidden"));
  EXPECT_EQ(roundTrip(proxyPort, "CONNECT bad_host:443 HTTP/1.1\r\n\r\n"),
            refusal("400 Bad Request"));
  EXPECT_TRUE(resolver.asked().empty());
}

TEST(PinnedConnectProxyTest, RequestHeadSizeLimit) {
  TableResolver resolver({});
  PinnedConnectProxy proxy(resolver.function(), isLoopbackV4, std::nullopt);
  uint16_t proxyPort = *proxy.start();
  std::string line = "CONNECT nowhere.test:1 HTTP/1.1\r\nX-Pad: ";

  // 8,192 bytes without a blank line are still read on; the blank line then completes the head.
  int fd = connectToLoopback(proxyPort);
  sendText(fd, line + std::string(8192 - line.size(), 'p'));
  sendText(fd, "\r\n\r\n");
  EXPECT_EQ(readToEnd(fd), refusal("403 Forbidden"));
  ::close(fd);

  EXPECT_EQ(roundTrip(proxyPort, line + std::string(8193 - line.size(), 'p')),
            refusal("400 Bad Request"));

  fd = connectToLoopback(proxyPort);
  sendText(fd, "CONNECT nowhere.test:1 HTTP/1.1\r\n");
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(readToEnd(fd), refusal("400 Bad Request"));
  ::close(fd);
}

TEST(PinnedConnectProxyTest, PublicAddressPolicyRefusesLocalTargets) {
  TableResolver resolver({
      {"private.test", {ipv4(10, 0, 0, 1)}},
      {"loopback.test", {ipv4(127, 0, 0, 1)}},
      {"linklocal.test", {ipv4(169, 254, 169, 254)}},
      {"v6loopback.test", {ipv6("::1")}},
      {"v6linklocal.test", {ipv6("fe80::1")}},
      {"mapped.test", {ipv6("::ffff:127.0.0.1")}},
      // One public and one private address: refused outright, nothing is tried.
      {"mixed.test", {ipv4(93, 184, 216, 34), ipv4(192, 168, 1, 1)}},
      {"empty.test", {}},
  });
  PinnedConnectProxy proxy(resolver.function(), &PinnedConnectProxy::isPublicAddress, std::nullopt);
  uint16_t proxyPort = *proxy.start();
  for (const char* host :
       {"private.test", "loopback.test", "linklocal.test", "v6loopback.test", "v6linklocal.test",
        "mapped.test", "mixed.test", "empty.test", "unknown.test"}) {
    EXPECT_EQ(roundTrip(proxyPort, std::string("CONNECT ") + host + ":443 HTTP/1.1\r\n\r\n"),
              refusal("403 Forbidden"))
        << host;
  }
}

TEST(PinnedConnectProxyTest, PublicAddressTable) {
  const std::pair<Address, bool> cases[] = {
      {ipv4(93, 184, 216, 34), true},
      {ipv4(8, 8, 8, 8), true},
      {ipv4(0, 1, 2, 3), false},
      {ipv4(10, 1, 1, 1), false},
      {ipv4(127, 0, 0, 1), false},
      {ipv4(100, 64, 0, 1), false},
      {ipv4(100, 128, 0, 1), true},
      {ipv4(169, 254, 1, 1), false},
      {ipv4(172, 16, 0, 1), false},
      {ipv4(172, 31, 255, 255), false},
      {ipv4(172, 32, 0, 1), true},
      {ipv4(192, 0, 0, 8), false},
      {ipv4(192, 0, 2, 1), false},
      {ipv4(192, 168, 0, 1), false},
      {ipv4(198, 18, 0, 1), false},
      {ipv4(198, 19, 255, 1), false},
      {ipv4(198, 20, 0, 1), true},
      {ipv4(198, 51, 100, 1), false},
      {ipv4(203, 0, 113, 1), false},
      {ipv4(224, 0, 0, 1), false},
      {ipv4(255, 255, 255, 255), false},
      {ipv6("2606:4700::1"), true},
      {ipv6("2001::1"), false},
      {ipv6("2001:db8::1"), false},
      {ipv6("2002::1"), false},
      {ipv6("::1"), false},
      {ipv6("::"), false},
      {ipv6("fe80::1"), false},
      {ipv6("fc00::1"), false},
      {ipv6("ff02::1"), false},
      {ipv6("::ffff:8.8.8.8"), false},
      {ipv6("64:ff9b::8.8.8.8"), true},
      {ipv6("64:ff9b::10.0.0.1"), false},
      {Address{1, 2, 3}, false},
  };
  for (const auto& [address, expected] : cases) {
    EXPECT_EQ(PinnedConnectProxy::isPublicAddress(address), expected)
        << ::testing::PrintToString(address);
  }
}

TEST(PinnedConnectProxyTest, ConnectsByTheCheckedAddressAndRelays) {
  LoopbackUpstream upstream(echo);
  TableResolver resolver({{"upstream.test", {ipv4(127, 0, 0, 1)}}});
  PinnedConnectProxy proxy(resolver.function(), isLoopbackV4, std::nullopt);
  uint16_t proxyPort = *proxy.start();

  int fd = connectToLoopback(proxyPort);
  // Bytes behind the blank line in the same write are dropped, never forwarded.
  sendText(fd, "CONNECT upstream.test:" + std::to_string(upstream.port()) +
                   " HTTP/1.1\r\n\r\nsmuggled");
  EXPECT_EQ(readBytes(fd, established.size()), established);
  sendText(fd, "ping");
  EXPECT_EQ(readBytes(fd, 4), "ping");
  ::close(fd);
  EXPECT_EQ(resolver.asked(), std::vector<std::string>{"upstream.test"});
  EXPECT_EQ(upstream.accepted(), 1);
}

TEST(PinnedConnectProxyTest, BothDirectionsFlowAtOnce) {
  // An upstream that echoes (reads a chunk, writes it back before reading on) and a client that
  // sends 16 MiB while it reads the echo: a proxy that waits to hand on one direction's chunk
  // before it reads the other stalls as soon as the socket buffers fill.
  constexpr std::size_t total = 16u << 20;
  LoopbackUpstream upstream(echo);
  TableResolver resolver({{"upstream.test", {ipv4(127, 0, 0, 1)}}});
  PinnedConnectProxyLimits limits;
  limits.connectionSeconds = limits.tunnelSeconds = 600; // a guard only: the test waits on data
  PinnedConnectProxy proxy(resolver.function(), isLoopbackV4, std::nullopt, limits);
  int fd = connectToLoopback(*proxy.start());
  sendText(fd, "CONNECT upstream.test:" + std::to_string(upstream.port()) + " HTTP/1.1\r\n\r\n");
  ASSERT_EQ(readBytes(fd, established.size()), established);

  std::string payload(total, '\0');
  for (std::size_t i = 0; i < total; ++i)
    payload[i] = static_cast<char>('a' + i % 23);
  std::thread writer([&] {
    std::string_view rest = payload;
    while (!rest.empty()) {
      ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent <= 0)
        return;
      rest.remove_prefix(static_cast<size_t>(sent));
    }
  });
  timeval guard{60, 0}; // a hang guard for a broken proxy; the data never needs it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  std::string echoed = readBytes(fd, total);
  ::shutdown(fd, SHUT_RDWR); // a stalled writer gives up once the reader has
  writer.join();
  ::close(fd);
  EXPECT_EQ(echoed.size(), total);
  EXPECT_TRUE(echoed == payload);
}

TEST(PinnedConnectProxyTest, ConnectionsBeyondTheCapWaitForAFreeSlot) {
  PinnedConnectProxyLimits limits;
  limits.maxConnections = 2;
  TableResolver resolver({});
  PinnedConnectProxy proxy(resolver.function(), isLoopbackV4, std::set<uint16_t>{443}, limits);
  uint16_t port = *proxy.start();
  // Two connections that send nothing hold both slots.
  int first = connectToLoopback(port);
  int second = connectToLoopback(port);
  int third = connectToLoopback(port);
  sendText(third, "CONNECT host.test:80 HTTP/1.1\r\n\r\n");
  pollfd waiting{third, POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 200), 0) << "served beyond the cap";
  ::close(first); // frees a slot
  EXPECT_EQ(readToEnd(third), refusal("403 Forbidden"));
  ::close(second);
  ::close(third);
}

TEST(PinnedConnectProxyTest, AddressesAreTriedInOrderOnceEachAndAtMostFour) {
  LoopbackUpstream upstream([](int) {});
  std::string port = std::to_string(upstream.port());
  // Only 127.0.0.1 listens; the other loopback addresses refuse at once.
  TableResolver resolver({
      {"late.test", {ipv4(127, 0, 0, 2), ipv4(127, 0, 0, 3), ipv4(127, 0, 0, 1)}},
      {"repeated.test",
       {ipv4(127, 0, 0, 2), ipv4(127, 0, 0, 2), ipv4(127, 0, 0, 2), ipv4(127, 0, 0, 2),
        ipv4(127, 0, 0, 1)}},
      {"fifth.test",
       {ipv4(127, 0, 0, 2), ipv4(127, 0, 0, 3), ipv4(127, 0, 0, 4), ipv4(127, 0, 0, 5),
        ipv4(127, 0, 0, 1), ipv4(127, 0, 0, 6)}},
      {"dead.test", {ipv4(127, 0, 0, 2), Address{1, 2}}},
  });
  // The two-byte address passes the check so that its skipping can be seen.
  auto allow = [](const Address& a) { return a.size() == 2 || isLoopbackV4(a); };
  PinnedConnectProxy proxy(resolver.function(), allow, std::nullopt);
  uint16_t proxyPort = *proxy.start();
  const std::pair<const char*, std::string> cases[] = {
      {"late.test", established},
      {"repeated.test", established},
      {"fifth.test", refusal("502 Bad Gateway")},
      {"dead.test", refusal("502 Bad Gateway")},
  };
  for (const auto& [host, expected] : cases) {
    EXPECT_EQ(
        roundTrip(proxyPort, std::string("CONNECT ") + host + ":" + port + " HTTP/1.1\r\n\r\n"),
        expected)
        << host;
  }
}

TEST(PinnedConnectProxyTest, AnAddressThatNeverAnswersIsGivenUpAtTheAttemptLimit) {
  LoopbackUpstream upstream([](int) {});
  uint16_t port = upstream.port();
  // 127.0.0.2 takes the connection attempt and never completes it; 127.0.0.1 accepts.
  StalledListener stalled(ipv4(127, 0, 0, 2), port);
  ASSERT_TRUE(stalled.ready());
  TableResolver resolver({
      {"stalled.test", {ipv4(127, 0, 0, 2)}},
      {"stalled-first.test", {ipv4(127, 0, 0, 2), ipv4(127, 0, 0, 1)}},
  });
  PinnedConnectProxy::Limits limits;
  limits.attemptSeconds = 0.2; // far below the connection's 60 s and the client's 5 s guard
  PinnedConnectProxy proxy(resolver.function(), isLoopbackV4, std::nullopt, limits);
  uint16_t proxyPort = *proxy.start();
  const std::pair<const char*, std::string> cases[] = {
      {"stalled.test", refusal("502 Bad Gateway")},
      {"stalled-first.test", established},
  };
  for (const auto& [host, expected] : cases) {
    EXPECT_EQ(roundTrip(proxyPort, std::string("CONNECT ") + host + ":" + std::to_string(port) +
                                       " HTTP/1.1\r\n\r\n"),
              expected)
        << host;
  }
  EXPECT_EQ(upstream.accepted(), 1);
}

TEST(PinnedConnectProxyTest, ClientHalfCloseKeepsTheWayBackOpen) {
  LoopbackUpstream upstream([](int fd) {
    std::string received = readToEnd(fd); // ends when the client's end is passed on
    sendText(fd, "got " + received);
  });
  TableResolver resolver({{"upstream.test", {ipv4(127, 0, 0, 1)}}});
  PinnedConnectProxy proxy(resolver.function(), isLoopbackV4, std::nullopt);
  int fd = connectToLoopback(*proxy.start());
  sendText(fd, "CONNECT upstream.test:" + std::to_string(upstream.port()) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(readBytes(fd, established.size()), established);
  sendText(fd, "question");
  ::shutdown(fd, SHUT_WR);
  // The upstream answers after the end, then closes: the client reads the answer and the end.
  EXPECT_EQ(readToEnd(fd), "got question");
  ::close(fd);
}

TEST(PinnedConnectProxyTest, TimeLimitsCloseConnections) {
  LoopbackUpstream upstream([](int fd) { readToEnd(fd); });
  TableResolver resolver({{"upstream.test", {ipv4(127, 0, 0, 1)}}});
  std::string request =
      "CONNECT upstream.test:" + std::to_string(upstream.port()) + " HTTP/1.1\r\n\r\n";
  {
    PinnedConnectProxy::Limits limits;
    limits.tunnelSeconds = 0.1;
    PinnedConnectProxy proxy(resolver.function(), isLoopbackV4, std::nullopt, limits);
    // A quiet tunnel ends at its limit: the client sees the success reply, then the end.
    EXPECT_EQ(roundTrip(*proxy.start(), request), established);
  }
  {
    PinnedConnectProxy::Limits limits;
    limits.connectionSeconds = 0.1;
    PinnedConnectProxy proxy(resolver.function(), isLoopbackV4, std::nullopt, limits);
    // A head that never completes: the connection is closed without a reply.
    EXPECT_EQ(roundTrip(*proxy.start(), "CONNECT upstream.test"), "");
  }
}

TEST(PinnedConnectProxyTest, DestroyingTheProxyClosesItsTunnels) {
  LoopbackUpstream upstream([](int fd) { readToEnd(fd); });
  TableResolver resolver({{"upstream.test", {ipv4(127, 0, 0, 1)}}});
  auto proxy =
      std::make_unique<PinnedConnectProxy>(resolver.function(), isLoopbackV4, std::nullopt);
  int fd = connectToLoopback(*proxy->start());
  sendText(fd, "CONNECT upstream.test:" + std::to_string(upstream.port()) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(readBytes(fd, established.size()), established);
  proxy.reset();
  EXPECT_EQ(readToEnd(fd), "");
  ::close(fd);
}

} // namespace
} // namespace zarodido
