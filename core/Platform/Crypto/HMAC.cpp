/*
 * Computes the tag in one OpenSSL call; the check recomputes it and compares the two.
 */
#include "Platform/Crypto/HMAC.h"

#include "Platform/Crypto/CryptoError.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

namespace zarodido::crypto {

SHA256Digest hmacSHA256(ByteView key, ByteView message) {
  // OpenSSL wants non-null pointers even for empty inputs.
  static const uint8_t hmacEmptyInput = 0;
  // HMAC takes the key length as an int, so a longer key would not survive the cast below.
  if (key.size() > static_cast<std::size_t>(INT_MAX))
    throw CryptoError(CryptoError::Kind::invalidKey, "HMAC key too long");
  SHA256Digest tag{};
  unsigned int length = 0;
  const uint8_t* keyData = key.empty() ? &hmacEmptyInput : key.data();
  const uint8_t* messageData = message.empty() ? &hmacEmptyInput : message.data();
  if (HMAC(EVP_sha256(), keyData, static_cast<int>(key.size()), messageData, message.size(),
           tag.data(), &length) == nullptr ||
      length != tag.size()) {
    ERR_clear_error();
    throw CryptoError(CryptoError::Kind::internalFailure, "HMAC-SHA256 failed");
  }
  return tag;
}

bool isValidHMACSHA256(ByteView tag, ByteView key, ByteView message) {
  try {
    const SHA256Digest expected = hmacSHA256(key, message);
    // The comparison's time must not tell how many leading bytes matched, so a plain == must not
    // replace it.
    return constantTimeEquals(expected, tag);
  } catch (const CryptoError&) {
    // A tag that cannot be computed counts as a mismatch.
    return false;
  }
}

} // namespace zarodido::crypto
