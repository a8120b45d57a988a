#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace zarodido {

/// One event of a server-sent-events stream, as SSEParser dispatches it.
struct SSEEvent {
  /// The value of the last "event" field of the event's block; absent when the block had none.
  std::optional<std::string> event;
  /// Every "data" field value of the block, joined with line feeds.
  std::string data;
  /// The last event id seen in the stream so far (it carries over from block to block).
  std::optional<std::string> id;

  friend bool operator==(const SSEEvent&, const SSEEvent&) = default;
};

/// For test output: the three fields, absent ones as "-".
std::ostream& operator<<(std::ostream& out, const SSEEvent& event);

} // namespace zarodido
