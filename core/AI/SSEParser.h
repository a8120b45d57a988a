#pragma once

// Reads the bytes of a "text/event-stream" answer, in chunks of any size, into SSEEvent values:
// the line format of the HTML standard (fields, the colon, comments, dispatch at a blank line, the
// last event id) with a hard limit on the length of one line, and delivery of an unfinished last
// block when the stream ends. Any chunking of the same bytes gives the same events.

#include "AI/SSEEvent.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// A mutable value owned by one reader; not safe for concurrent use. Memory is bounded by the line
/// limit plus the data lines of one block (each of them a line within the limit).
class SSEParser {
public:
  /// The line limit the AI streaming transport uses.
  static constexpr std::size_t transportLineLimit = 262'144;

  /// maxLineBytes: the longest line accepted, in bytes (line ends not counted).
  explicit SSEParser(std::size_t maxLineBytes);

  /// Hands each event that bytes complete to onEvent as it completes, in order. A line (or a CR
  /// LF pair) may span calls. Memory is the line limit and one block's data lines, however many
  /// events bytes complete: no list of them is gathered (a stream of "data\n\n" would make an
  /// event of some hundred bytes per six). Throws MailError protocolViolation responseTooLarge
  /// "SSE line too long" when a line grows past maxLineBytes; the events before it have been
  /// handed over, and the parser is not to be used again. A UTF-8 byte-order mark at the very
  /// start is skipped. Invalid UTF-8 never fails: it reads as U+FFFD.
  void feed(std::string_view bytes, const std::function<void(SSEEvent&&)>& onEvent);

  /// Hands the event that the end of the stream completes (none or one) to onEvent: a line
  /// without its line end is handled as a complete line, and a block not closed by a blank line
  /// is dispatched. Throws only what onEvent throws.
  void finish(const std::function<void(SSEEvent&&)>& onEvent);

private:
  /// Handles one complete line and returns the event it completes.
  std::optional<SSEEvent> processLine(std::string_view line);
  /// processLine of the collected line, which is emptied.
  std::optional<SSEEvent> processCollectedLine();
  std::optional<SSEEvent> dispatch();
  void appendToLine(std::string_view run);

  std::size_t maxLineBytes_;
  std::string lineBuffer_;
  bool pendingCR_ = false;
  std::optional<std::string> eventName_;
  std::vector<std::string> dataLines_;
  std::optional<std::string> lastEventID_;
  bool checkingBOM_ = true;
};

} // namespace zarodido
