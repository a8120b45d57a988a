/*
 * Turns raw key bytes into owned OpenSSL key objects and reads public bytes back. Each failure
 * path clears OpenSSL's error queue, so no stale entry misleads a later call on the thread.
 */
#include "Platform/Crypto/EVPKeys.h"

#include "Platform/Crypto/CryptoError.h"

#include <openssl/err.h>

namespace zarodido::crypto::evp {

PKey privateKey(int type, ByteView raw) {
  PKey key(EVP_PKEY_new_raw_private_key(type, nullptr, raw.data(), raw.size()));
  if (!key) {
    ERR_clear_error();
    throw CryptoError(CryptoError::Kind::internalFailure, "cannot load a private key");
  }
  return key;
}

PKey publicKeyOrNull(int type, ByteView raw) {
  PKey key(EVP_PKEY_new_raw_public_key(type, nullptr, raw.data(), raw.size()));
  if (!key)
    ERR_clear_error();
  return key;
}

std::array<uint8_t, 32> rawPublicKey(EVP_PKEY* key) {
  std::array<uint8_t, 32> raw{};
  // In: the buffer's capacity. Out: the bytes written, which must fill the array exactly.
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, raw.data(), &length) != 1 || length != raw.size()) {
    ERR_clear_error();
    throw CryptoError(CryptoError::Kind::internalFailure, "cannot read a public key");
  }
  return raw;
}

} // namespace zarodido::crypto::evp
