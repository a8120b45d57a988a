#pragma once

// HMAC-SHA256 (RFC 2104) and its constant-time check.

#include "Platform/Crypto/CryptoBytes.h"
#include "Platform/Crypto/SHA256.h"

namespace zarodido::crypto {

/// The 32-byte tag of the message under the key; key and message may have any length, including
/// none. Throws CryptoError internalFailure only if the library fails.
SHA256Digest hmacSHA256(ByteView key, ByteView message);

/// Whether tag is the HMAC-SHA256 of the message under the key, compared in constant time. A tag of
/// any other length than 32 bytes gives false. Never throws for bad input.
bool isValidHMACSHA256(ByteView tag, ByteView key, ByteView message);

} // namespace zarodido::crypto
