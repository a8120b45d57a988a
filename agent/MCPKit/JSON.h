#pragma once

// How the agent-access library writes JSON, and how it reads frames. Every frame, tool result and
// JSON-RPC reply is written by JSON::data: compact, the keys of every object sorted, "/" not
// escaped, integers as plain integers.

#include "MCPKit/MCPCommon.h"

#include <optional>
#include <string>
#include <string_view>

namespace mcpkit {

struct JSON {
  /// The compact UTF-8 text of value. value must be an object or an array at the top whose numbers
  /// are finite; anything else (a bare text or number, NaN, binary data) gives the two bytes "{}".
  /// Never fails.
  static std::string data(const json::Value& value);

  /// data(value) as text (the same bytes; ill-formed UTF-8 never appears in it).
  static std::string string(const json::Value& value);

  /// Parses bytes as JSON with any top-level value; returns it when it is an object, nothing when
  /// the text does not parse (ill-formed UTF-8, trailing bytes, nesting deeper than the reader's
  /// cap) or holds another kind of value. Never fails.
  static std::optional<json::Value> object(std::string_view bytes);

  /// Parses bytes as JSON with any top-level value; nothing when they do not parse.
  static std::optional<json::Value> parse(std::string_view bytes);
};

} // namespace mcpkit
