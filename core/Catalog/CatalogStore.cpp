#include "Catalog/CatalogStore.h"

#include "Catalog/BundledCatalog.h"
#include "Catalog/Providers.h"
#include "Support/Files/Files.h"

#include <string>
#include <system_error>
#include <utility>

namespace zarodido {

namespace {

std::shared_ptr<const std::vector<ProviderDef>>
makeCatalogStoreDefs(const ProviderCatalog& catalog) {
  return std::make_shared<const std::vector<ProviderDef>>(Providers::makeDefs(catalog));
}

void removeCatalogStoreFileQuietly(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

} // namespace

CatalogStore::CatalogStore(ProviderCatalog bundled)
    : bundled_(std::make_shared<const ProviderCatalog>(std::move(bundled))), active_(bundled_),
      activeDefs_(makeCatalogStoreDefs(*bundled_)) {}

const std::shared_ptr<CatalogStore>& CatalogStore::shared() {
  // Never destroyed: an updater's thread may still read the store while the process exits.
  static const auto* const store =
      new std::shared_ptr<CatalogStore>(std::make_shared<CatalogStore>(BundledCatalog::catalog()));
  return *store;
}

ProviderCatalog CatalogStore::current() const {
  return *snapshot().catalog;
}

int64_t CatalogStore::version() const {
  std::lock_guard guard(lock_);
  return active_->version;
}

std::vector<ProviderDef> CatalogStore::activeDefs() const {
  return *snapshot().defs;
}

CatalogStore::Snapshot CatalogStore::snapshot() const {
  std::lock_guard guard(lock_);
  return Snapshot{active_, activeDefs_};
}

bool CatalogStore::install(ProviderCatalog catalog) {
  // The definitions are made outside the lock so that readers never wait for them.
  auto defs = makeCatalogStoreDefs(catalog);
  auto next = std::make_shared<const ProviderCatalog>(std::move(catalog));
  {
    std::lock_guard guard(lock_);
    // Tested under the lock, so two concurrent installs can never move the version backwards.
    if (active_->version >= next->version)
      return false;
    active_ = std::move(next);
    activeDefs_ = std::move(defs);
  }
  postDidChange();
  return true;
}

bool CatalogStore::loadPersisted(const std::filesystem::path& file,
                                 const SignedCatalog::TrustedKeys& trustedKeys) {
  std::string envelope;
  try {
    files::ReadOptions options;
    // One byte over the cap is enough to know the envelope could never open.
    options.maxBytes = SignedCatalog::maxBytes;
    envelope = files::readFile(file, options);
  } catch (const files::FileError& error) {
    if (error.code() == std::errc::file_too_large) {
      removeCatalogStoreFileQuietly(file);
    }
    return false;
  } catch (const std::exception&) {
    return false;
  }

  std::optional<ProviderCatalog> catalog;
  try {
    catalog = SignedCatalog::open(envelope, trustedKeys);
  } catch (const SignedCatalog::Failure&) {
  }
  // Measured against the built-in catalog, not the active one: a file that a newer build has
  // overtaken is of no further use.
  if (!catalog || catalog->version <= bundled_->version) {
    removeCatalogStoreFileQuietly(file);
    return false;
  }
  return install(std::move(*catalog));
}

ProviderCatalog CatalogStore::apply(std::string_view envelope,
                                    const SignedCatalog::TrustedKeys& trustedKeys,
                                    const std::optional<std::filesystem::path>& persistTo) {
  std::lock_guard applyGuard(applyLock_);
  const int64_t activeVersion = version();
  ProviderCatalog catalog = SignedCatalog::open(envelope, trustedKeys);
  if (catalog.version <= activeVersion)
    throw SignedCatalog::Failure::notNewer(catalog.version, activeVersion);

  if (install(catalog) && persistTo) {
    // Best effort: a catalog that could not be kept is still the active one for this run.
    try {
      const std::filesystem::path folder = persistTo->parent_path();
      std::error_code ignored;
      if (!folder.empty() && !std::filesystem::exists(folder, ignored))
        files::ensurePrivateDirectory(folder);
      files::writeFileAtomically(*persistTo, envelope, 0600);
    } catch (const std::exception&) {
    }
  }
  return catalog;
}

CatalogStore::ObserverID CatalogStore::addObserver(Observer observer) {
  std::lock_guard guard(observersLock_);
  const ObserverID id = ++nextObserverID_;
  observers_.emplace(id, std::make_shared<const Observer>(std::move(observer)));
  return id;
}

void CatalogStore::removeObserver(ObserverID id) {
  std::lock_guard guard(observersLock_);
  observers_.erase(id);
}

void CatalogStore::postDidChange() {
  std::vector<std::shared_ptr<const Observer>> targets;
  {
    std::lock_guard guard(observersLock_);
    targets.reserve(observers_.size());
    for (const auto& entry : observers_)
      targets.push_back(entry.second);
  }
  for (const auto& observer : targets) {
    // An observer's failure is its own: the catalog is installed whatever it does.
    try {
      (*observer)(*this);
    } catch (const std::exception&) {
    }
  }
}

} // namespace zarodido
