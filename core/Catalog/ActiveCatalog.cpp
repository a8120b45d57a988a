#include "Catalog/ActiveCatalog.h"

#include "Catalog/BundledCatalog.h"
#include "Catalog/Providers.h"

namespace zarodido {

namespace {

struct InstalledProviderCatalog {
  std::shared_ptr<const ProviderCatalog> catalog;
  std::shared_ptr<const std::vector<ProviderDef>> defs;
};

const InstalledProviderCatalog& installedProviderCatalog() {
  static const InstalledProviderCatalog installed = [] {
    auto catalog = std::make_shared<const ProviderCatalog>(BundledCatalog::catalog());
    auto defs = std::make_shared<const std::vector<ProviderDef>>(Providers::makeDefs(*catalog));
    return InstalledProviderCatalog{std::move(catalog), std::move(defs)};
  }();
  return installed;
}

} // namespace

std::shared_ptr<const ProviderCatalog> activeProviderCatalog() {
  return installedProviderCatalog().catalog;
}

std::shared_ptr<const std::vector<ProviderDef>> activeProviderDefs() {
  return installedProviderCatalog().defs;
}

} // namespace zarodido
