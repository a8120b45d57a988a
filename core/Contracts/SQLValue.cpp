/*
 * Prints a value by trying each typed accessor in turn; when all give nullptr, it is NULL.
 */
#include "Contracts/SQLValue.h"

#include <iomanip>

namespace zarodido {

std::ostream& operator<<(std::ostream& out, const SQLValue& value) {
  if (auto* i = value.intValue())
    return out << "int(" << *i << ")";
  if (auto* d = value.doubleValue())
    return out << "double(" << *d << ")";
  // std::quoted escapes inner quotes and backslashes, so the text's end stays visible.
  if (auto* t = value.textValue())
    return out << "text(" << std::quoted(*t) << ")";
  if (auto* b = value.blobValue())
    return out << "blob(" << b->size() << " bytes)";
  return out << "null";
}

} // namespace zarodido
