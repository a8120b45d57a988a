/*
 * Checks ChaCha20-Poly1305 in two forms: encrypt and decrypt, where the caller supplies the nonce,
 * and seal and open, where a new nonce is drawn and carried in front of the ciphertext. The first
 * form is pinned to a published vector, and the combined form is then checked against the first.
 * The remaining tests cover the size limits and the refusals, which arrive as CryptoError; where
 * the kind matters, a helper turns the exception into a value that a table can compare.
 */
#include "Platform/Crypto/ChaChaPoly.h"

#include "CryptoTestSupport.h"
#include "Platform/Crypto/CryptoError.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido::crypto::chachapoly {
namespace {

using crypto::cryptotest::fromHex;
using crypto::cryptotest::toHex;

// RFC 8439, section 2.8.2.
struct ChaChaVector {
  SymmetricKey key{fromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f")};
  Bytes nonce = fromHex("070000004041424344454647");
  Bytes aad = fromHex("50515253c0c1c2c3c4c5c6c7");
  std::string plaintext = "Ladies and Gentlemen of the class of '99: If I could offer you only "
                          "one tip for the future, sunscreen would be it.";
  // The tag is kept apart here, while encrypt returns ciphertext and tag joined, so the test
  // appends it before comparing.
  const char* ciphertext =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92"
      "728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b"
      "4831d7bc3ff4def08e4b7a9de576d26586cec64b6116";
  const char* tag = "1ae10b594f09e26a7e902ecbd0600691";
};

TEST(ChaChaPoly, KnownAnswer) {
  const ChaChaVector v;
  const Bytes sealed = encrypt(v.key, v.nonce, bytesOf(v.plaintext), v.aad);
  EXPECT_EQ(toHex(sealed), std::string(v.ciphertext) + v.tag);
  const Bytes opened = decrypt(v.key, v.nonce, sealed, v.aad);
  EXPECT_EQ(std::string(opened.begin(), opened.end()), v.plaintext);
}

TEST(ChaChaPoly, CombinedFormIsNonceThenCiphertextThenTag) {
  const ChaChaVector v;
  const Bytes combined = seal(v.key, bytesOf(v.plaintext), v.aad);
  // For this 114-byte text the size is 12 + 114 + 16 = 142. ASSERT guards the slicing below, which
  // needs at least nonceSize bytes.
  ASSERT_EQ(combined.size(), nonceSize + v.plaintext.size() + tagSize);
  const ByteView nonce = ByteView(combined).first(nonceSize);
  const ByteView rest = ByteView(combined).subspan(nonceSize);
  // The part after the nonce is exactly what the detached form gives for that nonce.
  EXPECT_EQ(Bytes(rest.begin(), rest.end()), encrypt(v.key, nonce, bytesOf(v.plaintext), v.aad));
  const Bytes opened = open(v.key, combined, v.aad);
  EXPECT_EQ(std::string(opened.begin(), opened.end()), v.plaintext);
}

TEST(ChaChaPoly, EverySealDrawsANewNonce) {
  const SymmetricKey key = SymmetricKey::random(keySize);
  const Bytes a = seal(key, bytesOf("same"));
  const Bytes b = seal(key, bytesOf("same"));
  // Two messages under one key and one nonce would share a keystream, and their XOR would reveal
  // the XOR of the plaintexts. Hence the nonces must differ even for equal input.
  EXPECT_NE(Bytes(a.begin(), a.begin() + nonceSize), Bytes(b.begin(), b.begin() + nonceSize));
  EXPECT_EQ(open(key, a), open(key, b));
}

TEST(ChaChaPoly, EmptyPlaintextGivesTheShortestBox) {
  const SymmetricKey key = SymmetricKey::random(keySize);
  const Bytes combined = seal(key, {});
  // With no ciphertext, only the nonce and the tag remain: 12 + 16 = 28 bytes.
  EXPECT_EQ(combined.size(), minimumCombinedSize);
  EXPECT_TRUE(open(key, combined).empty());
}

// Returns the kind of error that open throws. If it opens instead, the test is marked as failed
// and the returned internalFailure matches no row of the table, so the comparison fails too.
CryptoError::Kind chachaFailureKind(const SymmetricKey& key, ByteView combined, ByteView aad) {
  try {
    open(key, combined, aad);
  } catch (const CryptoError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "opened";
  return CryptoError::Kind::internalFailure;
}

TEST(ChaChaPoly, OpenRefusesAlteredBoxes) {
  const SymmetricKey key = SymmetricKey::random(keySize);
  const Bytes aad = {'h', 'e', 'l', 'l', 'o'};
  const Bytes combined = seal(key, bytesOf("welcome"), aad);
  // Works on a copy, so each row starts from the intact box.
  auto flipped = [&](std::size_t at) {
    Bytes copy = combined;
    copy[at] ^= 0x01;
    return copy;
  };
  using Kind = CryptoError::Kind;
  // Two sorts of refusal are told apart. A box under 28 bytes is invalidInput, which the 27-byte
  // row just misses. The "welcome" box has 12 + 7 + 16 = 35 bytes, so with one dropped it still
  // passes the size check and fails on the tag instead.
  const struct {
    const char* name;
    SymmetricKey key;
    Bytes box;
    Bytes aad;
    Kind kind;
  } cases[] = {
      {"nonce byte", key, flipped(0), aad, Kind::authenticationFailure},
      {"ciphertext byte", key, flipped(nonceSize), aad, Kind::authenticationFailure},
      {"tag byte", key, flipped(combined.size() - 1), aad, Kind::authenticationFailure},
      {"other key", SymmetricKey::random(keySize), combined, aad, Kind::authenticationFailure},
      {"other associated data", key, combined, Bytes{'w', 'e', 'l', 'c', 'o', 'm', 'e'},
       Kind::authenticationFailure},
      {"associated data missing", key, combined, Bytes{}, Kind::authenticationFailure},
      {"one byte dropped", key, Bytes(combined.begin(), combined.end() - 1), aad,
       Kind::authenticationFailure},
      {"27 bytes", key, Bytes(27, 0), aad, Kind::invalidInput},
      {"empty", key, Bytes{}, aad, Kind::invalidInput},
      {"16-byte key", SymmetricKey(Bytes(16, 1)), combined, aad, Kind::invalidKey},
      {"33-byte key", SymmetricKey(Bytes(33, 1)), combined, aad, Kind::invalidKey},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chachaFailureKind(c.key, c.box, c.aad), c.kind) << c.name;
}

TEST(ChaChaPoly, DetachedFormChecksKeyAndNonceSizes) {
  const SymmetricKey key = SymmetricKey::random(keySize);
  EXPECT_THROW(encrypt(key, Bytes(8, 0), bytesOf("x")), CryptoError);
  // One byte less than a tag cannot be a valid message, even with an empty plaintext.
  EXPECT_THROW(decrypt(key, Bytes(nonceSize, 0), Bytes(tagSize - 1, 0)), CryptoError);
  EXPECT_THROW(encrypt(SymmetricKey(), Bytes(nonceSize, 0), bytesOf("x")), CryptoError);
  EXPECT_THROW(seal(SymmetricKey(Bytes(31, 0)), bytesOf("x")), CryptoError);
}

} // namespace
} // namespace zarodido::crypto::chachapoly
