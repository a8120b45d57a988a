#pragma once

#include "MCPKit/MCPAppLink.h"
#include "MCPKit/MCPServe.h"

namespace mcpkit {

/// The same exchange as the socket link inside one process, over a socket pair served by its own
/// thread with the handler (a request limit of 1 MiB).
class MCPPairLink final : public MCPAppLink {
public:
  explicit MCPPairLink(MCPFrameHandler handler);

  /// Throws MCPLinkError: transport "socketpair" when no pair can be made, transport "write" when
  /// the request cannot be written and no reply waits (a request over the limit gets the served
  /// side's "Request too large." reply), malformedReply for anything but a reply line holding a JSON
  /// object. Returns after the serving thread has ended.
  json::Value send(const json::Value& request) override;

private:
  MCPFrameHandler handler_;
};

} // namespace mcpkit
