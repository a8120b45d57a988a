// libFuzzer target: the property-list reader and the OAuth client list read through it, over
// arbitrary bytes. Checks that an accepted tree is no deeper than the reader's limit and that the
// client list fails only with the errors its header names.

#include "Auth/OAuthClientConfiguration.h"
#include "Auth/PropertyList.h"
#include "Contracts/MailError.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

std::size_t plistFuzzDepth(const zarodido::PropertyListValue& value) {
  std::size_t deepest = 0;
  for (const auto& element : value.array)
    deepest = std::max(deepest, plistFuzzDepth(element));
  for (const auto& [key, element] : value.dictionary)
    deepest = std::max(deepest, plistFuzzDepth(element));
  return deepest + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  try {
    const auto value = zarodido::parsePropertyList(bytes);
    if (plistFuzzDepth(value) > 64)
      std::abort();
  } catch (const zarodido::PropertyListError&) {
  }
  try {
    (void)zarodido::OAuthClientConfiguration::load(bytes);
  } catch (const zarodido::PropertyListError&) {
  } catch (const zarodido::MailError&) {
  }
  return 0;
}
