#pragma once

// The app's end of the app socket: a Unix-domain stream socket, mode 0600 in a private folder
// (0700, owned by the user), that accepts only peers running as this user (SO_PEERCRED).
//
// Everything a local peer can make the app hold is bounded, whatever it opens or sends:
// - connections: at most maxConnections. One more evicts the connection that has been quiet the
//   longest of those without a request in hand (an idle kept-open connection, or one that sends a
//   line and never ends it); when every connection has a request in hand, the newcomer gets the
//   refusal an agent over its request rate gets and is closed;
// - threads: one thread reads and writes every connection without blocking; requestThreads
//   threads run the requests, in the order their lines were completed, one at a time per
//   connection (its lines are answered in order);
// - bytes: a connection holds up to smallRequestBytes of an unfinished request; a longer request
//   needs one of largeRequests turns, which connections take in the order they ask (one waiting
//   for a turn is not read meanwhile), so the bytes held across all connections stay under
//   maxBufferedBytes(). Buffers are released as their requests are handed on and when connections
//   close, and the memory is given back to the system.
//
// The socket file is looked at every socketCheckSeconds: when it was removed or replaced, a new
// socket is made at the path (reachable() is false meanwhile, and the change is reported). What
// took its place in the private folder (a regular file, a link, a dangling one included, an empty
// folder) is removed for it, a folder holding something moved aside; a socket another server
// answers at is left alone, tried again at each look.

#include "MCPKit/MCPServe.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mcpkit {

class MCPSocketServer {
public:
  static constexpr int listenBacklog = 16;
  /// A connection that moves no byte for this long (waiting for a request, or for its peer to read
  /// a reply) is closed, in seconds.
  static constexpr long connectionTimeoutSeconds = 600;
  static constexpr std::size_t maxConnections = 64;
  static constexpr std::size_t requestThreads = 16;
  static constexpr std::size_t smallRequestBytes = 65536;
  static constexpr std::size_t largeRequests = 8;
  /// Bytes read from a connection at a time.
  static constexpr std::size_t readSize = 16384;
  static constexpr double socketCheckSeconds = 1;

  /// What the server holds and has done, for diagnostics and tests.
  struct Load {
    std::size_t connections = 0;
    /// Request bytes held: unfinished lines and lines in hand.
    std::size_t bufferedBytes = 0;
    std::size_t peakBufferedBytes = 0;
    uint64_t accepted = 0;
    /// Closed to make room for a newer connection.
    uint64_t evicted = 0;
    /// Turned away because every connection had a request in hand.
    uint64_t refused = 0;
    /// Times a new socket was made because the file went missing.
    uint64_t recreated = 0;
  };

  MCPSocketServer(std::string path, std::size_t maxFrameBytes, MCPFrameHandler handler);
  /// Stops accepting, ends the connections still served (their requests see cancellation) and
  /// waits for every thread of the server.
  ~MCPSocketServer();
  MCPSocketServer(const MCPSocketServer&) = delete;
  MCPSocketServer& operator=(const MCPSocketServer&) = delete;

  /// Starts listening; does nothing while running. Prepares the socket's folder as a private
  /// folder; removes a stale socket (one nobody answers at). Throws MCPSocketError:
  /// insecureDirectory (the folder is not private: a link, another owner, bits that will not
  /// clear), system "not a socket" with EEXIST (17) for another kind of file at the path,
  /// alreadyRunning when a server answers there, pathTooLong, system "socket", "bind", "chmod" or
  /// "listen" with the error number; and zarodido::files::FileError when the folder cannot be
  /// created. A failed start leaves no socket file of its own behind. The server's threads start
  /// with its first start.
  void start();

  /// Stops accepting and removes the socket file. Connections take no further request: one
  /// waiting for its next request closes at once, one handling a request answers it and then
  /// closes. The server can be started again.
  void stop();

  bool isRunning() const;

  /// While running: whether the socket file at the path is this server's (false from the moment
  /// it is found removed or replaced until a new one is made).
  bool reachable() const;

  /// Called (on the server's thread) whenever reachable() changes. Set it before start().
  void setOnReachableChange(std::function<void(bool reachable)> callback);

  /// The bound on the request bytes held across all connections.
  std::size_t maxBufferedBytes() const;

  Load load() const;

  const std::string& path() const { return path_; }

  struct Shared;

private:
  std::string path_;
  std::shared_ptr<Shared> shared_;
};

} // namespace mcpkit
