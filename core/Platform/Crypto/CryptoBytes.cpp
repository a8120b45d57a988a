/*
 * Holds secret bytes in a vector and overwrites them through wipe() before their memory is
 * released or reused. Assignment and destruction go through it, while moves hand the buffer over
 * and leave the source empty.
 */
#include "Platform/Crypto/CryptoBytes.h"

#include "Platform/Crypto/SecureRandom.h"

#include <openssl/crypto.h>

#include <utility>

namespace zarodido::crypto {

bool constantTimeEquals(ByteView a, ByteView b) {
  if (a.size() != b.size())
    return false;
  // An empty view may have a null data pointer, so it is settled without the library call.
  if (a.empty())
    return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecretBytes::SecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}

SecretBytes::SecretBytes(Bytes&& bytes) noexcept : bytes_(std::move(bytes)) {
  bytes.clear();
}

SecretBytes::SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    // Copying first means a failed allocation throws while the old secret is still whole.
    Bytes copy(other.bytes_);
    wipe();
    bytes_ = std::move(copy);
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // Moving straight in would free the old buffer with its contents intact.
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

SecretBytes::~SecretBytes() {
  wipe();
}

SecretBytes SecretBytes::random(std::size_t byteCount) {
  Bytes bytes(byteCount);
  try {
    fillRandom(bytes);
  } catch (...) {
    // A plain vector does not clear its memory, so a partly filled one is wiped by hand.
    if (!bytes.empty())
      OPENSSL_cleanse(bytes.data(), bytes.size());
    throw;
  }
  return SecretBytes(std::move(bytes));
}

void SecretBytes::wipe() noexcept {
  if (!bytes_.empty())
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

std::ostream& operator<<(std::ostream& out, const SecretBytes& secret) {
  return out << "SecretBytes(" << secret.size() << " bytes)";
}

void PrintTo(const SecretBytes& secret, std::ostream* out) {
  *out << secret;
}

} // namespace zarodido::crypto
