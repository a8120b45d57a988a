#pragma once

// HPKE (RFC 9180) in base mode with one suite: DHKEM(X25519, HKDF-SHA256) (KEM 0x0020),
// HKDF-SHA256 (KDF 0x0001), ChaCha20-Poly1305 (AEAD 0x0003). A sender encapsulates a fresh
// ephemeral key to the recipient's X25519 public key and seals messages in order; the recipient,
// given the encapsulated key and the same info, opens them in the same order. Messages made here
// open in any conforming implementation and the other way round.

#include "Platform/Crypto/CryptoBytes.h"
#include "Platform/Crypto/X25519.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>

namespace zarodido::crypto::hpke {

/// The encapsulated key: the sender's ephemeral X25519 public key.
inline constexpr std::size_t encapsulatedKeySize = 32;
/// What sealing adds to a plaintext: the ChaCha20-Poly1305 tag.
inline constexpr std::size_t overhead = 16;

namespace detail {
/// The key schedule's result, shared by both ends.
struct Context {
  SymmetricKey key;
  std::array<uint8_t, 12> baseNonce{};
  /// The next message's sequence number.
  uint64_t sequence = 0;
};
} // namespace detail

class Sender {
public:
  /// Encapsulates to the recipient's key with a fresh ephemeral key and runs the key schedule
  /// with the info (any length). Throws CryptoError randomUnavailable, or invalidKey when the
  /// recipient's key is of small order.
  Sender(const X25519PublicKey& recipient, ByteView info);
  /// As above with a given ephemeral key, for known-answer tests. Reusing an ephemeral key for two
  /// senders breaks the scheme's security: production code uses the other constructor.
  Sender(const X25519PublicKey& recipient, ByteView info, const X25519PrivateKey& ephemeral);

  /// The 32 bytes the recipient needs besides the ciphertexts.
  const std::array<uint8_t, encapsulatedKeySize>& encapsulatedKey() const { return enc_; }

  /// Seals the next message: ciphertext followed by the 16-byte tag. Messages must be opened in the
  /// order they were sealed. Throws CryptoError invalidInput once 2^64 - 1 messages were sealed.
  Bytes seal(ByteView plaintext, ByteView associatedData = {});

private:
  std::array<uint8_t, encapsulatedKeySize> enc_{};
  detail::Context context_;
};

class Recipient {
public:
  /// Decapsulates with the recipient's private key and runs the key schedule with the info.
  /// Throws CryptoError invalidKey when the encapsulated key is not 32 bytes or is of small order.
  Recipient(const X25519PrivateKey& recipient, ByteView info, ByteView encapsulatedKey);

  /// Opens the next message (ciphertext and tag). Throws CryptoError authenticationFailure when it
  /// does not open (wrong key, info, associated data or order, any altered byte) and invalidInput
  /// when it is shorter than the tag; a failed open does not advance the sequence.
  Bytes open(ByteView ciphertext, ByteView associatedData = {});

private:
  detail::Context context_;
};

/// Print the encapsulated key only; never the key schedule.
void PrintTo(const Sender& sender, std::ostream* out);
void PrintTo(const Recipient& recipient, std::ostream* out);

} // namespace zarodido::crypto::hpke
