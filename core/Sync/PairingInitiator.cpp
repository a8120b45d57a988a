/*
 * Runs the inviting side of a pairing from invitation to welcome. The payload and ephemeral key
 * created by make must stay together, because verifyJoin feeds both into the key derivation. It
 * returns a Join that carries the derived keys, and welcomeMessage seals with those, so a welcome
 * can be built only after a join has been verified.
 */
#include "Sync/PairingInitiator.h"

#include "Platform/Crypto/CryptoError.h"
#include "Sync/Base64URL.h"
#include "Sync/CanonicalJSON.h"
#include "Sync/SyncError.h"

#include "Support/JSON/Coding.h"

#include <algorithm>

namespace zarodido {

PairingInitiator PairingInitiator::make(const std::string& relay) {
  PairingInitiator initiator{PairingPayload{}, crypto::X25519PrivateKey::generate()};
  initiator.payload.relay = relay;
  initiator.payload.rid = randomBytes(PairingPayload::ridLength);
  initiator.payload.secret = randomBytes(PairingPayload::secretLength);
  initiator.payload.initiatorKey = initiator.ephemeral.publicKey().rawRepresentation();
  return initiator;
}

PairingInitiator::Join PairingInitiator::verifyJoin(const std::string& joinerKey,
                                                    const std::string& confirm,
                                                    const std::string& hello) const {
  const auto joinerRaw = Base64URL::decode(joinerKey);
  if (!joinerRaw || joinerRaw->size() != crypto::X25519PublicKey::size)
    throw SyncError::tampered("join");
  const auto tag = Base64URL::decode(confirm);
  const auto sealed = Base64URL::decode(hello);
  if (!tag || !sealed)
    throw SyncError::tampered("join");
  const auto joiner = crypto::X25519PublicKey::fromRawRepresentation(*joinerRaw);
  const crypto::SecretBytes shared = ephemeral.sharedSecret(joiner);
  // The initiator's key goes first and the joiner's second, as on the joining side; swapped, the
  // two transcripts and all derived keys would differ.
  PairingKeys keys(shared, payload, ephemeral.publicKey().rawRepresentation(),
                   joiner.rawRepresentation());
  // A wrong pairing secret or a substituted key already shows here, before the hello is opened,
  // and is reported as a code mismatch rather than as tampering.
  if (!keys.verify("joiner", *tag))
    throw SyncError::codeMismatch();
  PairingHello opened;
  try {
    const crypto::Bytes plaintext = keys.open(keys.kJ, "hello", *sealed);
    opened = json::decode<PairingHello>(json::parse(
        std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size())));
  } catch (const crypto::CryptoError&) {
    throw SyncError::tampered("hello");
  } catch (const json::DecodeError&) {
    throw SyncError::tampered("hello");
  }
  // Read before keys is moved into the result.
  const std::string sas = keys.sas();
  return Join{std::move(opened), sas, std::move(keys)};
}

PairingMessage PairingInitiator::welcomeMessage(const PairingWelcome& welcome, const Join& join) {
  json::Value value;
  to_json(value, welcome);
  const crypto::Bytes sealed =
      join.keys.seal(join.keys.kI, "welcome", CanonicalJSON::encode(value));
  const crypto::SHA256Digest tag = join.keys.confirm("initiator");
  return {{"confirm", Base64URL::encode(tag)}, {"welcome", Base64URL::encode(sealed)}};
}

} // namespace zarodido
