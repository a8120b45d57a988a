#pragma once

#include <cstdint>
#include <ostream>

namespace zarodido {

/// How the AI content sanitizer treats one text. Counts of characters are user-perceived
/// characters.
struct AIContentSanitizerOptions {
  /// Deepest quote level whose lines are kept (at least 0).
  int64_t maxQuoteLevels;
  /// Most lines a signature may have and stay (at least 0).
  int64_t maxSignatureLines;
  /// Budget of the result (at least 0).
  int64_t maxCharacters;
  /// Share of the budget given to the head when the text is cut (0...1; not-a-number is 0).
  double headFraction;
  /// Whether secrets, one-time codes and card-like numbers are redacted.
  bool redactSecrets;
  /// Most characters read from the input at all (at least 1).
  int64_t maxInputCharacters;

  /// Takes the six values in this order and clamps each as its comment says.
  AIContentSanitizerOptions(int64_t maxQuoteLevels, int64_t maxSignatureLines,
                            int64_t maxCharacters, double headFraction, bool redactSecrets,
                            int64_t maxInputCharacters);

  /// The standard set for a message body: 1 quote level, 6 signature lines, maxCharacters, head
  /// share 0.7, secrets redacted, 1,000,000 input characters.
  static AIContentSanitizerOptions standard(int64_t maxCharacters);

  friend bool operator==(const AIContentSanitizerOptions&,
                         const AIContentSanitizerOptions&) = default;
};

std::ostream& operator<<(std::ostream& out, const AIContentSanitizerOptions& options);

} // namespace zarodido
