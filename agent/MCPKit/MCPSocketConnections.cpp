// The threads of MCPSocketServer: one connection thread that accepts, reads and writes every
// connection without blocking (epoll), and the request threads that run the handler. The bounds
// the header describes are kept here: the connection count (eviction or refusal), the bytes held
// (a small allowance per connection, a few turns for long requests) and the memory given back.

#include "MCPKit/FrameReader.h"
#include "MCPKit/MCPSocketServer.h"
#include "MCPKit/MCPSocketServerShared.h"
#include "MCPKit/Posix.h"
#include "Support/Concurrency/Cancellation.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace mcpkit {
namespace {

using Clock = std::chrono::steady_clock;

// epoll data of the two descriptors that are not connections.
constexpr uint64_t wakeKey = 0;
constexpr uint64_t listenKey = 1;
// Connections accepted in one go before the others get a turn.
constexpr int acceptBatch = 64;
// Memory given back to the system once this much was released since the last time.
constexpr std::size_t trimBytes = std::size_t(1) << 20;

struct Connection {
  uint64_t key = 0;
  int fd = -1;
  FrameBuffer buffer;
  /// When it last moved a byte (its quiet time decides eviction and the time-out).
  Clock::time_point lastProgress;
  uint64_t lastActive = 0;
  /// Holds one of the turns for long requests.
  bool large = false;
  bool waitingForTurn = false;
  /// A request of it is queued or running; its bytes are counted in `inHand`.
  bool busy = false;
  std::size_t inHand = 0;
  std::stop_source request;
  /// The peer closed its end (read gave 0): the lines already read are still answered.
  bool peerDone = false;
  /// The peer went away while a request was in hand: nothing is written, the connection closes.
  bool peerGone = false;
  bool closeAfterWrite = false;
  std::string out;
  std::size_t written = 0;

  Connection(uint64_t k, int descriptor, std::size_t maxFrameBytes)
      : key(k), fd(descriptor), buffer(maxFrameBytes) {}
};

class ConnectionLoop {
public:
  explicit ConnectionLoop(MCPSocketServer::Shared& shared) : shared_(shared) {}
  ~ConnectionLoop();
  void run();

private:
  void syncListener();
  void acceptAll();
  void event(uint64_t key, uint32_t events);
  /// Each returns false when the connection was closed (and is gone).
  bool readSome(Connection& c);
  bool nextRequest(Connection& c);
  bool flush(Connection& c);
  void rearm(Connection& c);
  void close(Connection& c);
  bool evictOne();
  bool takeTurn(Connection& c);
  void settleTurn(Connection& c);
  void takeReplies();
  void tick();
  void checkSocketFile();
  void publish();
  Connection* find(uint64_t key);
  void held(std::ptrdiff_t change);

  MCPSocketServer::Shared& shared_;
  int epoll_ = -1;
  int listening_ = -1;
  /// The listening socket is armed in epoll, or left unarmed on purpose until the next tick.
  bool listenArmed_ = false;
  uint64_t stopsSeen_ = 0;
  uint64_t nextKey_ = 2;
  uint64_t activity_ = 0;
  std::map<uint64_t, Connection> connections_;
  std::size_t largeInUse_ = 0;
  std::deque<uint64_t> turnQueue_;
  std::size_t buffered_ = 0;
  std::size_t releasedSinceTrim_ = 0;
  MCPSocketServer::Load load_;
};

ConnectionLoop::~ConnectionLoop() {
  for (auto& [key, c] : connections_)
    ::close(c.fd);
  if (listening_ >= 0)
    ::close(listening_);
  if (epoll_ >= 0)
    ::close(epoll_);
}

void ConnectionLoop::run() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0)
    return;
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.u64 = wakeKey;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, shared_.wakeFD, &wake);
  std::stop_callback onShutdown(zarodido::currentStopToken(), [this] { shared_.wake(); });
  auto nextTick = Clock::now();
  epoll_event events[64];
  while (!zarodido::isCancelled()) {
    syncListener();
    const auto now = Clock::now();
    if (now >= nextTick) {
      tick();
      nextTick = now + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(MCPSocketServer::socketCheckSeconds));
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now);
    const int count = ::epoll_wait(epoll_, events, 64, static_cast<int>(wait.count()) + 1);
    // A stop() that returned before a peer wrote is seen before that peer's bytes are read: a
    // connection kept open across the stop takes no further request.
    syncListener();
    for (int i = 0; i < count; ++i) {
      const uint64_t key = events[i].data.u64;
      if (key == wakeKey) {
        uint64_t value = 0;
        (void)!::read(shared_.wakeFD, &value, sizeof value);
      } else if (key == listenKey) {
        listenArmed_ = false;
        acceptAll();
      } else {
        event(key, events[i].events);
      }
    }
    takeReplies();
    publish();
  }
}

void ConnectionLoop::syncListener() {
  int wanted;
  uint64_t stops;
  {
    std::lock_guard guard(shared_.lock);
    wanted = shared_.running ? shared_.listenFD : -1;
    stops = shared_.stops;
  }
  if (wanted != listening_) {
    if (listening_ >= 0) {
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listening_, nullptr);
      ::close(listening_);
    }
    listening_ = wanted;
    listenArmed_ = false;
  }
  if (listening_ >= 0 && !listenArmed_) {
    epoll_event listen{};
    listen.events = EPOLLIN | EPOLLONESHOT;
    listen.data.u64 = listenKey;
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, listening_, &listen) != 0)
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listening_, &listen);
    listenArmed_ = true;
  }
  if (stops != stopsSeen_) {
    // Agent access stopped: connections take no further request. One between requests closes
    // now; one with a request in hand answers it (the request goes on) and then closes.
    stopsSeen_ = stops;
    std::vector<uint64_t> idle;
    for (auto& [key, c] : connections_) {
      c.closeAfterWrite = true;
      if (!c.busy && c.written >= c.out.size())
        idle.push_back(key);
    }
    for (const uint64_t key : idle)
      close(connections_.at(key));
  }
}

void ConnectionLoop::acceptAll() {
  for (int accepted = 0; accepted < acceptBatch; ++accepted) {
    const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        listenArmed_ = true; // tried again at the next tick, not in a busy loop
        return;
      }
      break;
    }
    const std::optional<uid_t> peer = Posix::peerUID(fd);
    if (!peer || *peer != ::geteuid()) {
      ::close(fd);
      continue;
    }
    if (connections_.size() >= MCPSocketServer::maxConnections && !evictOne()) {
      // Every connection has a request in hand: this one is told so and closed. The count is
      // published first, so that whoever reads the refusal finds it counted.
      ++load_.refused;
      publish();
      const std::string refusal = mcpOverloadedReply();
      (void)!::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(fd);
      continue;
    }
    const uint64_t key = nextKey_++;
    Connection& c =
        connections_.emplace(key, Connection(key, fd, shared_.maxFrameBytes)).first->second;
    c.lastProgress = Clock::now();
    c.lastActive = ++activity_;
    epoll_event watch{};
    watch.events = EPOLLIN | EPOLLONESHOT;
    watch.data.u64 = key;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &watch);
    ++load_.accepted;
  }
  syncListener();
}

bool ConnectionLoop::evictOne() {
  Connection* quietest = nullptr;
  for (auto& [key, c] : connections_)
    if (!c.busy && (!quietest || c.lastActive < quietest->lastActive))
      quietest = &c;
  if (!quietest)
    return false;
  close(*quietest);
  ++load_.evicted;
  return true;
}

Connection* ConnectionLoop::find(uint64_t key) {
  const auto found = connections_.find(key);
  return found == connections_.end() ? nullptr : &found->second;
}

void ConnectionLoop::event(uint64_t key, uint32_t events) {
  Connection* c = find(key);
  if (!c)
    return;
  if (c->busy) {
    // Only a hang-up is reported while a request is in hand: the agent is gone, its request
    // stops (a send waiting for the user's confirmation must not go out for nobody).
    if (events & (EPOLLHUP | EPOLLERR)) {
      c->peerGone = true;
      c->request.request_stop();
    }
    return;
  }
  if (c->waitingForTurn && (events & (EPOLLHUP | EPOLLERR))) {
    close(*c);
    return;
  }
  if ((events & EPOLLOUT) && !flush(*c))
    return;
  if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && c->written >= c->out.size() &&
      !c->waitingForTurn && !readSome(*c))
    return;
  rearm(*c);
}

bool ConnectionLoop::takeTurn(Connection& c) {
  if (largeInUse_ < MCPSocketServer::largeRequests) {
    ++largeInUse_;
    c.large = true;
    c.buffer.reserve(shared_.maxFrameBytes + MCPSocketServer::readSize + 1);
    return true;
  }
  c.waitingForTurn = true;
  turnQueue_.push_back(c.key);
  return false;
}

void ConnectionLoop::settleTurn(Connection& c) {
  if (!c.large || c.busy || c.buffer.size() >= MCPSocketServer::smallRequestBytes)
    return;
  c.large = false;
  --largeInUse_;
  // The turn goes to the connection that has waited longest for one.
  while (!turnQueue_.empty() && largeInUse_ < MCPSocketServer::largeRequests) {
    Connection* other = find(turnQueue_.front());
    turnQueue_.pop_front();
    if (!other || !other->waitingForTurn)
      continue; // closed meanwhile
    other->waitingForTurn = false;
    ++largeInUse_;
    other->large = true;
    other->buffer.reserve(shared_.maxFrameBytes + MCPSocketServer::readSize + 1);
    rearm(*other);
  }
}

bool ConnectionLoop::readSome(Connection& c) {
  if (!c.large && c.buffer.size() >= MCPSocketServer::smallRequestBytes && !takeTurn(c))
    return true;
  char* room = c.buffer.prepare(MCPSocketServer::readSize);
  ssize_t n;
  do {
    n = ::read(c.fd, room, MCPSocketServer::readSize);
  } while (n < 0 && errno == EINTR);
  const int error = errno;
  c.buffer.commit(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (n < 0) {
    if (error == EAGAIN || error == EWOULDBLOCK)
      return true;
    close(c);
    return false;
  }
  if (n == 0) {
    c.peerDone = true;
  } else {
    held(n);
    c.lastProgress = Clock::now();
  }
  return nextRequest(c);
}

bool ConnectionLoop::nextRequest(Connection& c) {
  if (c.busy || c.written < c.out.size())
    return true;
  if (c.closeAfterWrite) {
    close(c);
    return false;
  }
  const std::size_t before = c.buffer.size();
  std::optional<FrameNext> next = c.buffer.take();
  held(static_cast<std::ptrdiff_t>(c.buffer.size()) - static_cast<std::ptrdiff_t>(before));
  if (!next) {
    if (c.peerDone) {
      close(c);
      return false;
    }
    settleTurn(c);
    c.buffer.releaseIfEmpty();
    return true;
  }
  if (next->kind == FrameNext::Kind::tooLarge) {
    held(-static_cast<std::ptrdiff_t>(c.buffer.size()));
    c.buffer = FrameBuffer(shared_.maxFrameBytes);
    c.out = mcpTooLargeReply();
    c.written = 0;
    c.closeAfterWrite = true;
    releasedSinceTrim_ += shared_.maxFrameBytes;
    return flush(c);
  }
  c.busy = true;
  c.inHand = next->bytes.size();
  held(static_cast<std::ptrdiff_t>(c.inHand));
  c.lastActive = ++activity_;
  c.request = std::stop_source();
  c.buffer.releaseIfEmpty();
  {
    std::lock_guard guard(shared_.jobsLock);
    shared_.jobs.push_back({c.key, std::move(next->bytes), c.request});
  }
  shared_.jobsChanged.notify_one();
  return true;
}

bool ConnectionLoop::flush(Connection& c) {
  while (c.written < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.written, c.out.size() - c.written,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.written += static_cast<std::size_t>(n);
      c.lastProgress = Clock::now();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
      return true;
    close(c);
    return false;
  }
  releasedSinceTrim_ += c.out.capacity();
  std::string().swap(c.out);
  c.written = 0;
  return nextRequest(c);
}

void ConnectionLoop::rearm(Connection& c) {
  uint32_t interest = 0;
  if (c.written < c.out.size())
    interest = EPOLLOUT;
  else if (!c.busy && !c.waitingForTurn && !c.peerDone)
    interest = EPOLLIN;
  epoll_event watch{};
  watch.events = interest | EPOLLONESHOT;
  watch.data.u64 = c.key;
  ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &watch);
}

void ConnectionLoop::close(Connection& c) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
  ::close(c.fd);
  held(-static_cast<std::ptrdiff_t>(c.buffer.size() + (c.busy ? c.inHand : 0)));
  releasedSinceTrim_ += c.large ? shared_.maxFrameBytes : c.buffer.size() + c.out.capacity();
  c.busy = false;
  c.buffer = FrameBuffer(shared_.maxFrameBytes);
  settleTurn(c);
  connections_.erase(c.key);
}

void ConnectionLoop::takeReplies() {
  std::vector<MCPSocketServer::Shared::Reply> replies;
  {
    std::lock_guard guard(shared_.jobsLock);
    replies.swap(shared_.replies);
  }
  for (MCPSocketServer::Shared::Reply& reply : replies) {
    Connection* c = find(reply.connection);
    if (!c)
      continue;
    held(-static_cast<std::ptrdiff_t>(c->inHand));
    releasedSinceTrim_ += c->inHand;
    c->inHand = 0;
    c->busy = false;
    settleTurn(*c);
    if (c->peerGone || reply.bytes.empty()) {
      close(*c);
      continue;
    }
    c->out = std::move(reply.bytes);
    c->written = 0;
    c->lastProgress = Clock::now();
    if (flush(*c))
      rearm(*c);
  }
}

void ConnectionLoop::held(std::ptrdiff_t change) {
  buffered_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(buffered_) + change);
  load_.peakBufferedBytes = std::max(load_.peakBufferedBytes, buffered_);
}

void ConnectionLoop::tick() {
  const auto now = Clock::now();
  std::vector<uint64_t> quiet;
  for (auto& [key, c] : connections_)
    if (!c.busy && now - c.lastProgress > std::chrono::seconds(MCPSocketServer::connectionTimeoutSeconds))
      quiet.push_back(key);
  for (const uint64_t key : quiet)
    close(connections_.at(key));
  checkSocketFile();
  listenArmed_ = false; // an accept that ran out of descriptors is tried again
#ifdef __GLIBC__
  if (releasedSinceTrim_ >= trimBytes) {
    // Freed buffers of a megabyte sit in the heap of the thread that used them; give them back.
    ::malloc_trim(0);
    releasedSinceTrim_ = 0;
  }
#endif
}

void ConnectionLoop::checkSocketFile() {
  std::function<void(bool)> report;
  std::vector<bool> changes;
  {
    std::unique_lock guard(shared_.lock);
    if (!shared_.running)
      return;
    struct stat now {};
    const bool ours = ::lstat(shared_.path.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) &&
                      MCPSocketServer::Shared::FileID{now.st_dev, now.st_ino} == shared_.boundFile;
    if (ours)
      return;
    // Removed, renamed or replaced: nobody reaches this socket any more. A new one at the path
    // takes over from the old, which closes; whatever else took the path is removed first, and
    // until a socket can be made, every tick tries again.
    const bool was = shared_.reachable;
    shared_.reachable = false;
    if (was)
      changes.push_back(false);
    try {
      shared_.listenFD = shared_.bindLocked(guard, MCPSocketServer::Shared::Other::replace);
      shared_.reachable = true;
      ++load_.recreated;
      changes.push_back(true);
    } catch (const std::exception&) {
    }
    report = shared_.onReachableChange;
  }
  if (report)
    for (const bool reachable : changes)
      report(reachable);
}

void ConnectionLoop::publish() {
  std::lock_guard guard(shared_.lock);
  load_.connections = connections_.size();
  load_.bufferedBytes = buffered_;
  shared_.load = load_;
}

} // namespace

void MCPSocketServer::Shared::serveConnections() {
  pthread_setname_np(pthread_self(), "brisvane-mcp-io");
  ConnectionLoop(*this).run();
}

void MCPSocketServer::Shared::runRequests() {
  pthread_setname_np(pthread_self(), "brisvane-mcp-rq");
  const std::stop_token shutdown = zarodido::currentStopToken();
  for (;;) {
    Job job;
    {
      std::unique_lock guard(jobsLock);
      if (!jobsChanged.wait(guard, shutdown, [&] { return !jobs.empty(); }))
        return;
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    std::string reply;
    {
      // The server's shutdown stops the request too.
      std::stop_callback onShutdown(shutdown, [&job] { job.request.request_stop(); });
      try {
        reply = mcpAnswer(handler, job.frame, job.request);
      } catch (const std::exception&) {
        // No reply: the connection closes.
      }
    }
    std::string().swap(job.frame);
    {
      std::lock_guard guard(jobsLock);
      replies.push_back({job.connection, std::move(reply)});
    }
    wake();
  }
}

} // namespace mcpkit
