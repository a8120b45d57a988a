#pragma once

// The cue-word pattern of the one-time-code detector in two equivalent spellings: the flat
// alternation of every cue word, and the form the detector compiles, grouped by first letter
// (several times faster on long text). Open so that a test can hold the two to the same matches.

#include <string>

namespace zarodido {

struct OTPCuePatterns {
  OTPCuePatterns() = delete;

  /// "(?i)(?:security[\s]+code|verification|...|code|" then every foreign cue word escaped, ")".
  static std::string cueWords();
  /// The same alternatives grouped by their first letter, each group in the flat order.
  static std::string factored();
};

} // namespace zarodido
