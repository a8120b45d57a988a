#pragma once

// The provider catalog compiled into the program.

#include "Catalog/ProviderCatalog.h"

#include <string_view>

namespace zarodido {

class BundledCatalog {
public:
  /// The built-in catalog, decoded and validated on the first call (exactly once, also when the
  /// first calls race); later calls return the same value. The text is part of the build: if it
  /// does not decode without a single problem, the program stops at once with "Bundled provider
  /// catalog is invalid: " and the error's description on standard error.
  static const ProviderCatalog& catalog();

  /// The built-in catalog's JSON text (UTF-8).
  static std::string_view text();
};

} // namespace zarodido
