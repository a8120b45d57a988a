/*
 * Reduces an address as written to the key that index stores photos under and photo looks them up
 * by, so both sides agree on spelling.
 */
#include "Desktop/ContactPhotoMatching.h"

#include "Desktop/TextLines.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

namespace zarodido {

std::optional<std::string> ContactPhotoMatching::normalize(std::string_view address) {
  std::string lowered = text::lowercased(desktop_text::trimmedWhiteSpaceAndLineBreaks(address));
  std::string_view rest(lowered);
  if (rest.starts_with("mailto:"))
    rest.remove_prefix(7);
  // The first "@" decides: "@b" and "a@" are refused, while "a@b@c" passes.
  const std::size_t at = rest.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == rest.size())
    return std::nullopt;
  for (std::size_t i = 0; i < rest.size();) {
    const auto decoded = text::decodeScalar(rest, i);
    if (text::hasWhiteSpaceProperty(decoded.scalar))
      return std::nullopt;
    i += decoded.length;
  }
  return std::string(rest);
}

} // namespace zarodido
