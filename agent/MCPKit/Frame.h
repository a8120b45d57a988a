#pragma once

// One frame of the app socket: a JSON object written compactly on one line, ended by one line feed.
// The helper's JSON-RPC replies on standard output use the same form.

#include "MCPKit/MCPCommon.h"

#include <string>

namespace mcpkit {

struct Frame {
  /// JSON::data(object) with every line-feed byte removed, then one line feed. An object that
  /// cannot be written becomes "{}" and a line feed. Never fails.
  static std::string encode(const json::Value& object);
};

} // namespace mcpkit
