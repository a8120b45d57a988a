#pragma once

// The existing device's side of the pairing handshake: it makes the invitation with a fresh
// ephemeral X25519 key, verifies the joiner's join message (confirmation tag for the role
// "joiner", then the hello sealed under kJ) and seals the welcome under kI with its own tag for the
// role "initiator". Held in the coordinator's memory only, never written anywhere.

#include "Platform/Crypto/X25519.h"
#include "Sync/PairingKeys.h"
#include "Sync/PairingMessages.h"
#include "Sync/PairingPayload.h"

#include <optional>
#include <string>

namespace zarodido {

struct PairingInitiator {
  /// A verified join, held until the user decides.
  struct Join {
    PairingHello hello;
    /// The comparison code to show beside the joiner's name.
    std::string sas;
    PairingKeys keys;
  };

  PairingPayload payload;
  crypto::X25519PrivateKey ephemeral;

  /// A new invitation for the relay: 8 random room bytes, 16 random secret bytes and a fresh
  /// ephemeral key whose public key is the invitation's initiatorKey. Throws crypto::CryptoError
  /// randomUnavailable only.
  static PairingInitiator make(const std::string& relay);

  /// Verifies the three texts of a join message, in this order: each decodes from base64url and
  /// the joiner key is an X25519 key (else SyncError tampered("join")); key agreement (its
  /// crypto::CryptoError unchanged); the joiner's tag verifies (else codeMismatch); the hello opens
  /// and decodes (else tampered("hello")).
  Join verifyJoin(const std::string& joinerKey, const std::string& confirm,
                  const std::string& hello) const;

  /// The welcome message for a verified join: "confirm" (the initiator's tag) and "welcome" (the
  /// sealed canonical JSON), both base64url. Throws crypto::CryptoError when sealing fails.
  static PairingMessage welcomeMessage(const PairingWelcome& welcome, const Join& join);
};

} // namespace zarodido
