/*
 * Pins the JSON writer to one set of options, which signatures depend on, and forwards random
 * requests to the crypto layer.
 */
#include "Sync/CanonicalJSON.h"

#include "Platform/Crypto/SecureRandom.h"

namespace zarodido {

std::string CanonicalJSON::encode(const json::Value& value) {
  json::WriteOptions options;
  options.pretty = false;
  options.escapeSlashes = false;
  options.integralDoublesAsIntegers = true;
  return json::write(value, options);
}

crypto::Bytes randomBytes(std::size_t count) {
  return crypto::randomBytes(count);
}

} // namespace zarodido
