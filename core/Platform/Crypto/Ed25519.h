#pragma once

// Ed25519 signatures (RFC 8032, pure Ed25519) with raw 32-byte keys and 64-byte signatures.

#include "Platform/Crypto/CryptoBytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>

namespace zarodido::crypto {

using Ed25519Signature = std::array<uint8_t, 64>;

class Ed25519PublicKey {
public:
  static constexpr std::size_t size = 32;

  /// Throws CryptoError invalidKey unless the input is 32 bytes. Whether the bytes encode a point
  /// on the curve is found out by isValidSignature, which is false for every signature then.
  static Ed25519PublicKey fromRawRepresentation(ByteView raw);

  const std::array<uint8_t, size>& rawRepresentation() const { return raw_; }

  /// Whether signature is this key's signature of message. Any failure, including a signature
  /// that is not 64 bytes or a key that is not a curve point, gives false; never throws.
  bool isValidSignature(ByteView signature, ByteView message) const;

  friend bool operator==(const Ed25519PublicKey&, const Ed25519PublicKey&) = default;

private:
  explicit Ed25519PublicKey(const std::array<uint8_t, size>& raw) : raw_(raw) {}
  std::array<uint8_t, size> raw_;
};

class Ed25519PrivateKey {
public:
  static constexpr std::size_t size = 32;

  /// A new key from the secure random source. Throws CryptoError randomUnavailable when it fails.
  static Ed25519PrivateKey generate();
  /// The key whose 32-byte seed (RFC 8032's private key) is raw. Throws CryptoError invalidKey
  /// for any other length.
  static Ed25519PrivateKey fromRawRepresentation(ByteView raw);

  /// The 32-byte seed, for keeping the key in the credential store.
  const SecretBytes& rawRepresentation() const { return raw_; }
  const Ed25519PublicKey& publicKey() const { return publicKey_; }

  /// The deterministic signature of the message (any length). Throws CryptoError internalFailure
  /// only if the library fails.
  Ed25519Signature signature(ByteView message) const;

  friend bool operator==(const Ed25519PrivateKey& a, const Ed25519PrivateKey& b) {
    return a.raw_ == b.raw_;
  }

private:
  Ed25519PrivateKey(SecretBytes raw, Ed25519PublicKey publicKey);
  SecretBytes raw_;
  Ed25519PublicKey publicKey_;
};

/// Prints the public key only; never the private bytes.
std::ostream& operator<<(std::ostream& out, const Ed25519PrivateKey& key);
void PrintTo(const Ed25519PrivateKey& key, std::ostream* out);

} // namespace zarodido::crypto
