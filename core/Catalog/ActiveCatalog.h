#pragma once

// The provider catalog in force, as the onboarding operations of Providers read it. Each call
// returns a snapshot that stays valid and unchanged whatever is installed afterwards. The catalog
// in force is the catalog store's: the built-in one until a newer signed catalog is installed.

#include "Catalog/ProviderCatalog.h"
#include "Contracts/ProviderDef.h"

#include <memory>
#include <vector>

namespace zarodido {

/// The catalog in force. Never fails once the built-in catalog has decoded.
std::shared_ptr<const ProviderCatalog> activeProviderCatalog();

/// The onboarding definitions made from the catalog in force (Providers::makeDefs), one per
/// provider in catalog order.
std::shared_ptr<const std::vector<ProviderDef>> activeProviderDefs();

} // namespace zarodido
