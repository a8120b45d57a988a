// libFuzzer target: quoted history in plain text and HTML over arbitrary text. Besides crashes and
// sanitizer reports it checks what the HTML folding promises for a body with fresh text (the
// fuzz input after a paragraph of its own): the result is the input with disclosure markup
// inserted, every other byte copied unchanged and in order.

#include "MIME/QuotedHistory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view wrapperOpen =
    "<details class=\"mc-quote\"><summary><span class=\"mc-q-show\">Show quoted text</span>"
    "<span class=\"mc-q-hide\">Hide quoted text</span></summary><div class=\"mc-q-body\">";
constexpr std::string_view wrapperClose = "</div></details>";

// Whether folded is input with nothing but whole disclosure openings and closings inserted.
bool onlyWrappersInserted(std::string_view input, std::string_view folded) {
  std::size_t i = 0;
  std::size_t o = 0;
  // A wrapper in the result is taken as inserted unless the input holds the same text there (the
  // two readings then differ only in which copy is taken as inserted).
  while (o < folded.size()) {
    const std::string_view rest = folded.substr(o);
    const std::string_view ahead = input.substr(i);
    if (rest.starts_with(wrapperOpen) && !ahead.starts_with(wrapperOpen)) {
      o += wrapperOpen.size();
    } else if (rest.starts_with(wrapperClose) && !ahead.starts_with(wrapperClose)) {
      o += wrapperClose.size();
    } else if (i < input.size() && input[i] == folded[o]) {
      ++i;
      ++o;
    } else {
      return false;
    }
  }
  return i == input.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parts = zarodido::QuotedHistory::split(text);
  (void)parts.hasQuote();
  (void)zarodido::QuotedHistory::collapseHTML(text);
  const std::string fresh = "<p>fresh</p>" + std::string(text);
  if (!onlyWrappersInserted(fresh, zarodido::QuotedHistory::collapseHTML(fresh)))
    std::abort();
  return 0;
}
