#pragma once

// The app's end of the app socket: a Unix-domain stream socket, mode 0600 in a private folder
// (0700, owned by the user), that accepts only peers running as this user (SO_PEERCRED). One
// accept thread; one thread per connection, each serving its request lines one after another
// (mcpServe) with the handler, while different connections run concurrently. The helper keeps
// its connections open across requests, so a thread starts per connection, not per request.

#include "MCPKit/MCPServe.h"

#include <cstddef>
#include <memory>
#include <string>

namespace mcpkit {

class MCPSocketServer {
public:
  static constexpr int listenBacklog = 16;
  /// Send and receive time-out of accepted connections, in seconds.
  static constexpr long connectionTimeoutSeconds = 600;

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
  /// created. A failed start leaves no socket file of its own behind.
  void start();

  /// Stops accepting and removes the socket file. Connections take no further request: one
  /// waiting for its next request closes at once, one handling a request answers it and then
  /// closes. The server can be started again.
  void stop();

  bool isRunning() const;

  const std::string& path() const { return path_; }

private:
  struct Shared;

  std::string path_;
  std::shared_ptr<Shared> shared_;
};

} // namespace mcpkit
