#pragma once

// The white-space-free reading of CSS text that the fuzz targets check the display pipeline's
// output against: lower-cased, every white-space character removed, so that "url (" reads as a
// call. Written here apart from the filter, so that the check does not repeat the code it checks.

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <string>
#include <string_view>

namespace zarodido::fuzzing {

inline std::string compactCSS(std::string_view css) {
  std::string lower = text::lowercased(css);
  std::string out;
  std::size_t at = 0;
  while (at < lower.size()) {
    text::DecodedScalar decoded = text::decodeScalar(lower, at);
    if (!text::hasWhiteSpaceProperty(decoded.scalar)) {
      out.append(lower, at, decoded.length);
    }
    at += decoded.length;
  }
  return out;
}

} // namespace zarodido::fuzzing
