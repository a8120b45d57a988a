#pragma once

// The holder of the provider catalog in force. It keeps the built-in catalog, the active catalog
// (the built-in one, or a newer signed catalog that replaced it) and the onboarding definitions
// made from the active catalog; the two always change together. The active catalog is replaced
// only by one of a greater version, coming in a signed envelope: one that was downloaded (apply)
// or one an earlier run left on disk (loadPersisted).
//
// Locks: `lock_` guards the active pair and is held only to read or swap it, never during file
// access, parsing, signature checks or observer calls. `applyLock_` serialises apply, is held for
// the whole of it (file write and observer calls included) and is always taken before `lock_`.
// Every member may be called from any thread.

#include "Catalog/ProviderCatalog.h"
#include "Catalog/SignedCatalog.h"
#include "Contracts/ProviderDef.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace zarodido {

class CatalogStore {
public:
  /// The name of the notification posted when the active catalog changes.
  static constexpr std::string_view didChange = "ProviderCatalogDidChange";
  /// The file name under which the last installed envelope is kept in the mail data directory.
  static constexpr std::string_view persistedFileName = "provider-catalog.signed.json";

  /// The active catalog and the definitions made from it, taken together in one read. Both point
  /// to values that never change, and stay valid whatever is installed afterwards.
  struct Snapshot {
    std::shared_ptr<const ProviderCatalog> catalog;
    std::shared_ptr<const std::vector<ProviderDef>> defs;
  };

  /// Called with the store after a catalog became active.
  using Observer = std::function<void(CatalogStore&)>;
  using ObserverID = uint64_t;

  /// A store whose built-in and active catalog is `bundled`.
  explicit CatalogStore(ProviderCatalog bundled);

  CatalogStore(const CatalogStore&) = delete;
  CatalogStore& operator=(const CatalogStore&) = delete;

  /// The process-wide store, made on first use (thread-safely) from BundledCatalog::catalog(). It
  /// lives to the end of the process.
  static const std::shared_ptr<CatalogStore>& shared();

  /// A copy of the active catalog.
  ProviderCatalog current() const;
  /// The active catalog's version.
  int64_t version() const;
  /// The built-in catalog, fixed at construction.
  const ProviderCatalog& bundled() const { return *bundled_; }
  /// A copy of the definitions made from the active catalog (Providers::makeDefs).
  std::vector<ProviderDef> activeDefs() const;
  /// The active catalog and its definitions, always a matching pair.
  Snapshot snapshot() const;

  /// Installs the envelope kept in `file` when it opens under trustedKeys and its catalog is newer
  /// than the built-in one; returns whether it became active. A file that cannot be read (absent,
  /// a folder, no permission) is left alone: false. A file that fails to open for any reason
  /// (including an empty trustedKeys, which trusts nothing, and a file over
  /// SignedCatalog::maxBytes) or whose catalog is not newer than the built-in catalog is deleted
  /// (errors of the deletion ignored): false. A catalog newer than the built-in one but not than
  /// the active one keeps its file: false. Never throws.
  bool loadPersisted(const std::filesystem::path& file,
                     const SignedCatalog::TrustedKeys& trustedKeys);

  /// Opens the envelope under trustedKeys and makes its catalog active; returns the catalog.
  /// Throws SignedCatalog::Failure: every failure of SignedCatalog::open unchanged, or notNewer
  /// (offered = the catalog's version, current = the active version) when it is not newer; the
  /// store and the file are then untouched. When the catalog became active and persistTo is given,
  /// the envelope bytes as received are written there atomically with mode 0600, missing folders
  /// created with mode 0700; failures of that are ignored. Returns the catalog also when a
  /// concurrent loadPersisted installed a newer one first (nothing is persisted then). Observers
  /// run before it returns and must not call apply.
  ProviderCatalog apply(std::string_view envelope, const SignedCatalog::TrustedKeys& trustedKeys,
                        const std::optional<std::filesystem::path>& persistTo);

  /// Registers an observer of didChange. It is called synchronously on the thread that installed
  /// a catalog, after the active pair was swapped and no store lock but applyLock_ (during apply)
  /// is held. Returns the id that removes it.
  ObserverID addObserver(Observer observer);
  /// Removes an observer; an unknown id is ignored. A call already running may still finish.
  void removeObserver(ObserverID id);

private:
  /// Makes catalog active when it is newer than the active one; returns whether it did. Posts
  /// didChange after releasing lock_ when it did.
  bool install(ProviderCatalog catalog);
  void postDidChange();

  const std::shared_ptr<const ProviderCatalog> bundled_;
  mutable std::mutex lock_;
  std::mutex applyLock_;
  std::shared_ptr<const ProviderCatalog> active_;
  std::shared_ptr<const std::vector<ProviderDef>> activeDefs_;

  // A leaf lock: held only to change or copy the observer list, never while an observer runs.
  std::mutex observersLock_;
  ObserverID nextObserverID_ = 0;
  std::map<ObserverID, std::shared_ptr<const Observer>> observers_;
};

} // namespace zarodido
