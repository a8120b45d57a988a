#pragma once

// The onboarding provider list: the catalog's providers as the plain definitions that account
// setup shows and stores, and the small questions the setup screens ask about a typed address.
// The operations without a catalog argument read the catalog in force (ActiveCatalog.h), one
// snapshot per read; the ones with a catalog (or definitions) argument do the same over the
// values given. None of them fails; all may run on any thread.

#include "Catalog/ProviderCatalog.h"
#include "Contracts/ProviderDef.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

class Providers {
public:
  /// The key `detect` returns for a plausible address at a domain no provider claims: servers
  /// must then be discovered. No catalog provider has it.
  static constexpr std::string_view customKey = "custom";

  // ---- Over the catalog in force ----

  /// One definition per provider of the catalog in force, in catalog order.
  static std::vector<ProviderDef> all();
  /// The catalog in force.
  static ProviderCatalog catalog();
  /// The keys of the listed providers, in catalog order.
  static std::vector<std::string> order();
  /// The first definition whose key equals key exactly.
  static std::optional<ProviderDef> def(std::string_view key);
  /// The definition for key with the servers of the region that serves email's domain, when that
  /// domain belongs to a region of this very provider; otherwise the definition unchanged.
  static std::optional<ProviderDef> def(std::string_view key, std::string_view email);
  /// The region of provider key that serves email's domain. Does not check plausibility.
  static std::optional<CatalogRegion> region(std::string_view email, std::string_view key);
  /// None for an implausible address (isValid); otherwise the key of the provider serving its
  /// domain, or customKey.
  static std::optional<std::string> detect(std::string_view email);
  /// The login name for provider key: the part before the first "@" for a provider whose
  /// username format is "localPart"; the address trimmed of white space otherwise (also for an
  /// unknown key).
  static std::string username(std::string_view key, std::string_view email);
  /// The page that helps create an app password (the chosen method's link, else the app method's)
  /// or switch IMAP on; none when there is no such link, or its address is no absolute URL.
  static std::optional<std::string> helpURL(std::string_view key);
  /// Why the provider cannot be added, "{app}" replaced by the app's name; none for a provider
  /// that can be added and for an unknown key.
  static std::optional<std::string> unsupportedReason(std::string_view key);

  // ---- Pure ----

  /// One definition per provider of catalog, listed or not, in catalog order.
  static std::vector<ProviderDef> makeDefs(const ProviderCatalog& catalog);
  /// The lower-cased domain of an address: the last non-empty piece between "@"s, trimmed of
  /// spaces and tabs (not line breaks); empty when there is none.
  static std::string domainOf(std::string_view address);
  /// Whether a typed address is plausible: trimmed of spaces and tabs, exactly one "@", a
  /// non-empty local part, and a domain part of at least 4 characters holding a ".".
  static bool isValid(std::string_view address);

  // ---- The same questions over given values ----

  static std::vector<std::string> order(const ProviderCatalog& catalog);
  static std::optional<ProviderDef> def(const std::vector<ProviderDef>& defs, std::string_view key);
  static std::optional<ProviderDef> def(const std::vector<ProviderDef>& defs,
                                        const ProviderCatalog& catalog, std::string_view key,
                                        std::string_view email);
  static std::optional<CatalogRegion> region(const ProviderCatalog& catalog, std::string_view email,
                                             std::string_view key);
  static std::optional<std::string> detect(const ProviderCatalog& catalog, std::string_view email);
  static std::string username(const ProviderCatalog& catalog, std::string_view key,
                              std::string_view email);
  static std::optional<std::string> helpURL(const ProviderCatalog& catalog, std::string_view key);
  static std::optional<std::string> unsupportedReason(const ProviderCatalog& catalog,
                                                      std::string_view key);
};

/// The characters of a typed app password that count towards def.pwLen: every character
/// (grapheme cluster) except white space and line breaks, and except "-" when pwLen is above 0.
int64_t passwordCount(const ProviderDef& def, std::string_view password);

} // namespace zarodido
