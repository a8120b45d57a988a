#pragma once

// Byte types shared by the crypto wrappers, and SecretBytes: the one holder of secret material
// (symmetric keys, shared secrets, private keys' raw forms). SecretBytes wipes its memory when it
// goes away and never prints its contents.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

namespace zarodido::crypto {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

/// The bytes of a text, as they are (no conversion).
inline ByteView bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

/// Compares two byte strings in time that depends only on their lengths, never on where they
/// differ. Different lengths give false (the length itself is not treated as secret).
bool constantTimeEquals(ByteView a, ByteView b);

/// Secret bytes of any length. Copies and moves keep the contents; the memory is overwritten when
/// a value is destroyed or assigned over. Equality is constant-time. Printing (operator<<, and
/// GoogleTest's PrintTo) shows only the length.
class SecretBytes {
public:
  SecretBytes() = default;
  explicit SecretBytes(ByteView bytes);
  /// Takes the vector over; the caller's copy is left empty.
  explicit SecretBytes(Bytes&& bytes) noexcept;
  SecretBytes(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  /// A fresh value of byteCount bytes from the secure random source. Throws CryptoError
  /// randomUnavailable when the source fails; there is no weaker fallback.
  static SecretBytes random(std::size_t byteCount);

  /// The secret itself, for callers that must use or hand it on (a cipher, a wrap, the credential
  /// store). Valid while this value lives and is not assigned to.
  ByteView bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) {
    return constantTimeEquals(a.bytes(), b.bytes());
  }

private:
  void wipe() noexcept;

  Bytes bytes_;
};

/// A symmetric key (ChaCha20-Poly1305 keys are 32 bytes; HMAC keys any length).
using SymmetricKey = SecretBytes;

/// "SecretBytes(<n> bytes)"; never the contents.
std::ostream& operator<<(std::ostream& out, const SecretBytes& secret);
void PrintTo(const SecretBytes& secret, std::ostream* out);

} // namespace zarodido::crypto
