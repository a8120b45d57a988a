/*
 * Fills a caller's buffer or a new vector from OpenSSL's generator, and throws rather than hand
 * back a partly filled one.
 */
#include "Platform/Crypto/SecureRandom.h"

#include "Platform/Crypto/CryptoError.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace zarodido::crypto {

void fillRandom(std::span<uint8_t> buffer) {
  // RAND_bytes takes an int length: draw in slices so any buffer size works.
  constexpr std::size_t slice = 1u << 30;
  // A buffer of 2^30 + 5 bytes takes two draws, 2^30 then 5; an empty one takes none.
  for (std::size_t offset = 0; offset < buffer.size(); offset += slice) {
    const std::size_t count = std::min(slice, buffer.size() - offset);
    if (RAND_bytes(buffer.data() + offset, static_cast<int>(count)) != 1) {
      ERR_clear_error();
      throw CryptoError(CryptoError::Kind::randomUnavailable, "secure random source unavailable");
    }
  }
}

Bytes randomBytes(std::size_t byteCount) {
  Bytes bytes(byteCount);
  fillRandom(bytes);
  return bytes;
}

} // namespace zarodido::crypto
