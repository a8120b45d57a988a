/*
 * Checks SHA-256, HMAC, HKDF and the constant-time comparison, mostly with tables of inputs and
 * expected results. The functions build on each other: HMAC is made from the hash and HKDF from
 * HMAC, so when several tests fail together the lowest layer is the place to look first. Besides
 * the published answers, the tests cover refusal of wrong tags, unequal lengths and HKDF output
 * sizes just outside the permitted range.
 */
#include "Platform/Crypto/HKDF.h"
#include "Platform/Crypto/HMAC.h"
#include "Platform/Crypto/SHA256.h"

#include "CryptoTestSupport.h"
#include "Platform/Crypto/CryptoError.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido::crypto {
namespace {

using crypto::cryptotest::fromHex;
using crypto::cryptotest::toHex;

// The 56-character input matters for padding: SHA-256 adds at least 9 bytes, and 56 + 9 = 65 no
// longer fits one 64-byte block, so a second block is needed.
TEST(SHA256, KnownAnswers) {
  // FIPS 180-4 examples, plus a million "a"s (the input spans many blocks).
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // Prints the input's size on failure, since one of the inputs is a million characters long.
    EXPECT_EQ(toHex(sha256(c.input)), c.digest) << c.input.size();
    // The text and the byte overloads must agree on the same content.
    EXPECT_EQ(sha256(bytesOf(c.input)), sha256(c.input));
  }
}

TEST(HMACSHA256, KnownAnswers) {
  // RFC 4231 test cases 1, 2 and 6 (a key longer than the block), and an empty key and message.
  const struct {
    const char* name;
    // HMAC pads a short key with zeros to 64 bytes but hashes a longer one first. The 131-byte key
    // takes the second path, the others the first.
    Bytes key;
    std::string message;
    const char* tag;
  } cases[] = {
      {"case 1", Bytes(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case 2", Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case 6", Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"empty", Bytes{}, "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    const SHA256Digest tag = hmacSHA256(c.key, bytesOf(c.message));
    EXPECT_EQ(toHex(tag), c.tag) << c.name;
    // The check must also accept the right tag, or the refusals in the next test would prove
    // nothing.
    EXPECT_TRUE(isValidHMACSHA256(tag, c.key, bytesOf(c.message))) << c.name;
  }
}

TEST(HMACSHA256, CheckRefusesEveryOtherTag) {
  const Bytes key(32, 0x11);
  const std::string message = "sas";
  const SHA256Digest good = hmacSHA256(key, bytesOf(message));
  // Copied into Bytes so that the tag can also change its length, as the variants below need.
  Bytes flippedFirst(good.begin(), good.end());
  flippedFirst.front() ^= 0x80;
  Bytes flippedLast(good.begin(), good.end());
  flippedLast.back() ^= 0x01;
  Bytes longer(good.begin(), good.end());
  // The first 32 bytes still match, so only a check of the length can refuse this tag.
  longer.push_back(0);
  const struct {
    const char* name;
    Bytes tag;
  } cases[] = {
      {"first bit flipped", flippedFirst},
      {"last bit flipped", flippedLast},
      {"truncated to 31 bytes", Bytes(good.begin(), good.end() - 1)},
      {"one byte longer", longer},
      {"empty", Bytes{}},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(isValidHMACSHA256(c.tag, key, bytesOf(message))) << c.name;
  // Here the tag is intact and the key, then the message, is what differs.
  EXPECT_FALSE(isValidHMACSHA256(good, Bytes(32, 0x12), bytesOf(message)));
  EXPECT_FALSE(isValidHMACSHA256(good, key, bytesOf("sat")));
}

// Covers the result only, not the timing. Differences in the first and last byte show that the
// whole range is compared, and the empty row against a single zero byte shows that length counts.
TEST(ConstantTimeEquals, ComparesContentAndLength) {
  const struct {
    Bytes a;
    Bytes b;
    bool equal;
  } cases[] = {
      {{}, {}, true},
      {{1, 2, 3}, {1, 2, 3}, true},
      {{1, 2, 3}, {1, 2, 4}, false},
      {{1, 2, 3}, {0, 2, 3}, false},
      {{1, 2, 3}, {1, 2}, false},
      {{}, {0}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(constantTimeEquals(c.a, c.b), c.equal) << toHex(c.a) << " / " << toHex(c.b);
}

TEST(HKDFSHA256, KnownAnswers) {
  // RFC 5869, test cases 1 and 3 (3 has an empty salt and info).
  const struct {
    const char* name;
    Bytes ikm;
    Bytes salt;
    Bytes info;
    const char* prk;
    const char* okm;
  } cases[] = {
      {"case 1", Bytes(22, 0x0b), fromHex("000102030405060708090a0b0c"),
       fromHex("f0f1f2f3f4f5f6f7f8f9"),
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"case 3", Bytes(22, 0x0b), Bytes{}, Bytes{},
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    // Mind the argument order: extract takes the salt first, while hkdfSHA256 below takes the key
    // material first.
    const SecretBytes prk = hkdfExtractSHA256(c.salt, c.ikm);
    EXPECT_EQ(toHex(prk.bytes()), c.prk) << c.name;
    // 42 bytes need one whole 32-byte block and 10 bytes of a second, so the chaining of blocks is
    // tested as well.
    EXPECT_EQ(toHex(hkdfExpandSHA256(prk.bytes(), c.info, 42).bytes()), c.okm) << c.name;
    EXPECT_EQ(toHex(hkdfSHA256(c.ikm, c.salt, c.info, 42).bytes()), c.okm) << c.name;
  }
}

TEST(HKDFSHA256, OutputLengthBounds) {
  const Bytes ikm(32, 1);
  EXPECT_EQ(hkdfSHA256(ikm, {}, {}, 1).size(), 1u);
  // The longest output is a prefix-extension of shorter ones: block boundaries are seamless.
  const SecretBytes longest = hkdfSHA256(ikm, {}, {}, hkdfSHA256MaxOutput);
  EXPECT_EQ(longest.size(), hkdfSHA256MaxOutput);
  // 33 is the smallest length that crosses the first 32-byte block boundary.
  const SecretBytes shorter = hkdfSHA256(ikm, {}, {}, 33);
  EXPECT_TRUE(std::equal(shorter.bytes().begin(), shorter.bytes().end(), longest.bytes().begin()));

  // The lengths just outside the range, zero and one above the maximum, must be refused and not
  // shortened to fit.
  for (std::size_t length : {std::size_t{0}, hkdfSHA256MaxOutput + 1}) {
    try {
      hkdfSHA256(ikm, {}, {}, length);
      ADD_FAILURE() << length << " accepted";
    } catch (const CryptoError& error) {
      EXPECT_EQ(error.kind(), CryptoError::Kind::invalidInput) << length;
    }
  }
}

} // namespace
} // namespace zarodido::crypto
