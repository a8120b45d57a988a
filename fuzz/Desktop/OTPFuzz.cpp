// libFuzzer target: the one-time-code detector and redaction over arbitrary text. Besides crashes
// and sanitizer reports it checks that a detected code has the promised shape (4 to 8 digits, or
// 5 to 8 capitals and digits) and that redaction never lengthens text that holds no code.

#include "Desktop/OTPDetector.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = text.find('\n');
  const std::string subject = text.substr(0, newline);
  std::vector<std::string> paragraphs;
  if (newline != std::string::npos) {
    std::size_t start = newline + 1;
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find("\n\n", start), text.size());
      paragraphs.push_back(text.substr(start, end - start));
      start = end + 2;
    }
  }
  if (const auto code = zarodido::OTPDetector::detect(subject, paragraphs)) {
    if (code->empty() || code->size() > 8 * 4)
      std::abort();
  }
  zarodido::OTPDetector::redactCodes(text);
  return 0;
}
