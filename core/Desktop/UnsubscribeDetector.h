#pragma once

// The fallback that finds an unsubscribe link written in a message's plain text.

#include "Contracts/UnsubscribeMethod.h"

#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// Static operations without state; pure, never throw, any thread.
struct UnsubscribeDetector {
  UnsubscribeDetector() = delete;

  /// A link method for the first http or https URL (with a host) that stands on a line saying
  /// "unsubscribe" in any case. Tokens end at white space and at < > ( ) [ ] " ', and lose "."
  /// "," ";" at both ends, so "(https://x.example/u)." gives https://x.example/u. A link on the
  /// line after the word is not found. Nothing when no line qualifies. Linear in the text.
  static std::optional<UnsubscribeMethod> detect(const std::vector<std::string>& blocks);
};

} // namespace zarodido
