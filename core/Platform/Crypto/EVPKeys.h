#pragma once

// Private to the crypto wrappers: OpenSSL key objects for raw X25519 and Ed25519 keys. Only .cpp
// files of this folder include it, so OpenSSL stays out of every public header.

#include "Platform/Crypto/CryptoBytes.h"

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <memory>

namespace zarodido::crypto::evp {

struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

struct PKeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, PKeyContextFree>;

struct MDContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MDContext = std::unique_ptr<EVP_MD_CTX, MDContextFree>;

/// The key object for a raw 32-byte private key of the type (EVP_PKEY_X25519 or EVP_PKEY_ED25519).
/// Throws CryptoError internalFailure when OpenSSL refuses it.
PKey privateKey(int type, ByteView raw);
/// The key object for a raw 32-byte public key; nullptr when OpenSSL refuses it.
PKey publicKeyOrNull(int type, ByteView raw);
/// The raw 32-byte public key of a private key object. Throws CryptoError internalFailure.
std::array<uint8_t, 32> rawPublicKey(EVP_PKEY* key);

} // namespace zarodido::crypto::evp
