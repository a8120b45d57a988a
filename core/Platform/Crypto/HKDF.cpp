#include "Platform/Crypto/HKDF.h"

#include "Platform/Crypto/CryptoError.h"
#include "Platform/Crypto/HMAC.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <string>

namespace zarodido::crypto {

// HKDF is written out over HMAC-SHA256 (RFC 5869, section 2) so that empty salts, keys and infos
// behave exactly as the RFC says, whatever the library's KDF interface makes of them.

SecretBytes hkdfExtractSHA256(ByteView salt, ByteView inputKeyMaterial) {
  // An empty HMAC key is padded with zeros, so an empty salt already means HashLen zero bytes.
  SHA256Digest prk = hmacSHA256(salt, inputKeyMaterial);
  SecretBytes result(prk);
  OPENSSL_cleanse(prk.data(), prk.size());
  return result;
}

SecretBytes hkdfExpandSHA256(ByteView pseudorandomKey, ByteView info, std::size_t outputByteCount) {
  if (outputByteCount == 0 || outputByteCount > hkdfSHA256MaxOutput)
    throw CryptoError(CryptoError::Kind::invalidInput,
                      "HKDF output length out of range: " + std::to_string(outputByteCount));
  Bytes okm;
  okm.reserve(outputByteCount);
  Bytes block; // T(i) = HMAC(PRK, T(i-1) | info | i)
  Bytes input;
  for (uint8_t counter = 1; okm.size() < outputByteCount; ++counter) {
    input.clear();
    input.insert(input.end(), block.begin(), block.end());
    input.insert(input.end(), info.begin(), info.end());
    input.push_back(counter);
    const SHA256Digest t = hmacSHA256(pseudorandomKey, input);
    block.assign(t.begin(), t.end());
    const std::size_t take = std::min(block.size(), outputByteCount - okm.size());
    okm.insert(okm.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
  }
  OPENSSL_cleanse(block.data(), block.size());
  OPENSSL_cleanse(input.data(), input.size());
  return SecretBytes(std::move(okm));
}

SecretBytes hkdfSHA256(ByteView inputKeyMaterial, ByteView salt, ByteView info,
                       std::size_t outputByteCount) {
  if (outputByteCount == 0 || outputByteCount > hkdfSHA256MaxOutput)
    throw CryptoError(CryptoError::Kind::invalidInput,
                      "HKDF output length out of range: " + std::to_string(outputByteCount));
  const SecretBytes prk = hkdfExtractSHA256(salt, inputKeyMaterial);
  return hkdfExpandSHA256(prk.bytes(), info, outputByteCount);
}

} // namespace zarodido::crypto
