// libFuzzer target: the List-Unsubscribe reader, the body-link detector and the host policy over
// arbitrary text. Besides crashes and sanitizer reports it checks two promises: a one-click
// method always names an https URL, and a link always an http or https one.

#include "Desktop/UnsubscribeDetector.h"
#include "Desktop/UnsubscribeHostPolicy.h"
#include "Desktop/UnsubscribeParser.h"
#include "Desktop/WebURL.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if ((text[i] | 0x20) != prefix[i])
      return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The first line is the Post value, the rest the header.
  const std::size_t newline = text.find('\n');
  const std::string post = text.substr(0, newline);
  const std::string header = newline == std::string::npos ? "" : text.substr(newline + 1);
  if (const auto method = zarodido::UnsubscribeParser::parse(header, post)) {
    if (const auto* oneClick = method->asOneClickPost();
        oneClick && !startsWithIgnoringCase(oneClick->url, "https:"))
      std::abort();
    if (const auto* link = method->asLink(); link && !startsWithIgnoringCase(link->url, "http"))
      std::abort();
  }
  zarodido::UnsubscribeDetector::detect({text});
  if (const auto url = zarodido::WebURL::parse(text))
    zarodido::UnsubscribeHostPolicy::isBlocked(url->host, false);
  zarodido::UnsubscribeHostPolicy::isBlocked(text, true);
  return 0;
}
