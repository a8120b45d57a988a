#include "MCPKit/MCPSocketServer.h"

#include "MCPKit/MCPPaths.h"
#include "MCPKit/MCPSocketError.h"
#include "MCPKit/MCPSocketServerShared.h"
#include "MCPKit/Posix.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace mcpkit {

MCPSocketServer::Shared::~Shared() {
  if (wakeFD >= 0)
    ::close(wakeFD);
}

namespace {

// Renames what is at path to an unused name beside it ("s.sock.moved", "s.sock.moved-2", …).
bool movedAside(const std::string& path) {
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string aside =
        path + ".moved" + (attempt == 1 ? std::string() : "-" + std::to_string(attempt));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    if (errno != EEXIST)
      return false;
  }
  return false;
}

} // namespace

int MCPSocketServer::Shared::bindLocked(const std::unique_lock<std::mutex>&, Other other) {
  MCPPaths::preparePrivateDirectory(std::filesystem::path(path).parent_path());

  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      // Only this user can write in the private folder, so what sits at the socket's path is
      // this user's leftover, never someone else's file; a link is removed, not what it names,
      // and a folder that holds something is moved aside whole, not emptied.
      const bool removed =
          other == Other::replace &&
          (S_ISDIR(existing.st_mode) ? ::rmdir(path.c_str()) == 0 || movedAside(path)
                                     : ::unlink(path.c_str()) == 0);
      if (!removed)
        throw MCPSocketError::system("not a socket", EEXIST);
    } else {
      bool answered = false;
      try {
        ::close(Posix::connect(path));
        answered = true;
      } catch (const MCPSocketError&) {
      }
      if (answered)
        throw MCPSocketError::alreadyRunning();
      ::unlink(path.c_str());
    }
  }

  const sockaddr_un address = Posix::address(path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
    ::unlink(path.c_str());
    return MCPSocketError::system(call, error);
  };
  if (::chmod(path.c_str(), 0600) != 0)
    throw failAfterBind("chmod");
  struct stat bound {};
  if (::lstat(path.c_str(), &bound) != 0)
    throw failAfterBind("chmod");
  if (::listen(fd, listenBacklog) != 0)
    throw failAfterBind("listen");
  boundFile = {bound.st_dev, bound.st_ino};
  return fd;
}

void MCPSocketServer::Shared::wake() const {
  const uint64_t one = 1;
  (void)!::write(wakeFD, &one, sizeof one);
}

std::size_t MCPSocketServer::Shared::maxBufferedBytes() const {
  return maxConnections * (smallRequestBytes + readSize) + largeRequests * (maxFrameBytes + readSize);
}

MCPSocketServer::MCPSocketServer(std::string path, std::size_t maxFrameBytes,
                                 MCPFrameHandler handler)
    : path_(path), shared_(std::make_shared<Shared>(std::move(path), maxFrameBytes,
                                                    std::move(handler))) {
  shared_->wakeFD = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

MCPSocketServer::~MCPSocketServer() {
  stop();
  shared_->tasks.shutdown();
}

void MCPSocketServer::start() {
  std::unique_lock guard(shared_->lock);
  if (shared_->running)
    return;
  if (shared_->wakeFD < 0)
    throw MCPSocketError::system("listen", EMFILE);
  const int fd = shared_->bindLocked(guard);
  if (!shared_->threadsStarted) {
    // The threads hold the shared state, not the server; they end when the server's destructor
    // cancels them.
    try {
      std::weak_ptr<Shared> weak = shared_;
      shared_->tasks.spawn([weak] {
        if (std::shared_ptr<Shared> shared = weak.lock())
          shared->serveConnections();
      });
      for (std::size_t i = 0; i < requestThreads; ++i)
        shared_->tasks.spawn([weak] {
          if (std::shared_ptr<Shared> shared = weak.lock())
            shared->runRequests();
        });
    } catch (const std::exception&) {
      // Threads already started wait for work that never comes until the destructor ends them.
      ::close(fd);
      ::unlink(path_.c_str());
      throw MCPSocketError::system("listen", EAGAIN);
    }
    shared_->threadsStarted = true;
  }
  shared_->listenFD = fd;
  shared_->running = true;
  shared_->reachable = true;
  shared_->wake();
}

void MCPSocketServer::stop() {
  bool wasRunning;
  {
    std::lock_guard guard(shared_->lock);
    wasRunning = shared_->running;
    shared_->running = false;
    shared_->listenFD = -1;
    shared_->reachable = false;
    ++shared_->stops;
    if (shared_->wakeFD >= 0)
      shared_->wake();
  }
  if (wasRunning)
    ::unlink(path_.c_str());
}

bool MCPSocketServer::isRunning() const {
  std::lock_guard guard(shared_->lock);
  return shared_->running;
}

bool MCPSocketServer::reachable() const {
  std::lock_guard guard(shared_->lock);
  return shared_->running && shared_->reachable;
}

void MCPSocketServer::setOnReachableChange(std::function<void(bool)> callback) {
  std::lock_guard guard(shared_->lock);
  shared_->onReachableChange = std::move(callback);
}

std::size_t MCPSocketServer::maxBufferedBytes() const { return shared_->maxBufferedBytes(); }

MCPSocketServer::Load MCPSocketServer::load() const {
  std::lock_guard guard(shared_->lock);
  return shared_->load;
}

} // namespace mcpkit
