// libFuzzer target: badge pictures from arbitrary bytes (JPEG with EXIF, PNG). A picture it makes
// must be an acceptable badge: a JPEG of at most 24,000 bytes.

#include "Sync/AccountMarker.h"
#include "Sync/AccountPicture.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto badge = zarodido::AccountPicture::prepare(zarodido::crypto::ByteView(data, size));
  if (badge && !zarodido::AccountMarkerRules::isPicture(*badge))
    std::abort();
  return 0;
}
