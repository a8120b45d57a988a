// libFuzzer target: CSS length evaluation and the normalisation behind the hidden-style rules,
// over arbitrary bytes. Checks that a length in pixels is always finite and within 0 to 1,000,000
// and that normalised CSS is well-formed UTF-8.

#include "Rendering/CSSLength.h"
#include "Rendering/HTML/HTMLHidden.h"
#include "Support/Text/UTF8.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = zarodido::CSSLength::evaluate(text);
  if (const auto* pixels = result.as<zarodido::CSSLength::Result::Pixels>()) {
    if (!std::isfinite(pixels->value) || pixels->value < 0 || pixels->value > 1'000'000) {
      std::abort();
    }
  }
  if (!zarodido::text::isValidUTF8(zarodido::HTMLHidden::normalizeCSS(text))) {
    std::abort();
  }
  (void)zarodido::HTMLHidden::styleHides(text);
  return 0;
}
