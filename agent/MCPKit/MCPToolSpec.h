#pragma once

// One tool as agents are offered it.

#include "MCPKit/MCPCommon.h"

#include <ostream>
#include <string>

namespace mcpkit {

struct MCPToolSpec {
  /// The name agents call.
  std::string name;
  /// Short title for people.
  std::string title;
  /// The text agents read.
  std::string description;
  /// A JSON Schema object as JSON text.
  std::string inputSchema;
  /// The permission id that guards the tool.
  std::string permission;
  /// True when the tool changes something (flags, labels, drafts, sent mail, workflows).
  bool writes = false;

  /// The entry of this tool in a tool listing: {"name", "title", "description", "inputSchema" (the
  /// schema text parsed; {"type": "object"} when it does not parse to an object), "annotations":
  /// {"readOnlyHint": not writes, "destructiveHint": false, "openWorldHint": false}}. Never fails.
  json::Value listing() const;

  friend bool operator==(const MCPToolSpec&, const MCPToolSpec&) = default;
};

std::ostream& operator<<(std::ostream& out, const MCPToolSpec& spec);

} // namespace mcpkit
