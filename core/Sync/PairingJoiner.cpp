/*
 * Runs the joining side of a pairing. All keys are derived in make, so joinMessage, sas and
 * openWelcome work from one fixed transcript and must be called on the same object. The join
 * message goes out first, and the initiator's answer is then checked against the same keys.
 */
#include "Sync/PairingJoiner.h"

#include "Platform/Crypto/CryptoError.h"
#include "Sync/Base64URL.h"
#include "Sync/CanonicalJSON.h"
#include "Sync/SyncError.h"

#include "Support/JSON/Coding.h"

#include <algorithm>

namespace zarodido {

PairingJoiner PairingJoiner::make(const PairingPayload& payload,
                                  crypto::ByteView fetchedInitiatorKey) {
  // A key of another length also counts as different here, so the size check below can fail only
  // when the invitation carried no key.
  if (payload.initiatorKey &&
      !std::equal(payload.initiatorKey->begin(), payload.initiatorKey->end(),
                  fetchedInitiatorKey.begin(), fetchedInitiatorKey.end()))
    throw SyncError::codeMismatch();
  if (fetchedInitiatorKey.size() != crypto::X25519PublicKey::size)
    throw SyncError::badPairingCode();
  const auto initiator = crypto::X25519PublicKey::fromRawRepresentation(fetchedInitiatorKey);
  auto ephemeral = crypto::X25519PrivateKey::generate();
  const crypto::SecretBytes shared = ephemeral.sharedSecret(initiator);
  // The public key is taken here, before ephemeral is moved into the result.
  PairingKeys keys(shared, payload, initiator.rawRepresentation(),
                   ephemeral.publicKey().rawRepresentation());
  return PairingJoiner{payload, initiator.rawRepresentation(), std::move(ephemeral),
                       std::move(keys)};
}

// The public key travels unsealed because the initiator needs it to derive the keys that open the
// hello.
PairingMessage PairingJoiner::joinMessage(const PairingHello& hello) const {
  json::Value value;
  to_json(value, hello);
  const crypto::Bytes sealed = keys.seal(keys.kJ, "hello", CanonicalJSON::encode(value));
  return {{"joinerKey", Base64URL::encode(ephemeral.publicKey().rawRepresentation())},
          {"confirm", Base64URL::encode(keys.confirm("joiner"))},
          {"hello", Base64URL::encode(sealed)}};
}

PairingWelcome PairingJoiner::openWelcome(const std::string& confirm,
                                          const std::string& welcome) const {
  const auto tag = Base64URL::decode(confirm);
  // The tag is checked first: it proves that the sender derived the same keys from the same
  // invitation.
  if (!tag || !keys.verify("initiator", *tag))
    throw SyncError::codeMismatch();
  const auto sealed = Base64URL::decode(welcome);
  if (!sealed)
    throw SyncError::tampered("welcome");
  crypto::Bytes plaintext;
  try {
    plaintext = keys.open(keys.kI, "welcome", *sealed);
  } catch (const crypto::CryptoError&) {
    throw SyncError::tampered("welcome");
  }
  // Decoding stays outside the try block, so a malformed but authentic welcome is told apart from
  // one that does not open.
  return json::decode<PairingWelcome>(json::parse(
      std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size())));
}

} // namespace zarodido
