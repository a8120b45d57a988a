#pragma once

// The state an MCPSocketServer shares with its threads (private to MCPSocketServer.cpp and
// MCPSocketConnections.cpp): what the public calls set under `lock`, the queue of requests for the
// request threads and the queue of their replies for the connection thread.

#include "MCPKit/MCPSocketServer.h"
#include "Support/Concurrency/TaskGroup.h"

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <vector>

namespace mcpkit {

struct MCPSocketServer::Shared {
  /// One request line handed to the request threads.
  struct Job {
    uint64_t connection = 0;
    std::string frame;
    std::stop_source request;
  };
  /// The reply of one request, for the connection thread to write.
  struct Reply {
    uint64_t connection = 0;
    std::string bytes;
  };
  /// Which file a socket was bound as.
  struct FileID {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileID&, const FileID&) = default;
  };

  std::string path;
  std::size_t maxFrameBytes;
  MCPFrameHandler handler;

  // Guarded by `lock`. The connection thread takes it only for a few steps, never while it calls
  // out, and calls onReachableChange after releasing it.
  mutable std::mutex lock;
  bool running = false;
  /// The listening socket the connection thread is to serve (-1: none); the connection thread
  /// closes the one it served when this moves on.
  int listenFD = -1;
  FileID boundFile;
  bool reachable = false;
  /// Counts the calls of stop(): connections older than the latest take no further request.
  uint64_t stops = 0;
  std::function<void(bool)> onReachableChange;
  Load load;
  bool threadsStarted = false;

  /// Wakes the connection thread: start, stop, a reply, shutdown.
  int wakeFD = -1;

  std::mutex jobsLock;
  std::condition_variable_any jobsChanged;
  std::deque<Job> jobs;
  std::vector<Reply> replies;

  zarodido::TaskGroup tasks;

  Shared(std::string p, std::size_t max, MCPFrameHandler h)
      : path(std::move(p)), maxFrameBytes(max), handler(std::move(h)) {}
  ~Shared();

  /// What bindLocked does with a file at `path` that is not a socket.
  enum class Other { refuse, replace };
  /// Binds and listens at `path` (the folder prepared, a stale socket removed): start()'s steps,
  /// run under `lock`. Returns the listening descriptor and sets boundFile. Throws as start(); with
  /// Other::replace, anything but a socket at the path (a file, a link, an empty folder) is
  /// removed first (a folder that holds something is renamed to "<path>.moved", "-2", …), and
  /// one that cannot be removed gives "not a socket".
  int bindLocked(const std::unique_lock<std::mutex>& held, Other other = Other::refuse);
  void wake() const;
  std::size_t maxBufferedBytes() const;

  /// The connection thread's loop (MCPSocketConnections.cpp).
  void serveConnections();
  /// A request thread's loop.
  void runRequests();
};

} // namespace mcpkit
