#include "Catalog/BundledCatalog.h"

#include <cstdio>
#include <cstdlib>

namespace zarodido {

namespace {

ProviderCatalog decodeBundledCatalogOrStop() {
  try {
    return ProviderCatalog::decode(BundledCatalog::text());
  } catch (const ProviderCatalog::DecodeError& error) {
    // A built-in catalog that does not validate is a build defect; nothing sensible can run on.
    std::fprintf(stderr, "Bundled provider catalog is invalid: %s\n", error.what());
    std::fflush(stderr);
    std::abort();
  }
}

} // namespace

const ProviderCatalog& BundledCatalog::catalog() {
  static const ProviderCatalog bundled = decodeBundledCatalogOrStop();
  return bundled;
}

} // namespace zarodido
