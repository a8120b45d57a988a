/*
 * Seals a plaintext into a signed envelope, opens it again, and converts envelopes to and from
 * text. Sealing encrypts first and signs the ciphertext afterwards; opening verifies the signature
 * before it decrypts. Both directions rebuild the associated data and the signed part with the
 * same two helpers, so any change to these makes existing envelopes unreadable.
 */
#include "Sync/SyncEnvelope.h"

#include "Platform/Crypto/ChaChaPoly.h"
#include "Platform/Crypto/CryptoError.h"
#include "Sync/Base64URL.h"
#include "Sync/CanonicalJSON.h"
#include "Sync/SyncError.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

namespace {

// The mailbox appears here but not in the envelope or its signed part, so the reader must supply
// it and a different mailbox makes decryption fail.
std::string associatedData(int64_t ctr, const std::string& device, int64_t epoch,
                           const std::string& key, const std::string& mailbox) {
  json::Value aad = json::Value::object();
  aad["ctr"] = ctr;
  aad["device"] = device;
  aad["epoch"] = epoch;
  aad["key"] = key;
  aad["mailbox"] = mailbox;
  aad["v"] = 1;
  return CanonicalJSON::encode(aad);
}

// Leaves out sig, which does not exist yet when sealing. The version is the literal 1, which
// open() matches by refusing other versions first.
std::string signedPart(const SyncEnvelope& envelope) {
  json::Value part = json::Value::object();
  part["ct"] = envelope.ct;
  part["ctr"] = envelope.ctr;
  part["device"] = envelope.device;
  part["epoch"] = envelope.epoch;
  part["key"] = envelope.key;
  part["v"] = 1;
  return CanonicalJSON::encode(part);
}

} // namespace

SyncEnvelope SyncEnvelope::seal(crypto::ByteView plaintext, const std::string& key,
                                const std::string& mailbox, int64_t epoch,
                                const crypto::SymmetricKey& syncKey, int64_t ctr,
                                const SyncDeviceKeys& keys) {
  SyncEnvelope envelope;
  envelope.device = keys.deviceId();
  envelope.ctr = ctr;
  envelope.epoch = epoch;
  envelope.key = key;
  envelope.v = 1;
  const std::string aad = associatedData(ctr, envelope.device, epoch, key, mailbox);
  // The ciphertext must be in place before signing, because signedPart reads it from the envelope.
  envelope.ct =
      Base64URL::encode(crypto::chachapoly::seal(syncKey, plaintext, crypto::bytesOf(aad)));
  const crypto::Ed25519Signature signature =
      keys.sign.signature(crypto::bytesOf(signedPart(envelope)));
  envelope.sig = Base64URL::encode(signature);
  return envelope;
}

crypto::Bytes SyncEnvelope::open(const std::string& expectedKey, const std::string& mailbox,
                                 const crypto::SymmetricKey& syncKey,
                                 crypto::ByteView signer) const {
  if (v != 1)
    throw SyncError::tampered("version");
  // Ties the key to the claimed writer; without this, a valid signature made with another key
  // could pass under this device's name.
  if (SyncDeviceKeys::deviceId(signer) != device)
    throw SyncError::tampered("signature");
  // The identifier can be computed from bytes of any length, so the size still needs its own check
  // before the key is built.
  if (signer.size() != crypto::Ed25519PublicKey::size)
    throw SyncError::tampered("signature");
  const auto publicKey = crypto::Ed25519PublicKey::fromRawRepresentation(signer);
  const auto signature = Base64URL::decode(sig);
  if (!signature)
    throw SyncError::tampered("signature");
  if (!publicKey.isValidSignature(*signature, crypto::bytesOf(signedPart(*this))))
    throw SyncError::tampered("signature");
  // Uses the expected key, so an envelope sealed for "marker.a" but found under "marker.b" fails
  // decryption even though its signature is valid.
  const std::string aad = associatedData(ctr, device, epoch, expectedKey, mailbox);
  const auto box = Base64URL::decode(ct);
  // Rejects text that is not base64url and boxes too short to hold a nonce and tag.
  if (!box || box->size() < crypto::chachapoly::minimumCombinedSize)
    throw SyncError::tampered("ciphertext");
  try {
    return crypto::chachapoly::open(syncKey, *box, crypto::bytesOf(aad));
  } catch (const crypto::CryptoError&) {
    // Cipher failures are translated so that callers see the same error type as for the other
    // checks.
    throw SyncError::tampered("ciphertext");
  }
}

std::string SyncEnvelope::encoded() const {
  json::Value value = json::Value::object();
  value["ct"] = ct;
  value["ctr"] = ctr;
  value["device"] = device;
  value["epoch"] = epoch;
  value["key"] = key;
  value["sig"] = sig;
  // Writes the stored version, not a literal 1, so a decoded envelope of another version keeps its
  // number when encoded again.
  value["v"] = v;
  return CanonicalJSON::encode(value);
}

SyncEnvelope SyncEnvelope::decode(std::string_view text) {
  try {
    const json::Value value = json::parse(text);
    SyncEnvelope envelope;
    envelope.ct = json::decodeField<std::string>(value, "ct");
    envelope.ctr = json::decodeField<int64_t>(value, "ctr");
    envelope.device = json::decodeField<std::string>(value, "device");
    envelope.epoch = json::decodeField<int64_t>(value, "epoch");
    envelope.key = json::decodeField<std::string>(value, "key");
    envelope.sig = json::decodeField<std::string>(value, "sig");
    envelope.v = json::decodeField<int64_t>(value, "v");
    // Nothing is verified yet; the members are only claims until open() succeeds.
    return envelope;
  } catch (const json::DecodeError&) {
    throw SyncError::tampered("envelope");
  }
}

std::ostream& operator<<(std::ostream& out, const SyncEnvelope& envelope) {
  return out << envelope.encoded();
}

} // namespace zarodido
