#pragma once

// SHA-256 (FIPS 180-4).

#include "Platform/Crypto/CryptoBytes.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace zarodido::crypto {

using SHA256Digest = std::array<uint8_t, 32>;

/// The digest of the bytes; any length, including none. Throws CryptoError internalFailure only
/// if the library fails.
SHA256Digest sha256(ByteView data);
/// The digest of the text's bytes as they are (UTF-8 text gives the digest of its UTF-8 bytes).
SHA256Digest sha256(std::string_view text);

} // namespace zarodido::crypto
