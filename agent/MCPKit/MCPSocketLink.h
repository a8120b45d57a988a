#pragma once

#include "MCPKit/MCPAppLink.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace mcpkit {

/// The helper's link to the app socket. A connection that answered a request cleanly is kept open
/// for the next one (up to maxIdleConnections idle, each for at most maxIdleSeconds), so a
/// request costs no connect and the app starts no serving thread for it; concurrent requests use
/// separate connections, one request at a time on each. The app checks the token of every frame
/// and its limits per frame as before; the peer's user was checked when the connection was made
/// and cannot change on it.
///
/// A kept connection that the app has closed meanwhile (it quit, restarted or stopped agent
/// access) is noticed before use, or by the request failing to reach it; then the request goes
/// once more over a fresh connection. It is sent again only when the app cannot have read it: the
/// write failed because the app had closed its end, or the app closed the connection with the
/// request still unread (ECONNRESET). A connection that ends after the app may have read the
/// request is reported, never retried, so a request is never carried out twice.
class MCPSocketLink final : public MCPAppLink {
public:
  static constexpr std::size_t maxIdleConnections = 8;
  /// Well under the app's 600 s receive time-out, so the app never drops a connection that is
  /// about to be used.
  static constexpr int maxIdleSeconds = 60;

  /// `timeout` bounds each direction, in whole seconds (the fraction is dropped; 0 waits forever).
  MCPSocketLink(std::string path, double timeout);
  /// Closes the kept connections.
  ~MCPSocketLink() override;
  MCPSocketLink(const MCPSocketLink&) = delete;
  MCPSocketLink& operator=(const MCPSocketLink&) = delete;

  /// Throws MCPLinkError: appNotRunning when nothing accepts at the path (no socket file, a path
  /// component that is not a folder, connection refused); transport with a short description for
  /// any other connect failure (a path too long, a peer of another user); transport "write failed";
  /// transport "no reply from the app" when the connection ends, fails, times out or sends more
  /// than 4 MiB before a complete line; malformedReply when the line is not a JSON object. A
  /// request the app refuses as too large comes back as the app's reply ("Request too large."),
  /// even when the app closed the connection before the request was written whole.
  json::Value send(const json::Value& request) override;

  const std::string& path() const { return path_; }
  double timeout() const { return timeout_; }

private:
  struct Idle {
    int fd;
    std::chrono::steady_clock::time_point since;
  };

  int connect() const;
  /// A kept connection that is still open and quiet, or -1.
  int takeIdle();
  void keep(int fd);

  std::string path_;
  double timeout_;
  std::mutex lock_;
  std::vector<Idle> idle_;
};

} // namespace mcpkit
