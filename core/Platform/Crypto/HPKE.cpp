/*
 * Derives the same key and base nonce at both ends and uses them to seal and open a sequence of
 * messages. Each constructor runs a Diffie-Hellman exchange, turns its output into the KEM shared
 * secret and feeds that with the info through the key schedule into a Context. After that, seal
 * and open compute a nonce from the Context's counter, call ChaCha20-Poly1305 and advance the
 * counter. The two counters are never transmitted, so both ends must process messages in step.
 */
#include "Platform/Crypto/HPKE.h"

#include "Platform/Crypto/ChaChaPoly.h"
#include "Platform/Crypto/CryptoError.h"
#include "Platform/Crypto/HKDF.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zarodido::crypto::hpke {

namespace {

// RFC 9180 identifiers of the one suite: DHKEM(X25519, HKDF-SHA256), HKDF-SHA256,
// ChaCha20-Poly1305.
constexpr uint8_t hpkeKEMSuiteID[] = {'K', 'E', 'M', 0x00, 0x20};
// After "HPKE" come the KEM, KDF and AEAD numbers, two bytes each. The KEM's own derivations use
// the shorter ID above, which keeps them apart from those of the key schedule.
constexpr uint8_t hpkeSuiteID[] = {'H', 'P', 'K', 'E', 0x00, 0x20, 0x00, 0x01, 0x00, 0x03};
constexpr uint8_t hpkeModeBase = 0x00;
constexpr std::size_t hpkeNsecret = 32; // KEM shared secret
constexpr std::size_t hpkeNk = 32;      // AEAD key
constexpr std::size_t hpkeNn = 12;      // AEAD nonce

void hpkeAppend(Bytes& out, ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// LabeledExtract(salt, label, ikm) = Extract(salt, "HPKE-v1" | suite_id | label | ikm)
SecretBytes hpkeLabeledExtract(ByteView suiteID, ByteView salt, std::string_view label,
                               ByteView ikm) {
  Bytes labeled;
  hpkeAppend(labeled, bytesOf("HPKE-v1"));
  hpkeAppend(labeled, suiteID);
  hpkeAppend(labeled, bytesOf(label));
  hpkeAppend(labeled, ikm);
  SecretBytes wiped(std::move(labeled)); // the input may hold the DH output
  return hkdfExtractSHA256(salt, wiped.bytes());
}

// LabeledExpand(prk, label, info, L) = Expand(prk, I2OSP(L, 2) | "HPKE-v1" | suite_id | label |
// info, L)
SecretBytes hpkeLabeledExpand(ByteView suiteID, ByteView prk, std::string_view label, ByteView info,
                              std::size_t length) {
  Bytes labeled;
  // The length goes in big-endian: 32 becomes 00 20 and 12 becomes 00 0C. Two bytes are enough,
  // since the expansion refuses more than 8160.
  labeled.push_back(static_cast<uint8_t>(length >> 8));
  labeled.push_back(static_cast<uint8_t>(length & 0xFF));
  hpkeAppend(labeled, bytesOf("HPKE-v1"));
  hpkeAppend(labeled, suiteID);
  hpkeAppend(labeled, bytesOf(label));
  hpkeAppend(labeled, info);
  return hkdfExpandSHA256(prk, labeled, length);
}

// DHKEM ExtractAndExpand: the KEM's shared secret from the DH output and enc | pkRm.
SecretBytes hpkeKEMSharedSecret(const SecretBytes& dh, ByteView enc, ByteView recipientPublic) {
  // Both ends must join the two public keys in this order, or they derive different secrets.
  Bytes kemContext;
  hpkeAppend(kemContext, enc);
  hpkeAppend(kemContext, recipientPublic);
  const SecretBytes eaePRK = hpkeLabeledExtract(hpkeKEMSuiteID, {}, "eae_prk", dh.bytes());
  return hpkeLabeledExpand(hpkeKEMSuiteID, eaePRK.bytes(), "shared_secret", kemContext,
                           hpkeNsecret);
}

// KeySchedule in base mode (no PSK): key and base nonce; the exporter secret is not used here.
detail::Context hpkeKeySchedule(const SecretBytes& sharedSecret, ByteView info) {
  // Without a PSK its ID is empty, but the hash of the empty ID still has to enter the context for
  // the result to match the RFC.
  const SecretBytes pskIDHash = hpkeLabeledExtract(hpkeSuiteID, {}, "psk_id_hash", {});
  const SecretBytes infoHash = hpkeLabeledExtract(hpkeSuiteID, {}, "info_hash", info);
  Bytes keyScheduleContext;
  // The context comes to 65 bytes: the mode byte and two 32-byte hashes.
  keyScheduleContext.push_back(hpkeModeBase);
  hpkeAppend(keyScheduleContext, pskIDHash.bytes());
  hpkeAppend(keyScheduleContext, infoHash.bytes());
  // The shared secret takes the salt's place here; the input key material is the PSK, empty in
  // base mode.
  const SecretBytes secret = hpkeLabeledExtract(hpkeSuiteID, sharedSecret.bytes(), "secret", {});

  detail::Context context;
  context.key = hpkeLabeledExpand(hpkeSuiteID, secret.bytes(), "key", keyScheduleContext, hpkeNk);
  const SecretBytes baseNonce =
      hpkeLabeledExpand(hpkeSuiteID, secret.bytes(), "base_nonce", keyScheduleContext, hpkeNn);
  std::copy(baseNonce.bytes().begin(), baseNonce.bytes().end(), context.baseNonce.begin());
  context.sequence = 0;
  return context;
}

// ComputeNonce: base_nonce XOR I2OSP(seq, Nn).
std::array<uint8_t, hpkeNn> hpkeNonce(const detail::Context& context) {
  std::array<uint8_t, hpkeNn> nonce = context.baseNonce;
  uint64_t sequence = context.sequence;
  // Works from the last byte backwards, so the counter is XORed in big-endian. For sequence 258
  // (0x0102) nonce[11] is XORed with 02 and nonce[10] with 01, the rest with 0. The first four
  // bytes always stay those of the base nonce.
  for (std::size_t i = 0; i < 8; ++i) {
    nonce[hpkeNn - 1 - i] ^= static_cast<uint8_t>(sequence & 0xFF);
    sequence >>= 8;
  }
  return nonce;
}

void hpkeCheckSequence(const detail::Context& context) {
  // Stopping before the last value keeps the increment from wrapping to 0, which would use the
  // first nonce again under the same key.
  if (context.sequence == UINT64_MAX)
    throw CryptoError(CryptoError::Kind::invalidInput, "HPKE message limit reached");
}

} // namespace

Sender::Sender(const X25519PublicKey& recipient, ByteView info)
    : Sender(recipient, info, X25519PrivateKey::generate()) {}

Sender::Sender(const X25519PublicKey& recipient, ByteView info, const X25519PrivateKey& ephemeral) {
  // Encap(pkR): dh = DH(skE, pkR), enc = pkE, kem_context = enc | pkR.
  const SecretBytes dh = ephemeral.sharedSecret(recipient);
  // Must be set before the next step, which mixes it into the shared secret.
  enc_ = ephemeral.publicKey().rawRepresentation();
  const SecretBytes sharedSecret = hpkeKEMSharedSecret(dh, enc_, recipient.rawRepresentation());
  context_ = hpkeKeySchedule(sharedSecret, info);
}

Bytes Sender::seal(ByteView plaintext, ByteView associatedData) {
  hpkeCheckSequence(context_);
  const std::array<uint8_t, hpkeNn> nonce = hpkeNonce(context_);
  Bytes sealed = chachapoly::encrypt(context_.key, nonce, plaintext, associatedData);
  // Advances only after a successful encryption; a throw above leaves the counter where it was.
  // Each sealed message must move it, because two messages under one nonce would break the
  // cipher's protection.
  ++context_.sequence;
  return sealed;
}

Recipient::Recipient(const X25519PrivateKey& recipient, ByteView info, ByteView encapsulatedKey) {
  if (encapsulatedKey.size() != encapsulatedKeySize)
    throw CryptoError(CryptoError::Kind::invalidKey,
                      "HPKE encapsulated key must be 32 bytes, got " +
                          std::to_string(encapsulatedKey.size()));
  // Decap(enc, skR): dh = DH(skR, pkE), kem_context = enc | pkR.
  const X25519PublicKey ephemeral = X25519PublicKey::fromRawRepresentation(encapsulatedKey);
  // DH(skR, pkE) equals the sender's DH(skE, pkR), which is how both ends reach the same secret.
  const SecretBytes dh = recipient.sharedSecret(ephemeral);
  const SecretBytes sharedSecret =
      hpkeKEMSharedSecret(dh, encapsulatedKey, recipient.publicKey().rawRepresentation());
  context_ = hpkeKeySchedule(sharedSecret, info);
}

Bytes Recipient::open(ByteView ciphertext, ByteView associatedData) {
  hpkeCheckSequence(context_);
  const std::array<uint8_t, hpkeNn> nonce = hpkeNonce(context_);
  Bytes plaintext = chachapoly::decrypt(context_.key, nonce, ciphertext, associatedData);
  // Not reached when decrypt throws, so the genuine message for this position can still be opened
  // after a bad one.
  ++context_.sequence;
  return plaintext;
}

void PrintTo(const Sender& sender, std::ostream* out) {
  *out << "hpke::Sender(enc ";
  static const char* const hpkeHexDigits = "0123456789abcdef";
  for (uint8_t b : sender.encapsulatedKey())
    *out << hpkeHexDigits[b >> 4] << hpkeHexDigits[b & 0x0F];
  *out << ")";
}

void PrintTo(const Recipient&, std::ostream* out) {
  *out << "hpke::Recipient(redacted)";
}

} // namespace zarodido::crypto::hpke
