#pragma once

// A device's two key pairs: an Ed25519 signing key that proves who wrote something (and names the
// device) and an X25519 agreement key through which other members hand it the group's epoch keys.
// The device identifier is the base64url (no padding) of the first 16 bytes of SHA-256 over the
// raw 32-byte Ed25519 public key: 22 characters of the URL-safe alphabet.

#include "Platform/Crypto/CryptoBytes.h"
#include "Platform/Crypto/Ed25519.h"
#include "Platform/Crypto/X25519.h"

#include <ostream>
#include <string>

namespace zarodido {

struct SyncDeviceKeys {
  crypto::Ed25519PrivateKey sign;
  crypto::X25519PrivateKey box;

  /// A new key set from the secure random source. Throws crypto::CryptoError randomUnavailable.
  static SyncDeviceKeys generate();

  /// The identifier of a raw public signing key (any byte string is accepted). Never fails.
  static std::string deviceId(crypto::ByteView signKey);

  /// This device's identifier (22 characters).
  std::string deviceId() const;
  /// Base64url of the raw 32-byte Ed25519 public key (43 characters).
  std::string signKey() const;
  /// Base64url of the raw 32-byte X25519 public key (43 characters).
  std::string boxKey() const;

  friend bool operator==(const SyncDeviceKeys&, const SyncDeviceKeys&) = default;
};

/// Prints the device identifier only; never a private key.
std::ostream& operator<<(std::ostream& out, const SyncDeviceKeys& keys);
void PrintTo(const SyncDeviceKeys& keys, std::ostream* out);

} // namespace zarodido
