#include "MCPKit/MCPSocketServer.h"

#include "MCPKit/MCPHangupWatcher.h"
#include "MCPKit/MCPPaths.h"
#include "MCPKit/MCPSocketError.h"
#include "MCPKit/Posix.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/TaskGroup.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

namespace mcpkit {
namespace {

constexpr int acceptPollMilliseconds = 200;

void nameThread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

} // namespace

struct MCPSocketServer::Shared {
  std::size_t maxFrameBytes;
  MCPFrameHandler handler;
  MCPHangupWatcher watcher;
  mutable std::mutex lock;
  int listenFD = -1;
  bool running = false;
  /// Wakes the current accept loop when the server stops.
  int wakeFD = -1;
  /// The connections being served; a descriptor leaves before it is closed.
  std::set<int> connections;
  zarodido::TaskGroup tasks;

  Shared(std::size_t max, MCPFrameHandler h) : maxFrameBytes(max), handler(std::move(h)) {}

  void acceptLoop(int fd, int wake);
  void serve(int connection);
};

void MCPSocketServer::Shared::serve(int connection) {
  nameThread("brisvane-mcp-co");
  bool serving = false;
  {
    // A connection accepted just before stop() is closed unserved.
    std::lock_guard guard(lock);
    if (running)
      serving = connections.insert(connection).second;
  }
  if (serving) {
    // Shutting the server down wakes a connection blocked in read.
    std::stop_callback wake(zarodido::currentStopToken(),
                            [connection] { ::shutdown(connection, SHUT_RDWR); });
    mcpServeFrames(connection, maxFrameBytes, handler, &watcher);
  }
  {
    std::lock_guard guard(lock);
    connections.erase(connection);
  }
  ::close(connection);
}

void MCPSocketServer::Shared::acceptLoop(int fd, int wake) {
  nameThread("brisvane-mcp-ac");
  for (;;) {
    {
      std::lock_guard guard(lock);
      if (!running || listenFD != fd)
        break;
    }
    pollfd watched[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(watched, 2, acceptPollMilliseconds);
    if (ready <= 0 || zarodido::isCancelled())
      continue;
    if (watched[1].revents != 0)
      continue; // stop() was called; the check above ends the loop
    if ((watched[0].revents & POLLIN) == 0)
      continue;
    const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const std::optional<uid_t> peer = Posix::peerUID(connection);
    if (!peer || *peer != ::geteuid()) {
      ::close(connection);
      continue;
    }
    Posix::setTimeouts(connection, connectionTimeoutSeconds);
    bool started = false;
    try {
      started = static_cast<bool>(tasks.spawn([this, connection] { serve(connection); }));
    } catch (const std::exception&) {
    }
    if (!started)
      ::close(connection);
  }
  ::close(fd);
  ::close(wake);
}

MCPSocketServer::MCPSocketServer(std::string path, std::size_t maxFrameBytes,
                                 MCPFrameHandler handler)
    : path_(std::move(path)), shared_(std::make_shared<Shared>(maxFrameBytes, std::move(handler))) {
}

MCPSocketServer::~MCPSocketServer() {
  stop();
  shared_->tasks.shutdown();
}

void MCPSocketServer::start() {
  std::lock_guard guard(shared_->lock);
  if (shared_->running)
    return;
  MCPPaths::preparePrivateDirectory(std::filesystem::path(path_).parent_path());

  struct stat existing {};
  if (::lstat(path_.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode))
      throw MCPSocketError::system("not a socket", EEXIST);
    bool answered = false;
    try {
      ::close(Posix::connect(path_));
      answered = true;
    } catch (const MCPSocketError&) {
    }
    if (answered)
      throw MCPSocketError::alreadyRunning();
    ::unlink(path_.c_str());
  }

  const sockaddr_un address = Posix::address(path_);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw MCPSocketError::system("socket", errno);
  // The folder is private, so nobody else can reach the socket in the moment between bind and
  // chmod; the process-wide umask is left alone (other threads create files meanwhile).
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    throw MCPSocketError::system("bind", error);
  }
  const auto failAfterBind = [&](const char* call) {
    const int error = errno;
    ::close(fd);
    ::unlink(path_.c_str());
    return MCPSocketError::system(call, error);
  };
  if (::chmod(path_.c_str(), 0600) != 0)
    throw failAfterBind("chmod");
  if (::listen(fd, listenBacklog) != 0)
    throw failAfterBind("listen");
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0)
    throw failAfterBind("listen");

  shared_->listenFD = fd;
  shared_->running = true;
  shared_->wakeFD = wake;
  // The loop holds the shared state, not the server, and ends when listenFD moves on.
  std::weak_ptr<Shared> weak = shared_;
  try {
    shared_->tasks.spawn([weak, fd, wake] {
      if (std::shared_ptr<Shared> shared = weak.lock())
        shared->acceptLoop(fd, wake);
    });
  } catch (const std::exception&) {
    shared_->listenFD = -1;
    shared_->running = false;
    shared_->wakeFD = -1;
    ::close(fd);
    ::close(wake);
    ::unlink(path_.c_str());
    throw MCPSocketError::system("listen", EAGAIN);
  }
}

void MCPSocketServer::stop() {
  bool wasRunning;
  {
    std::lock_guard guard(shared_->lock);
    wasRunning = shared_->running;
    shared_->running = false;
    shared_->listenFD = -1;
    if (shared_->wakeFD >= 0) {
      const uint64_t one = 1;
      (void)::write(shared_->wakeFD, &one, sizeof one);
      shared_->wakeFD = -1;
    }
    // Kept-open connections take no new request once agent access stops: their reading side
    // ends, so a connection between requests closes now and one with a request in hand answers
    // it (the request is not cancelled) and then closes.
    for (const int connection : shared_->connections)
      ::shutdown(connection, SHUT_RD);
  }
  if (wasRunning)
    ::unlink(path_.c_str());
}

bool MCPSocketServer::isRunning() const {
  std::lock_guard guard(shared_->lock);
  return shared_->running;
}

} // namespace mcpkit
