/*
 * Turns one key agreement and one invitation into the keys and checks both sides of a pairing
 * share. The constructor hashes the public facts into a transcript and derives three keys bound to
 * it. Tags and sealed boxes then mix in the transcript again, so nothing made in one pairing
 * verifies or opens in another.
 */
#include "Sync/PairingKeys.h"

#include "Platform/Crypto/ChaChaPoly.h"
#include "Platform/Crypto/HKDF.h"
#include "Platform/Crypto/HMAC.h"

#include <cstdio>

namespace zarodido {

namespace {

constexpr std::string_view pairLabel = "brisvane-pair-v1";

crypto::Bytes concat(std::string_view text, crypto::ByteView tail) {
  crypto::Bytes out(text.begin(), text.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

} // namespace

PairingKeys::PairingKeys(const crypto::SecretBytes& sharedSecret, const PairingPayload& payload,
                         const std::array<uint8_t, 32>& initiatorKey,
                         const std::array<uint8_t, 32>& joinerKey) {
  // The order is part of the protocol. With an 8-byte room id the input has 16 + 8 + 32 + 32 = 88
  // bytes.
  crypto::Bytes input(pairLabel.begin(), pairLabel.end());
  input.insert(input.end(), payload.rid.begin(), payload.rid.end());
  input.insert(input.end(), initiatorKey.begin(), initiatorKey.end());
  input.insert(input.end(), joinerKey.begin(), joinerKey.end());
  transcript = crypto::sha256(input);
  const crypto::Bytes info = concat("brisvane-pair-v1 keys", transcript);
  // One 96-byte output is cut into three separate 32-byte keys, at offsets 0, 32 and 64.
  const crypto::SecretBytes okm =
      crypto::hkdfSHA256(sharedSecret.bytes(), payload.secret, info, 96);
  kJ = crypto::SymmetricKey(okm.bytes().subspan(0, 32));
  kI = crypto::SymmetricKey(okm.bytes().subspan(32, 32));
  kConf = crypto::SymmetricKey(okm.bytes().subspan(64, 32));
}

std::string PairingKeys::sas() const {
  const crypto::SHA256Digest tag = crypto::hmacSHA256(kConf.bytes(), crypto::bytesOf("sas"));
  // Bytes 00 0F 42 47 (hex) give 1000007, which modulo 1000000 is 7; padding makes it "000007",
  // shown as "000 007".
  const uint32_t number = (uint32_t(tag[0]) << 24) | (uint32_t(tag[1]) << 16) |
                          (uint32_t(tag[2]) << 8) | uint32_t(tag[3]);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(number % 1000000u));
  return std::string(digits, 3) + " " + std::string(digits + 3, 3);
}

crypto::SHA256Digest PairingKeys::confirm(std::string_view role) const {
  return crypto::hmacSHA256(kConf.bytes(), concat(role, transcript));
}

// The role is part of the tagged text, so a joiner's tag sent back does not pass as the
// initiator's.
bool PairingKeys::verify(std::string_view role, crypto::ByteView tag) const {
  return crypto::isValidHMACSHA256(tag, kConf.bytes(), concat(role, transcript));
}

// The label is authenticated but not sent; open must be given the same one, or the box is refused.
crypto::Bytes PairingKeys::seal(const crypto::SymmetricKey& key, std::string_view sealLabel,
                                std::string_view plaintext) const {
  return crypto::chachapoly::seal(key, crypto::bytesOf(plaintext), concat(sealLabel, transcript));
}

crypto::Bytes PairingKeys::open(const crypto::SymmetricKey& key, std::string_view sealLabel,
                                crypto::ByteView combined) const {
  return crypto::chachapoly::open(key, combined, concat(sealLabel, transcript));
}

void PrintTo(const PairingKeys& keys, std::ostream* out) {
  *out << "PairingKeys(sas: " << keys.sas() << ")";
}

} // namespace zarodido
