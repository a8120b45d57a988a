#pragma once

#include "Contracts/AIProvider.h"

#include <cstddef>
#include <string>

namespace zarodido {

/// Reads a whole model answer for the callers that wait for it instead of streaming it.
struct AIAnswerCollector {
  AIAnswerCollector() = delete;

  /// Reading stops once the answer is longer than this many characters.
  static constexpr std::size_t maxCharacters = 65'536;

  /// The pieces of stream joined. As soon as the text is longer than maxCharacters characters the
  /// stream is abandoned (its request cancelled) and the text's first maxCharacters characters
  /// are the answer. Throws MailError cancelled when the calling task was cancelled, and
  /// MailError::wrapping of the stream's error. Blocks; wakes on cancellation of the current task.
  static std::string collect(const AITextStream& stream);
};

} // namespace zarodido
