/*
 * Encrypts and authenticates with OpenSSL's EVP interface at two levels. encrypt() and decrypt()
 * work under a nonce from the caller, with the tag after the text; seal() and open() wrap them,
 * drawing a random nonce and carrying it in front. Each operation builds its own cipher context,
 * so calls share no state here. Within one, the order is fixed: key and nonce, associated data,
 * text, then the final step that makes or checks the tag.
 */
#include "Platform/Crypto/ChaChaPoly.h"

#include "Platform/Crypto/CryptoError.h"
#include "Platform/Crypto/SecureRandom.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

namespace zarodido::crypto::chachapoly {

namespace {

// Lets the context be released on every path out, including the throwing ones.
struct ChaChaCipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using ChaChaCipherContext = std::unique_ptr<EVP_CIPHER_CTX, ChaChaCipherContextFree>;

// OpenSSL keeps its errors in a queue per thread. Emptying it stops a later, unrelated OpenSSL
// call on this thread from being blamed for this failure.
[[noreturn]] void chachaLibraryFailure(const char* what) {
  ERR_clear_error();
  throw CryptoError(CryptoError::Kind::internalFailure, what);
}

// OpenSSL receives the key and nonce as bare pointers without lengths, so a short one would be
// read past its end. This check must therefore come before chachaStart().
void chachaCheckKeyAndNonce(const SymmetricKey& key, ByteView nonce) {
  if (key.size() != keySize)
    throw CryptoError(CryptoError::Kind::invalidKey,
                      "ChaCha20-Poly1305 key must be 32 bytes, got " + std::to_string(key.size()));
  if (nonce.size() != nonceSize)
    throw CryptoError(CryptoError::Kind::invalidInput,
                      "ChaCha20-Poly1305 nonce must be 12 bytes, got " +
                          std::to_string(nonce.size()));
}

ChaChaCipherContext chachaStart(const SymmetricKey& key, ByteView nonce, bool encrypting) {
  ChaChaCipherContext context(EVP_CIPHER_CTX_new());
  if (!context)
    chachaLibraryFailure("cannot allocate a cipher context");
  const int enc = encrypting ? 1 : 0;
  // The first call only picks the cipher, because the nonce length can be set only once a cipher
  // is chosen. The last call passes a null cipher to keep that choice and loads key and nonce.
  if (EVP_CipherInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, enc) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonceSize),
                          nullptr) != 1 ||
      EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.bytes().data(), nonce.data(), enc) !=
          1)
    chachaLibraryFailure("cannot set up ChaCha20-Poly1305");
  return context;
}

// EVP_CipherUpdate takes int lengths: feed large inputs in slices. A null output feeds AAD.
void chachaUpdate(EVP_CIPHER_CTX* context, uint8_t* output, ByteView input) {
  // 1 GiB fits in an int. An input of 2.5 GiB goes in as slices of 1, 1 and 0.5 GiB, and an empty
  // input makes no call at all.
  constexpr std::size_t slice = 1u << 30;
  for (std::size_t offset = 0; offset < input.size(); offset += slice) {
    const std::size_t count = std::min(slice, input.size() - offset);
    int written = 0;
    if (EVP_CipherUpdate(context, output ? output + offset : nullptr, &written,
                         input.data() + offset, static_cast<int>(count)) != 1)
      chachaLibraryFailure("ChaCha20-Poly1305 update failed");
  }
}

} // namespace

Bytes encrypt(const SymmetricKey& key, ByteView nonce, ByteView plaintext,
              ByteView associatedData) {
  chachaCheckKeyAndNonce(key, nonce);
  ChaChaCipherContext context = chachaStart(key, nonce, true);
  Bytes output(plaintext.size() + tagSize);
  // Associated data has to go in before any text, here and in decrypt() alike, or the tags would
  // not match.
  chachaUpdate(context.get(), nullptr, associatedData);
  chachaUpdate(context.get(), output.data(), plaintext);
  int written = 0;
  // The tag exists only after the final step, which adds no text of its own for this cipher. The
  // tag then fills the last 16 bytes of output.
  if (EVP_CipherFinal_ex(context.get(), output.data() + plaintext.size(), &written) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagSize),
                          output.data() + plaintext.size()) != 1)
    chachaLibraryFailure("ChaCha20-Poly1305 seal failed");
  return output;
}

Bytes decrypt(const SymmetricKey& key, ByteView nonce, ByteView ciphertextAndTag,
              ByteView associatedData) {
  chachaCheckKeyAndNonce(key, nonce);
  // Checked before the subtraction, which is unsigned: 16 bytes give an empty text, while 15 would
  // wrap to a huge size.
  if (ciphertextAndTag.size() < tagSize)
    throw CryptoError(CryptoError::Kind::invalidInput, "ChaCha20-Poly1305 input shorter than tag");
  const std::size_t textSize = ciphertextAndTag.size() - tagSize;
  ChaChaCipherContext context = chachaStart(key, nonce, false);
  // The control call takes a pointer to non-const data, hence a copy of the tag instead of the
  // view.
  Bytes tag(ciphertextAndTag.begin() + static_cast<std::ptrdiff_t>(textSize),
            ciphertextAndTag.end());
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagSize),
                          tag.data()) != 1)
    chachaLibraryFailure("cannot set the ChaCha20-Poly1305 tag");
  Bytes output(textSize);
  chachaUpdate(context.get(), nullptr, associatedData);
  // This writes plaintext that is not verified yet; only the result of the final step decides
  // whether output may be returned.
  chachaUpdate(context.get(), output.data(), ciphertextAndTag.first(textSize));
  int written = 0;
  if (EVP_CipherFinal_ex(context.get(), output.data() + textSize, &written) != 1) {
    ERR_clear_error();
    // Nothing unauthenticated may leave this function.
    std::fill(output.begin(), output.end(), uint8_t{0});
    throw CryptoError(CryptoError::Kind::authenticationFailure,
                      "ChaCha20-Poly1305 authentication failed");
  }
  return output;
}

Bytes seal(const SymmetricKey& key, ByteView plaintext, ByteView associatedData) {
  if (key.size() != keySize)
    throw CryptoError(CryptoError::Kind::invalidKey,
                      "ChaCha20-Poly1305 key must be 32 bytes, got " + std::to_string(key.size()));
  // The nonce is not secret, but the receiver needs it to decrypt, so it travels in the box. A
  // 5-byte plaintext gives 12 + 5 + 16 = 33 bytes.
  const Bytes nonce = randomBytes(nonceSize);
  const Bytes sealed = encrypt(key, nonce, plaintext, associatedData);
  Bytes combined;
  combined.reserve(nonce.size() + sealed.size());
  combined.insert(combined.end(), nonce.begin(), nonce.end());
  combined.insert(combined.end(), sealed.begin(), sealed.end());
  return combined;
}

Bytes open(const SymmetricKey& key, ByteView combined, ByteView associatedData) {
  if (key.size() != keySize)
    throw CryptoError(CryptoError::Kind::invalidKey,
                      "ChaCha20-Poly1305 key must be 32 bytes, got " + std::to_string(key.size()));
  // Also keeps the split below in range: a box of exactly 28 bytes leaves 16 for decrypt(), which
  // is the tag of an empty text.
  if (combined.size() < minimumCombinedSize)
    throw CryptoError(CryptoError::Kind::invalidInput,
                      "sealed box shorter than nonce and tag: " + std::to_string(combined.size()) +
                          " bytes");
  return decrypt(key, combined.first(nonceSize), combined.subspan(nonceSize), associatedData);
}

} // namespace zarodido::crypto::chachapoly
