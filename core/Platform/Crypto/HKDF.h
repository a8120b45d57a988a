#pragma once

// HKDF with SHA-256 (RFC 5869): extract, expand, and both in one call.

#include "Platform/Crypto/CryptoBytes.h"

#include <cstddef>

namespace zarodido::crypto {

/// The longest output one expansion can give: 255 blocks of 32 bytes.
inline constexpr std::size_t hkdfSHA256MaxOutput = 255 * 32;

/// HKDF-Extract: the 32-byte pseudorandom key HMAC-SHA256(salt, inputKeyMaterial). An empty salt
/// stands for 32 zero bytes, as the RFC says.
SecretBytes hkdfExtractSHA256(ByteView salt, ByteView inputKeyMaterial);

/// HKDF-Expand: outputByteCount bytes from the pseudorandom key and the info. Throws CryptoError
/// invalidInput when outputByteCount is 0 or above hkdfSHA256MaxOutput.
SecretBytes hkdfExpandSHA256(ByteView pseudorandomKey, ByteView info, std::size_t outputByteCount);

/// Extract then expand. Same failures as hkdfExpandSHA256.
SecretBytes hkdfSHA256(ByteView inputKeyMaterial, ByteView salt, ByteView info,
                       std::size_t outputByteCount);

} // namespace zarodido::crypto
