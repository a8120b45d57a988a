/*
 * Hands both directions to the shared base64 codec, so the alphabet and strictness rules live
 * there alone.
 */
#include "Sync/Base64URL.h"

#include "Support/Text/Base64.h"

namespace zarodido::Base64URL {

std::string encode(crypto::ByteView bytes) {
  return base64::encodeURL(bytes);
}

std::optional<crypto::Bytes> decode(std::string_view text) {
  return base64::decodeURL(text);
}

} // namespace zarodido::Base64URL
