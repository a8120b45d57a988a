/*
 * Creates a device's key pairs and derives its public texts from them on each call, so identifier
 * and keys cannot drift apart.
 */
#include "Sync/SyncDeviceKeys.h"

#include "Platform/Crypto/SHA256.h"
#include "Sync/Base64URL.h"

namespace zarodido {

SyncDeviceKeys SyncDeviceKeys::generate() {
  return SyncDeviceKeys{crypto::Ed25519PrivateKey::generate(),
                        crypto::X25519PrivateKey::generate()};
}

// Also serves for keys received from others: SyncEnvelope::open recomputes the writer's identifier
// with it.
std::string SyncDeviceKeys::deviceId(crypto::ByteView signKey) {
  const crypto::SHA256Digest digest = crypto::sha256(signKey);
  // Half the 32-byte digest is kept: 128 bits at six per character need 22 characters.
  return Base64URL::encode(crypto::ByteView(digest.data(), 16));
}

std::string SyncDeviceKeys::deviceId() const {
  return deviceId(sign.publicKey().rawRepresentation());
}

std::string SyncDeviceKeys::signKey() const {
  return Base64URL::encode(sign.publicKey().rawRepresentation());
}

std::string SyncDeviceKeys::boxKey() const {
  return Base64URL::encode(box.publicKey().rawRepresentation());
}

std::ostream& operator<<(std::ostream& out, const SyncDeviceKeys& keys) {
  return out << "SyncDeviceKeys(" << keys.deviceId() << ")";
}

void PrintTo(const SyncDeviceKeys& keys, std::ostream* out) {
  *out << keys;
}

} // namespace zarodido
