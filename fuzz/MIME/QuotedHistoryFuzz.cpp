// libFuzzer target: quoted history in plain text and HTML over arbitrary text: crashes and
// sanitizer reports only.

#include "MIME/QuotedHistory.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parts = zarodido::QuotedHistory::split(text);
  (void)parts.hasQuote();
  (void)zarodido::QuotedHistory::collapseHTML(text);
  return 0;
}
