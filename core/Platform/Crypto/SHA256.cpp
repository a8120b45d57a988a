/*
 * Hashes bytes with a single OpenSSL call and turns a library failure into a CryptoError; the text
 * form views its bytes and takes the same path.
 */
#include "Platform/Crypto/SHA256.h"

#include "Platform/Crypto/CryptoError.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace zarodido::crypto {

SHA256Digest sha256(ByteView data) {
  SHA256Digest digest{};
  unsigned int length = 0;
  static const uint8_t sha256EmptyInput = 0;
  // An empty view may carry a null pointer, so OpenSSL gets a real address with length 0.
  const uint8_t* input = data.empty() ? &sha256EmptyInput : data.data();
  if (EVP_Digest(input, data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    ERR_clear_error();
    throw CryptoError(CryptoError::Kind::internalFailure, "SHA-256 failed");
  }
  return digest;
}

SHA256Digest sha256(std::string_view text) {
  return sha256(bytesOf(text));
}

} // namespace zarodido::crypto
