#pragma once

// X25519 key agreement (RFC 7748) with raw 32-byte keys.

#include "Platform/Crypto/CryptoBytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>

namespace zarodido::crypto {

class X25519PublicKey {
public:
  static constexpr std::size_t size = 32;

  /// Any 32 bytes are accepted (RFC 7748 defines the function on every 32-byte string); a key of
  /// small order is caught when a shared secret is computed with it. Throws CryptoError
  /// invalidKey for any other length.
  static X25519PublicKey fromRawRepresentation(ByteView raw);

  const std::array<uint8_t, size>& rawRepresentation() const { return raw_; }

  friend bool operator==(const X25519PublicKey&, const X25519PublicKey&) = default;

private:
  explicit X25519PublicKey(const std::array<uint8_t, size>& raw) : raw_(raw) {}
  std::array<uint8_t, size> raw_;
};

class X25519PrivateKey {
public:
  static constexpr std::size_t size = 32;

  /// A new key from the secure random source. Throws CryptoError randomUnavailable when it fails.
  static X25519PrivateKey generate();
  /// The key whose raw (scalar) form is these 32 bytes. Throws CryptoError invalidKey for any
  /// other length.
  static X25519PrivateKey fromRawRepresentation(ByteView raw);

  /// The 32 raw bytes, for keeping the key in the credential store.
  const SecretBytes& rawRepresentation() const { return raw_; }
  const X25519PublicKey& publicKey() const { return publicKey_; }

  /// The 32-byte shared secret with the peer's public key. Throws CryptoError invalidKey when the
  /// result is all zeros (a peer key of small order), as RFC 7748 and RFC 9180 require.
  SecretBytes sharedSecret(const X25519PublicKey& peer) const;

  friend bool operator==(const X25519PrivateKey& a, const X25519PrivateKey& b) {
    return a.raw_ == b.raw_;
  }

private:
  X25519PrivateKey(SecretBytes raw, X25519PublicKey publicKey);
  SecretBytes raw_;
  X25519PublicKey publicKey_;
};

/// Prints the public key only; never the private bytes.
std::ostream& operator<<(std::ostream& out, const X25519PrivateKey& key);
void PrintTo(const X25519PrivateKey& key, std::ostream* out);

} // namespace zarodido::crypto
