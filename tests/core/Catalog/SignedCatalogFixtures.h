#pragma once

// Helpers for the envelope and store tests: catalog documents of a chosen version, a generated
// signing key with its trusted-key map, envelopes with one member changed, and the failure a call
// throws.

#include "Catalog/SignedCatalog.h"
#include "CatalogFixtures.h"
#include "Platform/Crypto/Ed25519.h"
#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zarodido::catalog_test {

/// The valid fixture catalog at `version`, as JSON text.
inline std::string catalogDocument(int64_t version) {
  ProviderCatalog catalog = validCatalog();
  catalog.version = version;
  json::Value document;
  to_json(document, catalog);
  return json::write(document);
}

/// A freshly generated key filed under the id keyIdFor gives it.
struct TestSigner {
  crypto::Ed25519PrivateKey key = crypto::Ed25519PrivateKey::generate();
  std::string id = SignedCatalog::keyIdFor(key.publicKey());

  SignedCatalog::TrustedKeys trusted() const { return {{id, key.publicKey()}}; }
  std::string seal(std::string_view catalogJSON) const {
    return SignedCatalog::seal(catalogJSON, id, key);
  }
  std::string sealVersion(int64_t version) const { return seal(catalogDocument(version)); }
};

/// The envelope with its JSON object changed by `change` and written again.
inline std::string changeEnvelope(const std::string& envelope,
                                  const std::function<void(json::Value&)>& change) {
  json::Value value = json::parse(envelope);
  change(value);
  return json::write(value);
}

/// The failure `call` throws; a test failure when it throws none.
inline SignedCatalogFailure signedCatalogFailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const SignedCatalogFailure& failure) {
    return failure;
  }
  ADD_FAILURE() << "no SignedCatalogFailure was thrown";
  return SignedCatalogFailure::tooLarge();
}

} // namespace zarodido::catalog_test
