// The socket transport against real loopback sockets: connecting through several addresses,
// time-outs, end of stream, and every blocking wait woken by close() from another thread and by
// the task's cancellation.

#include "Net/BufferedByteStream.h"
#include "Net/SocketTLSTransport.h"
#include "Support/Concurrency/TaskHandle.h"

#include "core/Net/NetTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

ResolvedAddress loopbackResolvedAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto* raw = reinterpret_cast<const uint8_t*>(&address);
  // The sockaddr_in is copied out byte by byte, so the result does not point at the local
  // variable. Port and address are already in network order, ready to be passed to ::connect as
  // they are.
  return {AF_INET, SOCK_STREAM, IPPROTO_TCP, std::vector<uint8_t>(raw, raw + sizeof address)};
}

// A listening socket on 127.0.0.1 that never accepts: the kernel completes connections up to the
// backlog and then leaves further ones hanging. Nothing is ever read or sent.
class SilentLoopbackListener {
public:
  explicit SilentLoopbackListener(int backlog) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, backlog);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // The bind asked for port 0, which lets the kernel pick a free one; the number is known only
    // after getsockname has written it back into address.
    port_ = ntohs(address.sin_port);
  }
  ~SilentLoopbackListener() {
    for (int fd : fillers_)
      ::close(fd);
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  /// Fills the accept queue of a backlog-0 listener, so that the next connect hangs.
  void fillBacklog() {
    // On Linux a backlog of 0 still lets one completed connection wait, so a single filler takes
    // the whole queue. This connect blocks and returns because that place is free; call it once
    // only, since a second filler would hang just as the tested connect does.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ResolvedAddress address = loopbackResolvedAddress(port_);
    ::connect(fd, reinterpret_cast<const sockaddr*>(address.address.data()),
              static_cast<socklen_t>(address.address.size()));
    fillers_.push_back(fd);
  }
  /// Accepts one pending connection and closes it at once.
  void acceptAndClose() {
    // Blocks until a connection is pending, so the client must have connected first.
    int fd = ::accept(fd_, nullptr, nullptr);
    if (fd >= 0)
      ::close(fd);
  }

private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// A port on 127.0.0.1 where nothing listens.
uint16_t closedLoopbackPort() {
  // The port was free a moment ago and the listener is closed again on return, so a connect to
  // that number is refused.
  SilentLoopbackListener listener(1);
  return listener.port();
}

// A resolver that blocks until released (released at the latest when destroyed), announcing when
// it has been entered. The abandoned lookup thread may outlive the test, so its state is shared.
class BlockingResolver {
public:
  ~BlockingResolver() { release(); }
  NameResolver resolver() {
    return [state = state_](const std::string&, uint16_t) -> std::vector<ResolvedAddress> {
      std::unique_lock lock(state->mutex);
      state->entered = true;
      state->changed.notify_all();
      // Both flags only ever go from false to true, under the mutex. A release that came before
      // the lookup therefore lets it straight through, and waitUntilEntered() returns at once if
      // the lookup got there first.
      state->changed.wait(lock, [&] { return state->released; });
      throw MailError::network(NetworkFailureKind::dnsFailure, "host not found");
    };
  }
  void waitUntilEntered() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->entered; });
  }
  void release() {
    std::lock_guard guard(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Passes everything to the real transport and tells the test when a call has begun, so that the
// waker fires while the operation is on its way to (or in) its wait. With `direct` the stream
// reads and writes on its own thread (receiveNow, sendNow); without, through the I/O thread.
class AnnouncingTransport final : public RawTransport {
public:
  AnnouncingTransport(std::shared_ptr<RawTransport> inner, bool direct)
      : inner_(std::move(inner)), direct_(direct) {}
  DirectReceive receiveNow(int64_t maxLength, double timeout, ReceiveResult& result) override {
    // The refusal does not announce: the signal is given once, and must be left for the call that
    // really goes on to the inner transport.
    if (!direct_)
      return DirectReceive::unsupported;
    announce();
    return inner_->receiveNow(maxLength, timeout, result);
  }
  bool sendNow(const std::vector<uint8_t>& bytes) override {
    if (!direct_)
      return false;
    announce();
    return inner_->sendNow(bytes);
  }
  void connect(double timeout) override {
    announce();
    inner_->connect(timeout);
  }
  // The receive is handed over first and announced afterwards, so the waker finds it already
  // outstanding. connect, send and upgradeToTLS have to announce first, because they return only
  // when the operation is over and a later signal would come too late.
  void startReceive(int64_t maxLength, ReceiveCompletion completion) override {
    inner_->startReceive(maxLength, std::move(completion));
    announce();
  }
  void send(const std::vector<uint8_t>& bytes) override {
    announce();
    inner_->send(bytes);
  }
  void upgradeToTLS(const std::string& serverName) override {
    announce();
    inner_->upgradeToTLS(serverName);
  }
  void cancel() noexcept override { inner_->cancel(); }

  // Until this is called, calls pass through silently, so the connect that prepares a read, write
  // or handshake is not taken for the operation under test.
  void arm() {
    std::lock_guard guard(mutex_);
    armed_ = true;
  }
  // A call that began before this wait is not missed, because the promise keeps its value.
  void waitForCall() { called_.get_future().wait(); }

private:
  // Disarms before signalling, so only the first call after arm() counts. An operation may reach
  // the transport more than once, and a second set_value would throw.
  void announce() {
    std::lock_guard guard(mutex_);
    if (armed_) {
      armed_ = false;
      called_.set_value();
    }
  }
  std::shared_ptr<RawTransport> inner_;
  const bool direct_;
  std::mutex mutex_;
  bool armed_ = false;
  // Good for one round: set_value and get_future each throw on a second use, so every test run
  // needs its own object.
  std::promise<void> called_;
};

const ConnectionTimeouts wakeTestTimeouts{30, 30, 1500, 120, 600};

// The first two phases happen inside stream.open(); the other three need a stream that is already
// open.
enum class WaitPhase { nameLookup, tcpConnect, handshake, read, write };
enum class WaitWaker { closeFromAnotherThread, cancelTask };

struct WakeCase {
  const char* label; // also what a failure prints
  WaitPhase phase;
  WaitWaker waker;
  // Cancelling the task gives cancelled in every phase. Closing gives cancelled while open() is
  // still running, but network once the connection stands.
  MailError::Case expectedCase;
  bool direct = false; // read or write on the caller's thread
};

// GoogleTest finds this through argument-dependent lookup when it prints the parameter.
void PrintTo(const WakeCase& row, std::ostream* out) {
  *out << row.label;
}

class SocketWakeTest : public ::testing::TestWithParam<WakeCase> {};

TEST_P(SocketWakeTest, BlockedWaitEndsPromptly) {
  const WakeCase& row = GetParam();
  // Only the TCP connect phase needs a connection that hangs. With a backlog of 16 the kernel
  // completes the connection by itself, although nobody accepts it.
  SilentLoopbackListener listener(row.phase == WaitPhase::tcpConnect ? 0 : 16);
  if (row.phase == WaitPhase::tcpConnect)
    listener.fillBacklog();
  // Declared before the transports, so it is destroyed, and thereby released, after them: the
  // lookup is still blocked while they are torn down.
  BlockingResolver blockingResolver;
  NameResolver resolver;
  uint16_t port = listener.port();
  if (row.phase == WaitPhase::nameLookup)
    resolver = blockingResolver.resolver();
  else
    resolver = [port](const std::string&, uint16_t) {
      // Gives the listener's address for whatever name is asked, so "localhost" is not really
      // looked up and cannot become an IPv6 address where nobody listens.
      return std::vector{loopbackResolvedAddress(port)};
    };
  // The handshake waits for a server hello that never comes (the listener never answers).
  auto real = std::make_shared<SocketTLSTransport>("localhost", port, TransportSecurity::startTLS,
                                                   std::vector<std::string>{}, resolver);
  auto announcing = std::make_shared<AnnouncingTransport>(real, row.direct);
  BufferedByteStream stream(announcing, wakeTestTimeouts);
  bool connectPhase = row.phase == WaitPhase::nameLookup || row.phase == WaitPhase::tcpConnect;
  if (!connectPhase)
    stream.open();

  // Comes after the preparing open() and before the task starts: earlier, the connect would use up
  // the signal; later, the operation could slip by unannounced and waitForCall() would hang.
  announcing->arm();
  // Written by the task and read only after task.wait(), hence no lock.
  std::optional<MailError> failure;
  TaskHandle task = TaskHandle::spawnDetached([&] {
    failure = nettest::failureOf([&] {
      if (connectPhase)
        stream.open();
      else if (row.phase == WaitPhase::handshake)
        stream.upgradeToTLS("localhost");
      else if (row.phase == WaitPhase::read)
        stream.read(100);
      else
        stream.write(
            std::vector<uint8_t>(32 * 1024 * 1024, 'x')); // more than the socket buffers hold
    });
  });
  // connect() announces itself before the lookup has started, so for this phase the resolver
  // reports that it has really been entered.
  if (row.phase == WaitPhase::nameLookup)
    blockingResolver.waitUntilEntered();
  else
    announcing->waitForCall();
  if (row.waker == WaitWaker::closeFromAnotherThread)
    stream.close();
  else
    task.cancel();
  // Must precede the ASSERT below, which returns from the test on failure while the task still
  // holds references to these locals.
  task.wait();

  ASSERT_TRUE(failure) << "the operation should have been ended";
  EXPECT_EQ(failure->errorCase(), row.expectedCase) << *failure;
  // A time-out is a network error too, so the rows that expect network would also pass if the wait
  // had merely run out. This check tells the two apart.
  if (auto* network = failure->as<MailError::Network>()) {
    EXPECT_NE(network->kind, NetworkFailureKind::timeout) << "woken by a time-out, not at once";
  }
}

// Five phases with two wakers make ten rows; read and write once more with direct set add four.
// The labels become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, SocketWakeTest,
    ::testing::Values(WakeCase{"NameLookupClosed", WaitPhase::nameLookup,
                               WaitWaker::closeFromAnotherThread, MailError::Case::cancelled},
                      WakeCase{"NameLookupCancelled", WaitPhase::nameLookup, WaitWaker::cancelTask,
                               MailError::Case::cancelled},
                      WakeCase{"TCPConnectClosed", WaitPhase::tcpConnect,
                               WaitWaker::closeFromAnotherThread, MailError::Case::cancelled},
                      WakeCase{"TCPConnectCancelled", WaitPhase::tcpConnect, WaitWaker::cancelTask,
                               MailError::Case::cancelled},
                      WakeCase{"HandshakeClosed", WaitPhase::handshake,
                               WaitWaker::closeFromAnotherThread, MailError::Case::network},
                      WakeCase{"HandshakeCancelled", WaitPhase::handshake, WaitWaker::cancelTask,
                               MailError::Case::cancelled},
                      WakeCase{"ReadClosed", WaitPhase::read, WaitWaker::closeFromAnotherThread,
                               MailError::Case::network},
                      WakeCase{"ReadCancelled", WaitPhase::read, WaitWaker::cancelTask,
                               MailError::Case::cancelled},
                      WakeCase{"WriteClosed", WaitPhase::write, WaitWaker::closeFromAnotherThread,
                               MailError::Case::network},
                      WakeCase{"WriteCancelled", WaitPhase::write, WaitWaker::cancelTask,
                               MailError::Case::cancelled},
                      WakeCase{"DirectReadClosed", WaitPhase::read,
                               WaitWaker::closeFromAnotherThread, MailError::Case::network, true},
                      WakeCase{"DirectReadCancelled", WaitPhase::read, WaitWaker::cancelTask,
                               MailError::Case::cancelled, true},
                      WakeCase{"DirectWriteClosed", WaitPhase::write,
                               WaitWaker::closeFromAnotherThread, MailError::Case::network, true},
                      WakeCase{"DirectWriteCancelled", WaitPhase::write, WaitWaker::cancelTask,
                               MailError::Case::cancelled, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SocketTransportTest, NameLookupCountsAgainstTheConnectTimeOut) {
  BlockingResolver blockingResolver;
  SocketTLSTransport transport("mail.example", 993, TransportSecurity::implicitTLS, {},
                               blockingResolver.resolver());
  // The resolver is released only when the test ends, so connect() can return only by giving up on
  // a lookup that is still running.
  auto failure = nettest::failureOf([&] { transport.connect(0.1); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, MailError::network(NetworkFailureKind::timeout, "connect timed out"));
}

TEST(SocketTransportTest, TCPConnectThatHangsTimesOut) {
  SilentLoopbackListener listener(0);
  listener.fillBacklog();
  SocketTLSTransport transport("127.0.0.1", listener.port(), TransportSecurity::startTLS, {});
  auto failure = nettest::failureOf([&] { transport.connect(0.1); });
  ASSERT_TRUE(failure);
  // The same error as for a stuck lookup: the caller cannot tell from it which step ran out of
  // time.
  EXPECT_EQ(*failure, MailError::network(NetworkFailureKind::timeout, "connect timed out"));
}

TEST(SocketTransportTest, RefusedAddressIsFollowedByTheNext) {
  SilentLoopbackListener listener(4);
  // Drawn while the listener holds its own port, so the two numbers differ. In the opposite order
  // the listener could be given the port just freed.
  uint16_t refused = closedLoopbackPort();
  uint16_t open = listener.port();
  SocketTLSTransport transport(
      "mail.example", 143, TransportSecurity::startTLS, {}, [&](const std::string&, uint16_t) {
        return std::vector{loopbackResolvedAddress(refused), loopbackResolvedAddress(open)};
      });
  // Succeeds without an accept or a server hello: in startTLS mode connect() ends with the plain
  // connection.
  EXPECT_FALSE(nettest::failureOf([&] { transport.connect(5); }));
}

TEST(SocketTransportTest, ConnectFailuresMapToTheirKinds) {
  uint16_t refused = closedLoopbackPort();
  const MailError invalidEndpoint =
      MailError::network(NetworkFailureKind::other, "invalid endpoint");
  struct Case {
    const char* label;
    std::string host;
    uint16_t port;
    // An empty list differs from none: the lookup succeeds but finds nothing, which the transport
    // must report as dnsFailure. The port zero row supplies a usable address, so that dialling it
    // would show up as a refused connection instead of an invalid endpoint.
    std::optional<std::vector<ResolvedAddress>> found; // none: the system resolver
    MailError expected;
    bool looksUp;
  };
  const Case cases[] = {
      {"refused", "127.0.0.1", refused, std::nullopt,
       MailError::network(NetworkFailureKind::connectionRefused, "connection refused"), true},
      {"unknown host", "mail.example", 143, std::vector<ResolvedAddress>{},
       MailError::network(NetworkFailureKind::dnsFailure, "host not found"), true},
      // An endpoint that cannot name a server is refused before the name is looked up.
      {"empty host", "", 143, std::nullopt, invalidEndpoint, false},
      {"port zero", "127.0.0.1", 0, std::vector{loopbackResolvedAddress(refused)}, invalidEndpoint,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Counted per row, so the test also proves that an invalid endpoint causes no lookup and a
    // valid one exactly one.
    int lookups = 0;
    SocketTLSTransport transport(c.host, c.port, TransportSecurity::startTLS, {},
                                 [&](const std::string& host, uint16_t port) {
                                   ++lookups;
                                   return c.found ? *c.found : resolveWithSystem(host, port);
                                 });
    auto failure = nettest::failureOf([&] { transport.connect(5); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, c.expected);
    EXPECT_EQ(lookups, c.looksUp ? 1 : 0);
  }
}

TEST(SocketTransportTest, PeerClosingAPlainConnectionEndsTheStream) {
  SilentLoopbackListener listener(4);
  auto transport = std::make_shared<SocketTLSTransport>(
      "127.0.0.1", listener.port(), TransportSecurity::startTLS, std::vector<std::string>{});
  BufferedByteStream stream(transport, wakeTestTimeouts);
  stream.open();
  // The client has sent nothing, so this close leaves no unread data and the peer sees an orderly
  // end, not a reset. That is why the reads return empty instead of failing.
  listener.acceptAndClose();
  EXPECT_TRUE(stream.read(100).empty());
  EXPECT_TRUE(stream.read(100).empty()) << "the end of the stream is sticky";
}

TEST(SocketTransportTest, UpgradeIsRefusedWhileAReceiveIsPending) {
  SilentLoopbackListener listener(4);
  SocketTLSTransport transport("127.0.0.1", listener.port(), TransportSecurity::startTLS, {});
  transport.connect(5);
  std::promise<ReceiveResult> received;
  transport.startReceive(100, [&](ReceiveResult result) { received.set_value(std::move(result)); });
  // The refusal leaves the pending receive alone: its completion runs later, with the result of
  // cancel().
  auto refusal = nettest::failureOf([&] { transport.upgradeToTLS("localhost"); });
  ASSERT_TRUE(refusal);
  EXPECT_EQ(*refusal, MailError::tls(TLSFailureKind::handshakeFailed,
                                     "cannot upgrade with a receive outstanding"));
  // Completes the outstanding receive with an error; without that the get() below would wait for
  // ever. The error is connectionLost, in line with the network case that the closed reads above
  // expect.
  transport.cancel();
  ReceiveResult result = received.get_future().get();
  ASSERT_TRUE(std::holds_alternative<MailError>(result));
  EXPECT_EQ(std::get<MailError>(result),
            MailError::network(NetworkFailureKind::connectionLost, "connection closed"));
}

TEST(SocketTransportTest, ImplicitTLSCannotBeUpgradedAgain) {
  SocketTLSTransport transport("127.0.0.1", 993, TransportSecurity::implicitTLS, {});
  // No connect() comes first: the mode given to the constructor is enough for the refusal.
  auto failure = nettest::failureOf([&] { transport.upgradeToTLS("localhost"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                                   "connection is already TLS"));
}

} // namespace
} // namespace zarodido
