#pragma once

#include "MCPKit/MCPAppLink.h"

#include <string>

namespace mcpkit {

/// The helper's link: a fresh connection to the app socket for every request; one frame written,
/// one reply line read (at most 4 MiB), the connection closed in every case.
class MCPSocketLink final : public MCPAppLink {
public:
  /// `timeout` bounds each direction, in whole seconds (the fraction is dropped; 0 waits forever).
  MCPSocketLink(std::string path, double timeout);

  /// Throws MCPLinkError: appNotRunning when nothing accepts at the path (no socket file, a path
  /// component that is not a folder, connection refused); transport with a short description for
  /// any other connect failure (a path too long, a peer of another user); transport "write failed";
  /// transport "no reply from the app" when the connection ends, fails, times out or sends more
  /// than 4 MiB before a complete line; malformedReply when the line is not a JSON object.
  json::Value send(const json::Value& request) override;

  const std::string& path() const { return path_; }
  double timeout() const { return timeout_; }

private:
  std::string path_;
  double timeout_;
};

} // namespace mcpkit
