/*
 * Checks X25519 key agreement and Ed25519 signatures: first against published vectors, then with
 * generated keys for agreement, round trips and refusals. The two treat bad input differently.
 * X25519 throws CryptoError for wrong lengths and for peers that give a zero secret, while Ed25519
 * throws for wrong key lengths at import but answers false when a signature does not verify. The
 * last test makes sure that printing a private key shows its public half only.
 */
#include "Platform/Crypto/Ed25519.h"
#include "Platform/Crypto/X25519.h"

#include "CryptoTestSupport.h"
#include "Platform/Crypto/CryptoError.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido::crypto {
namespace {

using crypto::cryptotest::fromHex;
using crypto::cryptotest::toHex;

// RFC 7748, section 6.1.
TEST(X25519, KnownAnswer) {
  const auto alice = X25519PrivateKey::fromRawRepresentation(
      fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  const auto bob = X25519PrivateKey::fromRawRepresentation(
      fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  // The public keys are derived from the private ones here, so a mistake in the base-point
  // multiplication shows before the shared secret is looked at.
  EXPECT_EQ(toHex(alice.publicKey().rawRepresentation()),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(toHex(bob.publicKey().rawRepresentation()),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const SecretBytes fromAlice = alice.sharedSecret(bob.publicKey());
  EXPECT_EQ(toHex(fromAlice.bytes()),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // The other direction must give the same secret, which is the point of the key agreement.
  EXPECT_EQ(fromAlice, bob.sharedSecret(alice.publicKey()));
}

TEST(X25519, GeneratedKeysAgree) {
  const X25519PrivateKey a = X25519PrivateKey::generate();
  const X25519PrivateKey b = X25519PrivateKey::generate();
  EXPECT_NE(a.publicKey(), b.publicKey());
  EXPECT_EQ(a.sharedSecret(b.publicKey()), b.sharedSecret(a.publicKey()));
  // The raw form round-trips to the same key.
  const auto restored = X25519PrivateKey::fromRawRepresentation(a.rawRepresentation().bytes());
  // Equality alone could miss a badly restored public half, so the derived public keys are
  // compared as well.
  EXPECT_EQ(restored, a);
  EXPECT_EQ(restored.publicKey(), a.publicKey());
}

// Runs any callable and returns the kind of CryptoError it throws. If nothing is thrown, the test
// is marked as failed, and internalFailure is returned because no caller expects it.
CryptoError::Kind x25519FailureKind(auto&& operation) {
  try {
    operation();
  } catch (const CryptoError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no error";
  return CryptoError::Kind::internalFailure;
}

TEST(X25519, RefusesBadKeys) {
  const X25519PrivateKey own = X25519PrivateKey::generate();
  Bytes one(32, 0);
  one[0] = 1;
  const struct {
    const char* name;
    Bytes raw;
  } wrongLengths[] = {{"empty", {}}, {"31 bytes", Bytes(31, 5)}, {"33 bytes", Bytes(33, 5)}};
  // Both imports get the same wrong lengths, as public and private keys are 32 bytes each; 31 and
  // 33 lie directly on either side.
  for (const auto& c : wrongLengths) {
    EXPECT_EQ(x25519FailureKind([&] { X25519PublicKey::fromRawRepresentation(c.raw); }),
              CryptoError::Kind::invalidKey)
        << c.name;
    EXPECT_EQ(x25519FailureKind([&] { X25519PrivateKey::fromRawRepresentation(c.raw); }),
              CryptoError::Kind::invalidKey)
        << c.name;
  }
  // Points of small order import (any 32 bytes do) but give an all-zero secret, which is refused.
  for (const Bytes& smallOrder : {Bytes(32, 0), one}) {
    // Stands outside the helper on purpose: the import has to succeed, so that the error below can
    // only come from sharedSecret.
    const auto peer = X25519PublicKey::fromRawRepresentation(smallOrder);
    EXPECT_EQ(x25519FailureKind([&] { own.sharedSecret(peer); }), CryptoError::Kind::invalidKey)
        << toHex(smallOrder);
  }
}

// RFC 8032, section 7.1, tests 1 to 3.
TEST(Ed25519, KnownAnswers) {
  const struct {
    const char* secret;
    const char* publicKey;
    const char* message;
    const char* signature;
  } cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
       "f9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0"
       "f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f76098"
       "4dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& c : cases) {
    const auto key = Ed25519PrivateKey::fromRawRepresentation(fromHex(c.secret));
    EXPECT_EQ(toHex(key.publicKey().rawRepresentation()), c.publicKey);
    const Bytes message = fromHex(c.message);
    // Ed25519 signatures are deterministic, with no random input, so the result can be compared
    // with the published bytes exactly.
    const Ed25519Signature signature = key.signature(message);
    EXPECT_EQ(toHex(signature), c.signature);
    // The verifying key is imported from the vector and not taken from the private key, so the
    // check also covers a key that arrived as raw bytes.
    const auto publicKey = Ed25519PublicKey::fromRawRepresentation(fromHex(c.publicKey));
    EXPECT_TRUE(publicKey.isValidSignature(signature, message));
  }
}

TEST(Ed25519, VerificationFailsQuietlyForAnythingElse) {
  const Ed25519PrivateKey key = Ed25519PrivateKey::generate();
  const Bytes message = {'r', 'e', 'q'};
  const Ed25519Signature good = key.signature(message);
  // Copied from the signature type into Bytes, so that shorter and longer variants can be made
  // from it.
  const Bytes goodBytes(good.begin(), good.end());
  Bytes flipped = goodBytes;
  // Byte 10 lies in the first half of the 64-byte signature, which encodes a curve point; the
  // second half is a scalar.
  flipped[10] ^= 0x04;
  Bytes longer = goodBytes;
  longer.push_back(0);
  const Ed25519PublicKey stranger = Ed25519PrivateKey::generate().publicKey();
  // The import looks at the length only, so these 32 bytes are accepted, and it is the
  // verification that must answer false.
  const Ed25519PublicKey notAPoint = Ed25519PublicKey::fromRawRepresentation(Bytes(32, 0xff));
  const struct {
    const char* name;
    // A pointer, so that rows can share a key without copying it. The key objects are declared
    // before the table and outlive it.
    const Ed25519PublicKey* key;
    Bytes signature;
    Bytes message;
  } cases[] = {
      {"altered signature", &key.publicKey(), flipped, message},
      {"altered message", &key.publicKey(), goodBytes, Bytes{'r', 'e', 'p'}},
      {"empty message", &key.publicKey(), goodBytes, Bytes{}},
      {"another key", &stranger, goodBytes, message},
      {"63-byte signature", &key.publicKey(), Bytes(goodBytes.begin(), goodBytes.end() - 1),
       message},
      {"65-byte signature", &key.publicKey(), longer, message},
      {"empty signature", &key.publicKey(), Bytes{}, message},
      {"key that is not a curve point", &notAPoint, goodBytes, message},
  };
  // A signature of the wrong length must give false like any other mismatch; an exception here
  // would fail the test.
  for (const auto& c : cases)
    EXPECT_FALSE(c.key->isValidSignature(c.signature, c.message)) << c.name;
  // The counterpart to the refusals: the unaltered signature verifies, so the rows above failed
  // because of what was changed in them.
  EXPECT_TRUE(key.publicKey().isValidSignature(good, message));
}

TEST(Ed25519, KeysRoundTripAndRefuseWrongLengths) {
  const Ed25519PrivateKey key = Ed25519PrivateKey::generate();
  const auto restored = Ed25519PrivateKey::fromRawRepresentation(key.rawRepresentation().bytes());
  EXPECT_EQ(restored, key);
  EXPECT_EQ(restored.publicKey(), key.publicKey());
  EXPECT_NE(Ed25519PrivateKey::generate().publicKey(), key.publicKey());
  // 64 bytes is the size of a private key stored together with its public key, a form some
  // libraries use; it is refused here like the other wrong lengths.
  for (std::size_t length : {0, 31, 33, 64}) {
    EXPECT_THROW(Ed25519PublicKey::fromRawRepresentation(Bytes(length, 1)), CryptoError) << length;
    EXPECT_THROW(Ed25519PrivateKey::fromRawRepresentation(Bytes(length, 1)), CryptoError) << length;
  }
}

TEST(PrivateKeys, PrintOnlyTheirPublicHalf) {
  const auto x = X25519PrivateKey::fromRawRepresentation(
      fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  const auto e = Ed25519PrivateKey::fromRawRepresentation(
      fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  // GoogleTest prints values this way when a comparison fails, so whatever appears here would end
  // up in test logs.
  const std::string xText = ::testing::PrintToString(x);
  const std::string eText = ::testing::PrintToString(e);
  // Looks for the first 4 bytes of the private key as 8 hex digits, which must not appear in the
  // text.
  EXPECT_EQ(xText.find("77076d0a"), std::string::npos) << xText;
  EXPECT_EQ(eText.find("9d61b19d"), std::string::npos) << eText;
  // The start of the public key must appear, which shows that the keys have a printer of their
  // own; without one, GoogleTest would dump the object's raw memory.
  EXPECT_NE(xText.find("8520f009"), std::string::npos) << xText;
  EXPECT_NE(eText.find("d75a9801"), std::string::npos) << eText;
}

} // namespace
} // namespace zarodido::crypto
