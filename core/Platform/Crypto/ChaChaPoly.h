#pragma once

// ChaCha20-Poly1305 authenticated encryption (RFC 8439): 32-byte key, 12-byte nonce, 16-byte tag.
// The combined form, used wherever a sealed box is stored or sent, is the nonce, then the
// ciphertext (as long as the plaintext), then the tag.

#include "Platform/Crypto/CryptoBytes.h"

#include <cstddef>

namespace zarodido::crypto::chachapoly {

inline constexpr std::size_t keySize = 32;
inline constexpr std::size_t nonceSize = 12;
inline constexpr std::size_t tagSize = 16;
/// The shortest combined box: an empty plaintext.
inline constexpr std::size_t minimumCombinedSize = nonceSize + tagSize;

/// Seals with a fresh random nonce and returns the combined form. Throws CryptoError invalidKey
/// for a key that is not 32 bytes, randomUnavailable when no nonce can be drawn.
Bytes seal(const SymmetricKey& key, ByteView plaintext, ByteView associatedData = {});

/// Opens a combined box. Throws CryptoError invalidKey for a key that is not 32 bytes,
/// invalidInput for a box shorter than minimumCombinedSize, authenticationFailure when the tag
/// does not verify (wrong key or associated data, any altered byte). Nothing of the plaintext is
/// returned unless the tag verifies.
Bytes open(const SymmetricKey& key, ByteView combined, ByteView associatedData = {});

/// Seals under a nonce the caller chose and returns the ciphertext followed by the tag (no nonce).
/// A nonce must never be used twice with one key. Throws invalidKey, or invalidInput for a nonce
/// that is not 12 bytes.
Bytes encrypt(const SymmetricKey& key, ByteView nonce, ByteView plaintext,
              ByteView associatedData = {});

/// Opens the ciphertext-and-tag form under the given nonce. Throws invalidKey; invalidInput for a
/// nonce that is not 12 bytes or an input shorter than the tag; authenticationFailure as open.
Bytes decrypt(const SymmetricKey& key, ByteView nonce, ByteView ciphertextAndTag,
              ByteView associatedData = {});

} // namespace zarodido::crypto::chachapoly
