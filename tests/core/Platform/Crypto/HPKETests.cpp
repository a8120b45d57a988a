/*
 * Checks HPKE in base mode, where a Sender encrypts to a recipient's public key and a Recipient
 * opens with the private key. The sender's encapsulated key has to reach the Recipient's
 * constructor, together with the same info, before anything can be opened. Both sides then count
 * messages on their own, so they must be opened in the order in which they were sealed. One test
 * replays a published vector with a fixed ephemeral key; the others use fresh keys and look at
 * sizes, order and refusals.
 */
#include "Platform/Crypto/HPKE.h"

#include "CryptoTestSupport.h"
#include "Platform/Crypto/CryptoError.h"
#include "Platform/Crypto/X25519.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido::crypto::hpke {
namespace {

using crypto::cryptotest::fromHex;
using crypto::cryptotest::toHex;

// RFC 9180, appendix A.2.1: DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, ChaCha20-Poly1305, base mode.
struct HPKEVector {
  const char* info = "4f6465206f6e2061204772656369616e2055726e";
  // Passed to the Sender in place of a fresh ephemeral key; with a random one the published
  // ciphertexts could not be reproduced.
  const char* skEm = "f4ec9b33b792c372c1d2c2063507b684ef925b8c75a42dbcbf57d63ccd381600";
  const char* pkEm = "1afa08d3dec047a643885163f1180476fa7ddb54c6a8029ea33f95796bf2ac4a";
  const char* skRm = "8057991eef8f1f1af18f4a9491d16a1ce333f695d4db8e38da75975c4478e0fb";
  const char* pkRm = "4310ee97d88cc1f088a5576c77ab0cf5c3ac797f3d95139c6c84b5429c59662a";
  const char* plaintext = "4265617574792069732074727574682c20747275746820626561757479";
};

struct HPKEEncryption {
  // The number of messages the same sender has sealed before this one. The table has gaps, which
  // the test fills by sealing messages of its own.
  uint64_t sequence;
  const char* aad;
  const char* ciphertext;
};

// Keep this in ascending order: the test walks it with a single index and never goes back. The
// step from 255 to 256 is worth keeping, since there the sequence number carries into a second
// byte of the nonce.
const HPKEEncryption hpkeVectorEncryptions[] = {
    {0, "436f756e742d30",
     "1c5250d8034ec2b784ba2cfd69dbdb8af406cfe3ff938e131f0def8c8b60b4db21993c62ce81883d2dd1b51a28"},
    {1, "436f756e742d31",
     "6b53c051e4199c518de79594e1c4ab18b96f081549d45ce015be002090bb119e85285337cc95ba5f59992dc98c"},
    {2, "436f756e742d32",
     "71146bd6795ccc9c49ce25dda112a48f202ad220559502cef1f34271e0cb4b02b4f10ecac6f48c32f878fae86b"},
    {4, "436f756e742d34",
     "63357a2aa291f5a4e5f27db6baa2af8cf77427c7c1a909e0b37214dd47db122bb153495ff0b02e9e54a50dbe16"},
    {255, "436f756e742d323535",
     "18ab939d63ddec9f6ac2b60d61d36a7375d2070c9b683861110757062c52b8880a5f6b3936da9cd6c23ef2a95c"},
    {256, "436f756e742d323536",
     "7a4a13e9ef23978e2c520fd4d2e757514ae160cd0cd05e556ef692370ca53076214c0c40d4c728d6ed9e727a5b"},
};

TEST(HPKE, KnownAnswerVector) {
  const HPKEVector v;
  const auto ephemeral = X25519PrivateKey::fromRawRepresentation(fromHex(v.skEm));
  const auto recipient = X25519PrivateKey::fromRawRepresentation(fromHex(v.skRm));
  EXPECT_EQ(toHex(ephemeral.publicKey().rawRepresentation()), v.pkEm);
  EXPECT_EQ(toHex(recipient.publicKey().rawRepresentation()), v.pkRm);

  Sender sender(recipient.publicKey(), fromHex(v.info), ephemeral);
  EXPECT_EQ(toHex(sender.encapsulatedKey()), v.pkEm);
  Recipient opener(recipient, fromHex(v.info), sender.encapsulatedKey());

  const Bytes plaintext = fromHex(v.plaintext);
  std::size_t next = 0;
  // The sequence number moves only by sealing, so all 257 messages from 0 to 256 are sealed to
  // reach the last entry.
  for (uint64_t sequence = 0; sequence <= 256; ++sequence) {
    // The bound is tested first, because next equals the table's size once the last entry has been
    // used.
    const bool listed =
        next < std::size(hpkeVectorEncryptions) && hpkeVectorEncryptions[next].sequence == sequence;
    const std::string label = "Count-" + std::to_string(sequence);
    const Bytes aad =
        listed ? fromHex(hpkeVectorEncryptions[next].aad) : Bytes(label.begin(), label.end());
    const Bytes ciphertext = sender.seal(plaintext, aad);
    if (listed) {
      EXPECT_EQ(toHex(ciphertext), hpkeVectorEncryptions[next].ciphertext) << sequence;
      ++next;
    }
    // Opening each message at once keeps the recipient's counter in step with the sender's.
    EXPECT_EQ(opener.open(ciphertext, aad), plaintext) << sequence;
  }
  // Proves that every entry was compared; one out of order would be passed over and leave next too
  // small.
  EXPECT_EQ(next, std::size(hpkeVectorEncryptions));
}

// A fresh sender to one recipient, for the behaviour tests below.
struct HPKEPair {
  X25519PrivateKey recipient = X25519PrivateKey::generate();
  // Both sides must be given the same value, since it enters the key derivation.
  Bytes info = Bytes{'w', 'r', 'a', 'p'};
};

TEST(HPKE, FreshSendersDrawFreshEphemeralKeys) {
  HPKEPair pair;
  Sender first(pair.recipient.publicKey(), pair.info);
  Sender second(pair.recipient.publicKey(), pair.info);
  // Sender and Recipient agree on keys derived from the ephemeral key, so a repeated one would
  // also repeat keys and nonces for the same recipient and info.
  EXPECT_NE(first.encapsulatedKey(), second.encapsulatedKey());
  const Bytes key(32, 0x42);
  const Bytes a = first.seal(key);
  const Bytes b = second.seal(key);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), key.size() + overhead);

  // Each Recipient is tied to one encapsulated key and opens only the messages of that sender.
  Recipient openFirst(pair.recipient, pair.info, first.encapsulatedKey());
  Recipient openSecond(pair.recipient, pair.info, second.encapsulatedKey());
  EXPECT_EQ(openFirst.open(a), key);
  EXPECT_EQ(openSecond.open(b), key);
}

TEST(HPKE, EmptyInfoAndPlaintextWork) {
  const X25519PrivateKey recipient = X25519PrivateKey::generate();
  Sender sender(recipient.publicKey(), {});
  const Bytes sealed = sender.seal({});
  // An empty plaintext leaves nothing but the fixed overhead.
  EXPECT_EQ(sealed.size(), overhead);
  Recipient opener(recipient, {}, sender.encapsulatedKey());
  EXPECT_TRUE(opener.open(sealed).empty());
}

TEST(HPKE, OpeningRefusesAnythingButTheExactSealedMessage) {
  HPKEPair pair;
  const Bytes message(32, 0x07);
  const Bytes aad = {'a', 'd'};
  Sender sender(pair.recipient.publicKey(), pair.info);
  const Bytes sealed = sender.seal(message, aad);
  const auto enc = sender.encapsulatedKey();

  // Takes the bytes by value, so the caller's sealed message stays intact for the other rows.
  auto flipped = [](Bytes bytes, std::size_t at) {
    bytes[at] ^= 0x01;
    return bytes;
  };
  const X25519PrivateKey stranger = X25519PrivateKey::generate();
  const struct {
    const char* name;
    const X25519PrivateKey* key;
    Bytes info;
    Bytes ciphertext;
    Bytes aad;
  } cases[] = {
      {"another recipient", &stranger, pair.info, sealed, aad},
      {"another info", &pair.recipient, Bytes{'w', 'r', 'a', 'q'}, sealed, aad},
      {"another associated data", &pair.recipient, pair.info, sealed, Bytes{'a', 'e'}},
      {"no associated data", &pair.recipient, pair.info, sealed, Bytes{}},
      {"first ciphertext byte flipped", &pair.recipient, pair.info, flipped(sealed, 0), aad},
      {"tag byte flipped", &pair.recipient, pair.info, flipped(sealed, sealed.size() - 1), aad},
      {"truncated", &pair.recipient, pair.info, Bytes(sealed.begin(), sealed.end() - 1), aad},
  };
  for (const auto& c : cases) {
    // A new Recipient for each row starts at sequence 0, which the sealed message needs. It stands
    // outside the try block because a wrong key or info is not noticed here: it merely derives
    // other keys, and the mismatch shows when open checks the tag.
    Recipient opener(*c.key, c.info, enc);
    try {
      opener.open(c.ciphertext, c.aad);
      ADD_FAILURE() << c.name << ": opened";
    } catch (const CryptoError& error) {
      EXPECT_EQ(error.kind(), CryptoError::Kind::authenticationFailure) << c.name;
    }
  }
}

TEST(HPKE, MessagesOpenOnlyInOrderAndAFailureDoesNotAdvance) {
  HPKEPair pair;
  Sender sender(pair.recipient.publicKey(), pair.info);
  const Bytes first = sender.seal(bytesOf("one"));
  const Bytes second = sender.seal(bytesOf("two"));

  Recipient opener(pair.recipient, pair.info, sender.encapsulatedKey());
  // The second message was sealed at sequence 1, but the recipient is still at 0 and so uses
  // another nonce.
  EXPECT_THROW(opener.open(second), CryptoError);
  EXPECT_THROW(opener.open(Bytes(3, 0)), CryptoError);
  // Works only if neither failure above moved the counter; had one done so, this message would be
  // tried at the wrong sequence.
  EXPECT_EQ(opener.open(first), (Bytes{'o', 'n', 'e'}));
  EXPECT_EQ(opener.open(second), (Bytes{'t', 'w', 'o'}));
}

TEST(HPKE, RefusesUnusableEncapsulatedKeys) {
  const X25519PrivateKey recipient = X25519PrivateKey::generate();
  Bytes lowOrder(32, 0); // the identity point: every shared secret with it is zero
  Bytes one(32, 0);
  one[0] = 1; // a point of small order
  const struct {
    const char* name;
    Bytes enc;
  } cases[] = {
      {"empty", {}},
      {"31 bytes", Bytes(31, 9)},
      {"33 bytes", Bytes(33, 9)},
      {"zero point", lowOrder},
      {"small-order point", one},
  };
  for (const auto& c : cases) {
    try {
      // The refusal has to come from the constructor, before any message is opened.
      Recipient opener(recipient, {}, c.enc);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const CryptoError& error) {
      EXPECT_EQ(error.kind(), CryptoError::Kind::invalidKey) << c.name;
    }
  }
  // The sending side must refuse such a key too, as anyone could compute a secret that is known to
  // be zero.
  EXPECT_THROW(Sender(X25519PublicKey::fromRawRepresentation(lowOrder), {}), CryptoError);
}

} // namespace
} // namespace zarodido::crypto::hpke
