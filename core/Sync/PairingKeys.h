#pragma once

// The keys of one pairing, derived on both sides from the X25519 shared secret of the two
// ephemeral keys and the invitation: the transcript (SHA-256 of "brisvane-pair-v1", the room id,
// the initiator's and the joiner's public keys), and with HKDF-SHA256 (salt: the pairing secret;
// info: "brisvane-pair-v1 keys" and the transcript) kJ (seals the hello), kI (seals the welcome)
// and kConf (confirmation tags and the comparison code).

#include "Platform/Crypto/CryptoBytes.h"
#include "Platform/Crypto/SHA256.h"
#include "Sync/PairingPayload.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace zarodido {

struct PairingKeys {
  crypto::SHA256Digest transcript{};
  crypto::SymmetricKey kJ;
  crypto::SymmetricKey kI;
  crypto::SymmetricKey kConf;

  /// Derives the keys; cannot fail for 32-byte keys.
  PairingKeys(const crypto::SecretBytes& sharedSecret, const PairingPayload& payload,
              const std::array<uint8_t, 32>& initiatorKey,
              const std::array<uint8_t, 32>& joinerKey);

  /// The six-digit comparison code: HMAC-SHA256(kConf, "sas"), its first four bytes big-endian
  /// modulo 1,000,000, as three digits, a space and three digits ("042 917").
  std::string sas() const;
  /// HMAC-SHA256(kConf, role || transcript): "joiner" for the join, "initiator" for the welcome.
  crypto::SHA256Digest confirm(std::string_view role) const;
  /// Whether tag is confirm(role), compared in constant time; a tag of another length is false.
  bool verify(std::string_view role, crypto::ByteView tag) const;

  /// Seals canonical JSON text under key with associated data label || transcript; the combined
  /// box (nonce, ciphertext, tag). Throws crypto::CryptoError.
  crypto::Bytes seal(const crypto::SymmetricKey& key, std::string_view label,
                     std::string_view plaintext) const;
  /// Opens a combined box sealed that way; throws crypto::CryptoError when it does not open.
  crypto::Bytes open(const crypto::SymmetricKey& key, std::string_view label,
                     crypto::ByteView combined) const;
};

/// Never prints a key: "PairingKeys(sas: ...)".
void PrintTo(const PairingKeys& keys, std::ostream* out);

} // namespace zarodido
