/*
 * Measures a cached body by its text and HTML alone; snippet and indexText do not count.
 */
#include "Contracts/StoredBody.h"

namespace zarodido {

int64_t StoredBody::approximateBytes() const {
  const auto bytes = [](const std::optional<std::string>& part) -> int64_t {
    return part ? static_cast<int64_t>(part->size()) : 0;
  };
  return bytes(text) + bytes(html);
}

} // namespace zarodido
