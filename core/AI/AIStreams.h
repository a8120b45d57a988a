#pragma once

#include "Contracts/AIProvider.h"

#include <functional>
#include <string>

namespace zarodido {

/// Turns a blocking body that produces text into a cancellable stream of text (AITextStream).
struct AIStreams {
  AIStreams() = delete;

  /// Hands one piece of text to the stream's consumer; never blocks, never fails.
  using Emit = std::function<void(std::string)>;
  using Body = std::function<void(const Emit& emit)>;

  /// Starts body at once on a task of its own (the caller's cancellation does not reach it) and
  /// returns the stream of what it emits, kept in an unbounded buffer so that a slow consumer
  /// never stalls the body. Pieces the consumer has not taken yet are joined into one, so a body
  /// that runs ahead costs the buffer its text, not an object per piece. When body returns, the
  /// stream ends normally; when it throws, the stream ends with MailError::wrapping of the error,
  /// except that a body whose task was cancelled ends the stream normally. When the consumer stops
  /// (cancels, is cancelled while waiting, or releases the stream), the task is cancelled: its
  /// blocking waits wake. Throws std::system_error when no thread can be started.
  static AITextStream make(Body body);
};

} // namespace zarodido
