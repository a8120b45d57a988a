#pragma once

// The secure random source (OpenSSL's DRBG, seeded by the kernel). Every token, nonce, key and
// identifier drawn from random bytes comes from here.

#include "Platform/Crypto/CryptoBytes.h"

#include <cstddef>
#include <span>

namespace zarodido::crypto {

/// byteCount fresh random bytes; 0 gives an empty vector. Throws CryptoError randomUnavailable
/// when the source fails; there is no weaker fallback.
Bytes randomBytes(std::size_t byteCount);

/// Fills the buffer with fresh random bytes; same failure as randomBytes. On failure the buffer's
/// contents are unspecified and must not be used.
void fillRandom(std::span<uint8_t> buffer);

} // namespace zarodido::crypto
