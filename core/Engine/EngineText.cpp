/*
 * Flattens text to one line for a preview, collapsing white space before cutting, so the limit
 * counts what remains.
 */
#include "Engine/EngineText.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace zarodido::EngineText {

std::string snippet(std::string_view input, int64_t limit) {
  if (limit <= 0) return "";
  std::string collapsed;
  // Only the upfront allocation is capped; longer text still grows the string.
  collapsed.reserve(std::min<std::size_t>(input.size(), 4096));
  bool pendingSpace = false;
  for (std::size_t offset = 0; offset < input.size();) {
    const text::DecodedScalar decoded = text::decodeScalar(input, offset);
    offset += decoded.length;
    if (text::hasWhiteSpaceProperty(decoded.scalar)) {
      // The space is written only once another scalar follows, so none leads or trails the
      // collapsed text: " a \n b " gives "a b".
      pendingSpace = !collapsed.empty();
      continue;
    }
    if (pendingSpace) {
      collapsed.push_back(' ');
      pendingSpace = false;
    }
    text::appendScalar(collapsed, decoded.scalar);
  }
  return std::string(text::prefixCharacters(collapsed, static_cast<std::size_t>(limit)));
}

} // namespace zarodido::EngineText
