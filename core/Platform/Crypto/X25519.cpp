/*
 * Builds X25519 key pairs from raw bytes and derives shared secrets through OpenSSL. Raw input
 * passes one length check before use, and generated keys take the same path as imported ones. The
 * objects keep raw bytes only, so each derivation builds fresh OpenSSL keys from them. A fault in
 * a key is reported as invalidKey, a failed setup as internalFailure.
 */
#include "Platform/Crypto/X25519.h"

#include "Platform/Crypto/CryptoError.h"
#include "Platform/Crypto/EVPKeys.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>
#include <string>
#include <utility>

namespace zarodido::crypto {

namespace {

void x25519CheckLength(ByteView raw, const char* what) {
  if (raw.size() != 32)
    throw CryptoError(CryptoError::Kind::invalidKey, std::string("X25519 ") + what +
                                                         " must be 32 bytes, got " +
                                                         std::to_string(raw.size()));
}

} // namespace

X25519PublicKey X25519PublicKey::fromRawRepresentation(ByteView raw) {
  x25519CheckLength(raw, "public key");
  std::array<uint8_t, size> bytes{};
  std::copy(raw.begin(), raw.end(), bytes.begin());
  return X25519PublicKey(bytes);
}

X25519PrivateKey::X25519PrivateKey(SecretBytes raw, X25519PublicKey publicKey)
    : raw_(std::move(raw)), publicKey_(publicKey) {}

X25519PrivateKey X25519PrivateKey::generate() {
  // The temporary lives until the end of the full expression, so its bytes stay readable
  // throughout the call.
  return fromRawRepresentation(SecretBytes::random(size).bytes());
}

X25519PrivateKey X25519PrivateKey::fromRawRepresentation(ByteView raw) {
  x25519CheckLength(raw, "private key");
  evp::PKey key = evp::privateKey(EVP_PKEY_X25519, raw);
  // The public half is computed from the private one, never supplied by the caller, so the two
  // cannot disagree.
  return X25519PrivateKey(SecretBytes(raw),
                          X25519PublicKey::fromRawRepresentation(evp::rawPublicKey(key.get())));
}

SecretBytes X25519PrivateKey::sharedSecret(const X25519PublicKey& peer) const {
  evp::PKey own = evp::privateKey(EVP_PKEY_X25519, raw_.bytes());
  evp::PKey other = evp::publicKeyOrNull(EVP_PKEY_X25519, peer.rawRepresentation());
  if (!other)
    throw CryptoError(CryptoError::Kind::invalidKey, "X25519 public key refused");
  evp::PKeyContext context(EVP_PKEY_CTX_new(own.get(), nullptr));
  Bytes secret(32);
  // Goes in as the buffer's capacity and comes back as the number of bytes written, hence the
  // comparison after the derivation.
  std::size_t length = secret.size();
  if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
      EVP_PKEY_derive_set_peer(context.get(), other.get()) != 1) {
    ERR_clear_error();
    throw CryptoError(CryptoError::Kind::internalFailure, "cannot set up X25519");
  }
  // OpenSSL refuses an all-zero result (a peer key of small order), as RFC 7748 section 6.1
  // allows and RFC 9180 requires; that is the peer's fault, not the library's.
  if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != secret.size()) {
    ERR_clear_error();
    // Wipes whatever a failed derivation left behind before the throw releases the buffer.
    OPENSSL_cleanse(secret.data(), secret.size());
    throw CryptoError(CryptoError::Kind::invalidKey,
                      "X25519 public key gives no usable shared secret");
  }
  // Tests the result itself, so an all-zero secret is refused even when the derivation reports
  // success.
  const bool allZero = std::all_of(secret.begin(), secret.end(), [](uint8_t b) { return b == 0; });
  if (allZero)
    throw CryptoError(CryptoError::Kind::invalidKey,
                      "X25519 public key gives no usable shared secret");
  return SecretBytes(std::move(secret));
}

std::ostream& operator<<(std::ostream& out, const X25519PrivateKey& key) {
  out << "X25519PrivateKey(public ";
  static const char* const x25519HexDigits = "0123456789abcdef";
  // High half first: 0xA7 prints as "a7".
  for (uint8_t b : key.publicKey().rawRepresentation())
    out << x25519HexDigits[b >> 4] << x25519HexDigits[b & 0x0F];
  return out << ")";
}

// GoogleTest's printing hook; going through operator<< keeps private bytes out of test output.
void PrintTo(const X25519PrivateKey& key, std::ostream* out) {
  *out << key;
}

} // namespace zarodido::crypto
