#include "Catalog/ActiveCatalog.h"

#include "Catalog/CatalogStore.h"

namespace zarodido {

// Both read the process-wide catalog store, which starts from the built-in catalog and moves only
// to newer signed catalogs.

std::shared_ptr<const ProviderCatalog> activeProviderCatalog() {
  return CatalogStore::shared()->snapshot().catalog;
}

std::shared_ptr<const std::vector<ProviderDef>> activeProviderDefs() {
  return CatalogStore::shared()->snapshot().defs;
}

} // namespace zarodido
