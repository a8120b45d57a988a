/*
 * Signs and verifies by building a fresh OpenSSL key object from the stored raw bytes on each
 * call. A private key derives its public half once, when it is made, and keeps both. Signing
 * reports failure by throwing, while verification folds a malformed signature, a refused key or a
 * library failure into false.
 */
#include "Platform/Crypto/Ed25519.h"

#include "Platform/Crypto/CryptoError.h"
#include "Platform/Crypto/EVPKeys.h"

#include <openssl/err.h>

#include <algorithm>
#include <string>
#include <utility>

namespace zarodido::crypto {

namespace {

void ed25519CheckLength(ByteView raw, const char* what) {
  if (raw.size() != 32)
    throw CryptoError(CryptoError::Kind::invalidKey, std::string("Ed25519 ") + what +
                                                         " must be 32 bytes, got " +
                                                         std::to_string(raw.size()));
}

// OpenSSL wants a non-null pointer even for an empty message.
const uint8_t* ed25519MessageData(ByteView message) {
  // Static, so the pointer stays valid after the return; the length passed beside it is still 0,
  // so this byte is not read as message.
  static const uint8_t ed25519EmptyMessage = 0;
  return message.empty() ? &ed25519EmptyMessage : message.data();
}

} // namespace

Ed25519PublicKey Ed25519PublicKey::fromRawRepresentation(ByteView raw) {
  ed25519CheckLength(raw, "public key");
  std::array<uint8_t, size> bytes{};
  // The length check above is what keeps this copy inside the 32-byte array.
  std::copy(raw.begin(), raw.end(), bytes.begin());
  return Ed25519PublicKey(bytes);
}

bool Ed25519PublicKey::isValidSignature(ByteView signature, ByteView message) const {
  if (signature.size() != std::tuple_size_v<Ed25519Signature>)
    return false;
  evp::PKey key = evp::publicKeyOrNull(EVP_PKEY_ED25519, raw_);
  if (!key)
    return false;
  evp::MDContext context(EVP_MD_CTX_new());
  if (!context) {
    ERR_clear_error();
    return false;
  }
  // The digest argument is null because pure Ed25519 does its own hashing and takes the message in
  // one call. Comparing with 1 matters: OpenSSL can also return negative values for errors, which
  // would count as true in a plain boolean test.
  const bool valid =
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                       ed25519MessageData(message), message.size()) == 1;
  // A signature that does not match can leave entries in the error queue too, so it is cleared on
  // both outcomes.
  ERR_clear_error();
  return valid;
}

Ed25519PrivateKey::Ed25519PrivateKey(SecretBytes raw, Ed25519PublicKey publicKey)
    : raw_(std::move(raw)), publicKey_(publicKey) {}

Ed25519PrivateKey Ed25519PrivateKey::generate() {
  return fromRawRepresentation(SecretBytes::random(size).bytes());
}

Ed25519PrivateKey Ed25519PrivateKey::fromRawRepresentation(ByteView raw) {
  ed25519CheckLength(raw, "private key");
  evp::PKey key = evp::privateKey(EVP_PKEY_ED25519, raw);
  // The public key is computed from the seed and not taken from the caller, so the two halves
  // always belong together.
  return Ed25519PrivateKey(SecretBytes(raw),
                           Ed25519PublicKey::fromRawRepresentation(evp::rawPublicKey(key.get())));
}

Ed25519Signature Ed25519PrivateKey::signature(ByteView message) const {
  evp::PKey key = evp::privateKey(EVP_PKEY_ED25519, raw_.bytes());
  evp::MDContext context(EVP_MD_CTX_new());
  Ed25519Signature signature{};
  // Passed in as the buffer's capacity and rewritten with the bytes produced; anything but 64
  // counts as a failure below.
  std::size_t length = signature.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length, ed25519MessageData(message),
                     message.size()) != 1 ||
      length != signature.size()) {
    ERR_clear_error();
    throw CryptoError(CryptoError::Kind::internalFailure, "Ed25519 signing failed");
  }
  return signature;
}

std::ostream& operator<<(std::ostream& out, const Ed25519PrivateKey& key) {
  out << "Ed25519PrivateKey(public ";
  static const char* const ed25519HexDigits = "0123456789abcdef";
  // High half of the byte first: 0xA7 prints as "a7".
  for (uint8_t b : key.publicKey().rawRepresentation())
    out << ed25519HexDigits[b >> 4] << ed25519HexDigits[b & 0x0F];
  return out << ")";
}

void PrintTo(const Ed25519PrivateKey& key, std::ostream* out) {
  *out << key;
}

} // namespace zarodido::crypto
