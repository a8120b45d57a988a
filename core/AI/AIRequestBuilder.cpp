#include "AI/AIRequestBuilder.h"

#include "Platform/HTTP/HTTPClient.h"

namespace zarodido {

std::optional<std::string> AIRequestBuilder::endpoint(std::string_view base,
                                                      std::string_view path) {
  while (!base.empty() && base.back() == '/')
    base.remove_suffix(1);
  std::string text(base);
  text += path;
  if (!http::parseURL(text))
    return std::nullopt;
  return text;
}

bool AIRequestBuilder::isSafeHeaderValue(std::string_view text) {
  // Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so a byte test is a scalar test.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      return false;
  }
  return true;
}

} // namespace zarodido
