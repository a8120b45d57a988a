// libFuzzer target: catalog documents (JSON, schema check, shape, validator) over arbitrary bytes.
// Checks that decoding fails only with the catalog's own error, and that a catalog it accepts
// passes the validator and comes back unchanged when written out and decoded again.

#include "Catalog/CatalogValidator.h"
#include "Catalog/ProviderCatalog.h"
#include "Support/JSON/Coding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarodido;
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  ProviderCatalog catalog;
  try {
    catalog = ProviderCatalog::decode(document);
  } catch (const ProviderCatalog::DecodeError&) {
    return 0;
  }
  if (!CatalogValidator::validate(catalog).empty())
    std::abort();
  json::Value written;
  to_json(written, catalog);
  if (!(ProviderCatalog::decode(json::write(written)) == catalog))
    std::abort();
  return 0;
}
