#pragma once

// The new device's side of the pairing handshake: it takes the initiator's key from the pairing
// room (refusing one that differs from a key the invitation carried), agrees keys with a fresh
// ephemeral X25519 key, sends its sealed hello with its confirmation tag, and opens the welcome.
// Held in the coordinator's memory only.

#include "Platform/Crypto/X25519.h"
#include "Sync/PairingKeys.h"
#include "Sync/PairingMessages.h"
#include "Sync/PairingPayload.h"

#include <array>
#include <cstdint>
#include <string>

namespace zarodido {

struct PairingJoiner {
  PairingPayload payload;
  std::array<uint8_t, 32> initiatorKey{};
  crypto::X25519PrivateKey ephemeral;
  PairingKeys keys;

  /// Throws SyncError codeMismatch when the invitation carries a key that differs from the room's,
  /// badPairingCode when the room's key is not 32 bytes, and crypto::CryptoError unchanged when the
  /// key agreement fails.
  static PairingJoiner make(const PairingPayload& payload, crypto::ByteView fetchedInitiatorKey);

  std::string sas() const { return keys.sas(); }

  /// "joinerKey", "confirm" and "hello" (the canonical JSON of hello sealed under kJ), all
  /// base64url. Throws crypto::CryptoError when sealing fails.
  PairingMessage joinMessage(const PairingHello& hello) const;

  /// Checks the initiator's tag (not base64url or not verifying: SyncError codeMismatch), then
  /// opens the welcome (not base64url, too short or not opening: tampered("welcome")) and decodes
  /// it (a json::DecodeError passes unchanged).
  PairingWelcome openWelcome(const std::string& confirm, const std::string& welcome) const;
};

} // namespace zarodido
