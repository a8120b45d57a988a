// libFuzzer target: autoconfig documents (XML through the bounded expat reader) over arbitrary
// bytes. Checks that a document it accepts names both servers, each with a host and a port, and is
// never marked verified (only discovery's own checks may do that).

#include "Catalog/ProviderDiscovery.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  const auto result = zarodido::ProviderDiscovery::parseAutoconfig(document, "example.com");
  if (!result)
    return 0;
  for (const auto* server : {&result->imap, &result->smtp}) {
    if (!*server || (*server)->host.empty() || (*server)->port == 0)
      std::abort();
  }
  if (result->verified)
    std::abort();
  return 0;
}
