// libFuzzer target: the AI content sanitizer and the prompt builder's header values over
// arbitrary text. The sanitised text must stay within its budget and be well-formed UTF-8; a
// header value must be one line without any fence word or the request's token.

#include "AI/AIContentSanitizer.h"
#include "AI/AIPromptBuilder.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  using namespace zarodido;
  const int64_t budget = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const SanitizedText result =
      AIContentSanitizer().sanitize(text, AIContentSanitizerOptions::standard(budget));
  if (text::characterCount(result.text) > static_cast<std::size_t>(budget) ||
      !text::isValidUTF8(result.text))
    std::abort();

  const std::string token = "0123456789abcdef0123456789abcdef";
  const AIPromptBuilder builder(token, 500);
  const std::string value = builder.headerValue(text, budget);
  const std::string folded = text::caseFolded(value);
  if (value.find('\n') != std::string::npos || value.find('\r') != std::string::npos ||
      folded.find("begin-untrusted") != std::string::npos ||
      folded.find("end-untrusted") != std::string::npos || folded.find(token) != std::string::npos)
    std::abort();
  return 0;
}
