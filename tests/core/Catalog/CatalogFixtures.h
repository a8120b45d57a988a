#pragma once

// Small catalogs for the catalog tests: a provider that passes every validator rule, and a
// catalog of it plus the hand-configured "other" entry.

#include "Catalog/ProviderCatalog.h"

#include <string>

namespace zarodido::catalog_test {

inline CatalogProvider validProvider(const std::string& key) {
  CatalogProvider provider;
  provider.key = key;
  provider.name = "Example " + key;
  provider.mono = "E";
  provider.auth = "password";
  provider.authMethods = {
      CatalogAuthMethod{"password", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  provider.domains = {key + ".example"};
  provider.imap = CatalogServer{"imap." + key + ".example", 993, "SSL/TLS"};
  provider.smtp = CatalogServer{"smtp." + key + ".example", 587, "STARTTLS"};
  provider.sources = {"https://help." + key + ".example/settings"};
  return provider;
}

inline CatalogProvider otherProvider() {
  CatalogProvider provider = validProvider("other");
  provider.name = "Other (IMAP)";
  provider.listed = true;
  provider.domains = {};
  provider.imap = CatalogServer{"", 993, "SSL/TLS"};
  provider.smtp = CatalogServer{"", 465, "SSL/TLS"};
  provider.sources = {};
  return provider;
}

/// A valid catalog: "alpha", then "other".
inline ProviderCatalog validCatalog() {
  ProviderCatalog catalog;
  catalog.schemaVersion = 1;
  catalog.version = 1;
  catalog.issuedAt = "2026-01-01T00:00:00Z";
  catalog.providers = {validProvider("alpha"), otherProvider()};
  return catalog;
}

} // namespace zarodido::catalog_test
