#pragma once

// A link from the helper's front end to the app: one request frame in, one reply frame out.

#include "MCPKit/MCPCommon.h"

namespace mcpkit {

class MCPAppLink {
public:
  virtual ~MCPAppLink() = default;
  /// The reply to one request frame (a JSON object). Throws MCPLinkError. Blocks for the whole
  /// exchange; safe to call from several threads at once.
  virtual json::Value send(const json::Value& request) = 0;
};

} // namespace mcpkit
