// libFuzzer target: the bounce parser over arbitrary bytes. Besides crashes and sanitizer
// reports it checks the cheap pre-check's promise: when it says a message cannot be a bounce, the
// full parse finds none either.

#include "MIME/BounceParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool maybe = zarodido::BounceParser::mayBeBounce(text);
  const auto report = zarodido::BounceParser::parse(std::span<const uint8_t>(data, size));
  if (report && !maybe)
    std::abort();
  return 0;
}
