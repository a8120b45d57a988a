#include "AI/AIContentSanitizer.h"

#include "AI/AIContentSanitizerPatterns.h"
#include "Desktop/OTPDetector.h"

namespace zarodido {

namespace {

/// Whether a card-like run of digits is redacted: grouped by spaces or dashes it must pass the
/// Luhn check; written without separators it is redacted also when it has 16 or more digits.
bool isCardLike(std::string_view match) {
  std::string digits;
  digits.reserve(match.size());
  for (const char c : match)
    if (c >= '0' && c <= '9')
      digits.push_back(c);
  const bool spaces = match.find(' ') != std::string_view::npos;
  const bool dashes = match.find('-') != std::string_view::npos;
  if (spaces || dashes)
    return AIContentSanitizer::luhnValid(digits);
  return AIContentSanitizer::luhnValid(digits) || digits.size() >= 16;
}

} // namespace

bool AIContentSanitizer::luhnValid(std::string_view digits) {
  if (digits.size() <= 12)
    return false;
  int sum = 0;
  bool doubled = false;
  for (std::size_t i = digits.size(); i-- > 0;) {
    const char c = digits[i];
    if (c < '0' || c > '9')
      return false;
    int value = c - '0';
    if (doubled) {
      value *= 2;
      if (value > 9)
        value -= 9;
    }
    sum += value;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

std::string AIContentSanitizer::redact(std::string_view input) {
  const auto& patterns = AIContentSanitizerPatterns::shared();
  std::string text = OTPDetector::redactCodes(input);
  text = patterns.privateKey.replaceAll(text, "[private key redacted]");
  text = patterns.authHeader.replaceAll(text, "$1 [redacted]");
  text = patterns.bearer.replaceAll(text, "$1 [redacted]");
  text = patterns.kvSecret.replaceAll(text, "$1[redacted]");
  text = patterns.tokenShapes.replaceAll(text, "[token redacted]");
  return patterns.digitRun.replaceAll(text, [](const text::RegexMatch& match) {
    return isCardLike(match.text()) ? std::string("[number redacted]") : std::string(match.text());
  });
}

} // namespace zarodido
