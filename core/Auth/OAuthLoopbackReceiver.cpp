#include "Auth/OAuthLoopbackReceiver.h"

#include "Auth/OAuthLoopbackRequest.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/Resumption.h"
#include "Support/Concurrency/TaskHandle.h"
#include "Support/Concurrency/TimerThread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <ostream>
#include <stop_token>
#include <utility>
#include <vector>

namespace zarodido {

void PrintTo(const OAuthRedirectResult& result, std::ostream* out) {
  *out << "OAuthRedirectResult(code: <redacted, " << result.code.size() << " bytes>)";
}

namespace {

MailError loopbackListenerError(std::string detail) {
  return MailError::network(NetworkFailureKind::other, std::move(detail));
}

std::string loopbackPageBytes(int status, std::string_view title, std::string_view message) {
  std::string_view reason = "Bad Request";
  if (status == 200)
    reason = "OK";
  else if (status == 404)
    reason = "Not Found";
  else if (status == 405)
    reason = "Method Not Allowed";
  std::string body;
  body += "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
  body += title;
  body += "</title></head>";
  body += "<body style=\"font-family:-apple-system,sans-serif;text-align:center;margin-top:20vh\">";
  body += "<h2>";
  body += title;
  body += "</h2><p>";
  body += message;
  body += "</p></body></html>";
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  bytes += "Content-Type: text/html; charset=utf-8\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += "Connection: close\r\n";
  bytes += "Cache-Control: no-store\r\n";
  bytes += "Referrer-Policy: no-referrer\r\n";
  bytes += "\r\n";
  bytes += body;
  return bytes;
}

void loopbackCloseQuietly(int fd) {
  if (fd >= 0)
    ::close(fd);
}

} // namespace

// The listener and its connections, served by one thread (the receiver's serial queue). The
// thread holds this object; the receiver holds it too and tells it to close the listener or stop.
// The thread holds the receiver only weakly and falls silent when it is gone.
class OAuthLoopbackReceiver::Loop : public std::enable_shared_from_this<Loop> {
public:
  Loop(int listenFd, int wakeFd, std::weak_ptr<OAuthLoopbackReceiver> owner,
       std::shared_ptr<TimerThread> timers)
      : listenFd_(listenFd), wakeFd_(wakeFd), owner_(std::move(owner)), timers_(std::move(timers)) {
  }

  ~Loop() {
    loopbackCloseQuietly(listenFd_);
    for (auto& [id, connection] : connections_)
      loopbackCloseQuietly(connection.fd);
    loopbackCloseQuietly(wakeFd_);
  }

  /// Stops accepting; connections already accepted are still answered.
  void closeListener() {
    post([](Commands& c) { c.closeListener = true; });
  }
  /// Closes the listener and every connection, and ends the thread.
  void stop() {
    post([](Commands& c) { c.stop = true; });
  }

  /// The thread's body: serves until stopped, or until the listener is closed and no connection
  /// remains.
  void run() {
    ::pthread_setname_np(::pthread_self(), "oauth.loopback");
    for (;;) {
      Commands commands = takeCommands();
      if (commands.stop)
        break;
      if (commands.closeListener && listenFd_ >= 0) {
        loopbackCloseQuietly(listenFd_);
        listenFd_ = -1;
      }
      for (const std::uint64_t id : commands.closeConnections)
        dropConnection(id);
      if (listenFd_ < 0 && connections_.empty())
        break;

      std::vector<pollfd> fds;
      std::vector<std::uint64_t> ids;
      fds.push_back({wakeFd_, POLLIN, 0});
      if (listenFd_ >= 0)
        fds.push_back({listenFd_, POLLIN, 0});
      for (const auto& [id, connection] : connections_) {
        const short events = connection.outgoing.empty() ? POLLIN : POLLOUT;
        fds.push_back({connection.fd, events, 0});
        ids.push_back(id);
      }
      const int ready = ::poll(fds.data(), fds.size(), -1);
      if (ready < 0) {
        if (errno == EINTR)
          continue;
        failListener();
        break;
      }
      std::size_t index = 1;
      if (listenFd_ >= 0) {
        if (fds[index].revents & (POLLERR | POLLNVAL)) {
          failListener();
          break;
        }
        if (fds[index].revents & POLLIN)
          acceptConnections();
        ++index;
      }
      for (std::size_t i = 0; i < ids.size(); ++i, ++index) {
        if (fds[index].revents == 0)
          continue;
        const auto found = connections_.find(ids[i]);
        if (found == connections_.end())
          continue;
        if (!found->second.outgoing.empty())
          writeSome(ids[i]);
        else
          readSome(ids[i]);
      }
    }
    for (auto& [id, connection] : connections_) {
      timers_->cancel(connection.timer);
      loopbackCloseQuietly(connection.fd);
    }
    connections_.clear();
  }

private:
  struct Commands {
    bool closeListener = false;
    bool stop = false;
    std::vector<std::uint64_t> closeConnections;
  };
  struct Connection {
    int fd = -1;
    std::string buffer;
    std::string outgoing;
    TimerThread::TimerID timer = 0;
  };

  template <class Change> void post(Change change) {
    {
      std::lock_guard guard(commandsLock_);
      change(commands_);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
  }

  Commands takeCommands() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto drained = ::read(wakeFd_, &count, sizeof count);
    std::lock_guard guard(commandsLock_);
    Commands taken = commands_;
    commands_.closeConnections.clear();
    commands_.closeListener = false;
    return taken;
  }

  void failListener() {
    if (auto owner = owner_.lock())
      owner->finish(loopbackListenerError("loopback listener failed"));
  }

  void acceptConnections() {
    for (;;) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED)
          continue;
        return; // EAGAIN, or a passing shortage of descriptors: try at the next wake-up
      }
      auto owner = owner_.lock();
      if (!owner || owner->hasOutcome()) {
        ::close(fd); // the sign-in is over: closed without an answer
        continue;
      }
      const std::uint64_t id = nextID_++;
      Connection connection;
      connection.fd = fd;
      std::weak_ptr<Loop> weakSelf = weak_from_this();
      connection.timer = timers_->scheduleAfter(connectionLifetime, [weakSelf, id] {
        if (auto self = weakSelf.lock())
          self->post([id](Commands& c) { c.closeConnections.push_back(id); });
      });
      connections_.emplace(id, std::move(connection));
    }
  }

  void dropConnection(std::uint64_t id) {
    const auto found = connections_.find(id);
    if (found == connections_.end())
      return;
    timers_->cancel(found->second.timer);
    loopbackCloseQuietly(found->second.fd);
    connections_.erase(found);
  }

  void readSome(std::uint64_t id) {
    Connection& connection = connections_.at(id);
    char chunk[readChunkBytes];
    const ssize_t count = ::recv(connection.fd, chunk, sizeof chunk, 0);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
      return;
    auto owner = owner_.lock();
    if (!owner) {
      dropConnection(id);
      return;
    }
    if (count > 0)
      connection.buffer.append(chunk, static_cast<std::size_t>(count));
    if (const std::size_t blank = connection.buffer.find("\r\n\r\n"); blank != std::string::npos) {
      const OAuthLoopbackPage page =
          owner->respond(std::string_view(connection.buffer).substr(0, blank));
      answer(id, page);
      return;
    }
    if (count <= 0 || connection.buffer.size() >= maxHeadBytes)
      answer(id, OAuthLoopbackPage{400, "Bad request", "The request could not be read."});
  }

  void answer(std::uint64_t id, const OAuthLoopbackPage& page) {
    Connection& connection = connections_.at(id);
    connection.buffer.clear();
    connection.outgoing = loopbackPageBytes(page.status, page.title, page.message);
    writeSome(id);
  }

  void writeSome(std::uint64_t id) {
    Connection& connection = connections_.at(id);
    while (!connection.outgoing.empty()) {
      const ssize_t sent = ::send(connection.fd, connection.outgoing.data(),
                                  connection.outgoing.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR)
          continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
          return; // wait for POLLOUT
        break;    // failed: the connection is closed all the same
      }
      connection.outgoing.erase(0, static_cast<std::size_t>(sent));
    }
    ::shutdown(connection.fd, SHUT_WR);
    // Read what the peer already sent, so that closing does not reset the connection (which could
    // discard the page before the browser reads it).
    char discard[readChunkBytes];
    for (int i = 0; i < 8 && ::recv(connection.fd, discard, sizeof discard, 0) > 0; ++i) {
    }
    dropConnection(id);
  }

  int listenFd_;
  const int wakeFd_;
  const std::weak_ptr<OAuthLoopbackReceiver> owner_;
  const std::shared_ptr<TimerThread> timers_;
  std::mutex commandsLock_; // leaf: guards commands_
  Commands commands_;
  std::map<std::uint64_t, Connection> connections_; // the loop thread's alone
  std::uint64_t nextID_ = 1;
};

std::shared_ptr<OAuthLoopbackReceiver>
OAuthLoopbackReceiver::make(std::string expectedState, std::string path, double timeout,
                            std::shared_ptr<TimerThread> timers) {
  return std::shared_ptr<OAuthLoopbackReceiver>(new OAuthLoopbackReceiver(
      std::move(expectedState), std::move(path), timeout, std::move(timers)));
}

namespace {

std::string loopbackNormalisedPath(std::string path) {
  if (path.empty() || path.front() != '/')
    path.insert(path.begin(), '/');
  return path;
}

double loopbackClampedTimeout(double timeout) {
  if (!(timeout > 0))
    return 0; // negative and NaN
  return std::min(timeout, 1e9);
}

std::shared_ptr<TimerThread> loopbackTimers(std::shared_ptr<TimerThread> timers) {
  if (timers)
    return timers;
  return std::shared_ptr<TimerThread>(&TimerThread::shared(), [](TimerThread*) {});
}

} // namespace

OAuthLoopbackReceiver::OAuthLoopbackReceiver(std::string expectedState, std::string path,
                                             double timeout, std::shared_ptr<TimerThread> timers)
    : path_(loopbackNormalisedPath(std::move(path))), expectedState_(std::move(expectedState)),
      timeout_(loopbackClampedTimeout(timeout)), timers_(loopbackTimers(std::move(timers))) {}

OAuthLoopbackReceiver::~OAuthLoopbackReceiver() {
  // Nobody else can hold the lock now: every holder keeps a strong reference while it does.
  if (timeoutTimer_)
    timers_->cancel(*timeoutTimer_);
  if (listener_)
    listener_->stop();
}

std::optional<std::string> OAuthLoopbackReceiver::redirectURI() const {
  std::lock_guard guard(lock_);
  if (!boundPort_)
    return std::nullopt;
  return "http://127.0.0.1:" + std::to_string(*boundPort_) + path_;
}

uint16_t OAuthLoopbackReceiver::start() {
  {
    std::lock_guard guard(lock_);
    if (started_)
      throw loopbackListenerError("loopback listener failed");
    started_ = true;
  }
  const int listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd < 0)
    throw loopbackListenerError("cannot create loopback listener");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // 127.0.0.1 only, never any other address
  address.sin_port = 0;                             // the system picks the port
  if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd, 16) != 0) {
    ::close(listenFd);
    MailError failed = loopbackListenerError("loopback listener failed");
    finish(failed);
    throw failed;
  }
  sockaddr_in bound{};
  socklen_t boundLength = sizeof bound;
  if (::getsockname(listenFd, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0 ||
      ntohs(bound.sin_port) == 0) {
    ::close(listenFd);
    throw loopbackListenerError("listener has no port");
  }
  const uint16_t port = ntohs(bound.sin_port);
  const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    ::close(listenFd);
    throw loopbackListenerError("cannot create loopback listener");
  }
  auto loop = std::make_shared<Loop>(listenFd, wakeFd, weak_from_this(), timers_);
  try {
    TaskHandle::spawnDetached([loop] { loop->run(); });
  } catch (const std::system_error&) {
    throw loopbackListenerError("cannot create loopback listener");
  }

  bool finished = false;
  {
    std::lock_guard guard(lock_);
    listener_ = loop;
    boundPort_ = port;
    finished = outcome_.has_value();
  }
  if (finished) {
    loop->closeListener();
    return port;
  }

  std::weak_ptr<OAuthLoopbackReceiver> weakSelf = weak_from_this();
  const TimerThread::TimerID timer = timers_->scheduleAfter(timeout_, [weakSelf] {
    if (auto self = weakSelf.lock())
      self->finish(MailError::network(NetworkFailureKind::timeout, "authorization timed out"));
  });
  bool stale = false;
  {
    std::lock_guard guard(lock_);
    stale = outcome_.has_value();
    if (!stale)
      timeoutTimer_ = timer;
  }
  if (stale)
    timers_->cancel(timer);
  return port;
}

OAuthRedirectResult OAuthLoopbackReceiver::awaitRedirect() {
  auto waiter = std::make_shared<Resumption>();
  std::optional<Outcome> result;
  {
    // Cancelling the waiting task ends the sign-in. The callback is destroyed below, with no lock
    // held, as it takes the lock itself.
    std::stop_callback onCancel(currentStopToken(), [this] { cancel(); });
    {
      std::lock_guard guard(lock_);
      if (outcome_)
        result = outcome_;
      else
        waiter_ = waiter;
    }
    if (!result) {
      waiter->wait();
      std::lock_guard guard(lock_);
      result = outcome_;
    }
  }
  if (const auto* code = std::get_if<OAuthRedirectResult>(&*result))
    return *code;
  throw std::get<MailError>(*result);
}

void OAuthLoopbackReceiver::cancel() {
  finish(MailError::cancelled());
}

bool OAuthLoopbackReceiver::hasOutcome() const {
  std::lock_guard guard(lock_);
  return outcome_.has_value();
}

void OAuthLoopbackReceiver::finish(Outcome outcome) {
  std::shared_ptr<Resumption> waiter;
  std::optional<std::uint64_t> timer;
  std::shared_ptr<Loop> listener;
  {
    std::lock_guard guard(lock_);
    if (outcome_)
      return;
    outcome_ = std::move(outcome);
    waiter = std::exchange(waiter_, nullptr);
    timer = std::exchange(timeoutTimer_, std::nullopt);
    listener = listener_;
  }
  if (timer)
    timers_->cancel(*timer);
  if (listener)
    listener->closeListener();
  if (waiter)
    waiter->resume();
}

OAuthLoopbackPage OAuthLoopbackReceiver::respond(std::string_view head) {
  std::optional<std::uint16_t> port;
  {
    std::lock_guard guard(lock_);
    port = boundPort_;
  }
  OAuthLoopbackVerdict verdict = judgeOAuthLoopbackRequest(head, port, path_, expectedState_);
  if (verdict.outcome)
    finish(std::move(*verdict.outcome));
  return verdict.page;
}

} // namespace zarodido
