#include "Contracts/FileNameLimit.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

namespace zarodido {

std::string fittingFileName(std::string_view name) {
  if (name.size() <= maxFileNameBytes)
    return std::string(name);
  // The character boundary at or before the limit lies within the next few characters; a bounded
  // window keeps the cost independent of a huge name.
  const std::string_view window = text::prefixWithinBytes(name, maxFileNameBytes * 8);
  std::string_view kept = text::prefixCharactersWithinBytes(window, maxFileNameBytes);
  if (kept.empty())
    kept = text::prefixWithinBytes(name, maxFileNameBytes);
  return std::string(kept);
}

} // namespace zarodido
