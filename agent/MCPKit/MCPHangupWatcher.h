#pragma once

// Notices when the peer of a connection closes while a request of that connection is being
// handled, so that the request's stop token can fire: an agent whose helper went away must not
// have a send confirmed and carried out on its behalf after it can no longer be told. One thread
// per watcher waits in epoll on every watched connection; only a full close of the peer counts
// (a peer that merely shut down its writing side still waits for its reply).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace mcpkit {

class MCPHangupWatcher {
public:
  /// Starts the watching thread. Throws std::system_error when it cannot.
  MCPHangupWatcher();
  /// Stops the thread and waits for it. Must not run on the watching thread.
  ~MCPHangupWatcher();
  MCPHangupWatcher(const MCPHangupWatcher&) = delete;
  MCPHangupWatcher& operator=(const MCPHangupWatcher&) = delete;

  /// While alive, a hang-up of fd's peer requests stop on `source` (once). Destroy it before the
  /// descriptor is closed.
  class Registration {
  public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    ~Registration();

  private:
    friend class MCPHangupWatcher;
    Registration(MCPHangupWatcher* watcher, uint64_t id, int fd)
        : watcher_(watcher), id_(id), fd_(fd) {}
    MCPHangupWatcher* watcher_ = nullptr;
    uint64_t id_ = 0;
    int fd_ = -1;
  };

  /// Watches fd; when the descriptor cannot be watched (the kernel refuses), nothing is watched.
  Registration watch(int fd, std::stop_source source);

private:
  void run();
  void unwatch(uint64_t id, int fd);

  int epoll_ = -1;
  int wake_ = -1;
  std::mutex lock_;
  uint64_t nextID_ = 1;
  std::map<uint64_t, std::stop_source> watched_;
  std::thread thread_;
};

} // namespace mcpkit
