// Device keys and sealed envelopes: identifiers, the byte form of the blob, and every way an
// envelope can be changed after sealing, each refused with the check it fails.

#include "Sync/Base64URL.h"
#include "Sync/CanonicalJSON.h"
#include "Sync/SyncEnvelope.h"
#include "Sync/SyncError.h"

#include "Support/JSON/Coding.h"
#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zarodido {
namespace {

using synctest::bytesOfText;
using synctest::keysFromSeed;
using synctest::syncErrorOf;

// Seals short texts as envelopes with fixed keys and checks that they open again, that their
// written form is canonical, and that a changed or wrongly opened envelope is refused. The device
// keys come from small seeds, so a device has the same identifier wherever the same seed is used.
// The two epoch keys differ in every byte and are only read, so the tests share no changing state
// and can run in any order. Refusals are compared as whole SyncError values, so the name of the
// failed check counts as well as the failure.
const crypto::SymmetricKey epochKey(crypto::Bytes(32, 7));
const crypto::SymmetricKey otherEpochKey(crypto::Bytes(32, 8));

TEST(SyncDeviceKeys, IdentifierAndKeyTexts) {
  const SyncDeviceKeys keys = keysFromSeed(1);
  const std::string id = keys.deviceId();
  // 22 characters are what 16 bytes take in base64url without padding: 128 bits at 6 bits per
  // character is 21.3, rounded up.
  EXPECT_EQ(id.size(), 22u);
  EXPECT_EQ(id.find_first_of("=+/"), std::string::npos);
  // The identifier follows from the public signing key alone, so anyone holding that key can
  // recompute it.
  EXPECT_EQ(id, SyncDeviceKeys::deviceId(keys.sign.publicKey().rawRepresentation()));
  EXPECT_EQ(id, keysFromSeed(1).deviceId());
  EXPECT_NE(id, keysFromSeed(2).deviceId());
  // 43 characters hold a 32-byte key: 256 bits at 6 per character, rounded up, with no padding.
  EXPECT_EQ(keys.signKey().size(), 43u);
  EXPECT_EQ(keys.boxKey().size(), 43u);
  std::ostringstream printed;
  // GoogleTest calls PrintTo to show values in failure messages, so the private signing key must
  // not appear in its output.
  PrintTo(keys, &printed);
  EXPECT_EQ(printed.str().find(Base64URL::encode(keys.sign.rawRepresentation().bytes())),
            std::string::npos);
}

TEST(SyncEnvelope, SealsOpensAndWritesTheCanonicalBlob) {
  const SyncDeviceKeys keys = keysFromSeed(1);
  const auto plaintext = bytesOfText("{\"a\":\"b/c\"}");
  const SyncEnvelope first =
      SyncEnvelope::seal(plaintext, "account.x/y", "mbox", 3, epochKey, 9, keys);
  const SyncEnvelope second =
      SyncEnvelope::seal(plaintext, "account.x/y", "mbox", 3, epochKey, 9, keys);
  // The inputs are equal in both calls, so the difference shows that each seal brings in something
  // fresh.
  EXPECT_NE(first.ct, second.ct);
  EXPECT_NE(first.sig, second.sig);
  // A 64-byte signature gives 86 characters: 512 bits at 6 per character is 85.3, rounded up.
  EXPECT_EQ(first.sig.size(), 86u);
  const auto signKey = keys.sign.publicKey().rawRepresentation();
  EXPECT_EQ(first.open("account.x/y", "mbox", epochKey, signKey), plaintext);
  EXPECT_EQ(second.open("account.x/y", "mbox", epochKey, signKey), plaintext);

  const std::string blob = first.encoded();
  EXPECT_EQ(blob.find(' '), std::string::npos);
  // The slash must stay unescaped; a writer that put a backslash before it would produce other
  // bytes for the same envelope.
  EXPECT_NE(blob.find("\"key\":\"account.x/y\""), std::string::npos);
  // Each search starts where the previous member was found, so the loop passes only if the members
  // appear in this ascending order.
  const std::vector<std::string> order = {"\"ct\"",  "\"ctr\"", "\"device\"", "\"epoch\"",
                                          "\"key\"", "\"sig\"", "\"v\""};
  std::size_t at = 0;
  for (const std::string& member : order) {
    const std::size_t found = blob.find(member, at);
    ASSERT_NE(found, std::string::npos) << member;
    at = found;
  }
  EXPECT_EQ(SyncEnvelope::decode(blob), first);
}

TEST(SyncEnvelope, EmptyPlaintextSealsToTheShortestBox) {
  const SyncDeviceKeys keys = keysFromSeed(1);
  const SyncEnvelope envelope = SyncEnvelope::seal({}, "settings", "m", 1, epochKey, 1, keys);
  // 38 characters are 28 bytes: the 12-byte nonce and the 16-byte tag of ChaChaPoly, with no
  // ciphertext between them.
  EXPECT_EQ(envelope.ct.size(), 38u);
  EXPECT_TRUE(
      envelope.open("settings", "m", epochKey, keys.sign.publicKey().rawRepresentation()).empty());
}

// Every change made to a valid envelope after sealing, and every wrong opening argument, with the
// check that must refuse it.
TEST(SyncEnvelope, TamperMatrix) {
  const SyncDeviceKeys writer = keysFromSeed(1);
  const SyncDeviceKeys other = keysFromSeed(2);
  const auto writerKey = writer.sign.publicKey().rawRepresentation();
  const auto otherKey = other.sign.publicKey().rawRepresentation();
  const SyncEnvelope sealed =
      SyncEnvelope::seal(bytesOfText("secret"), "settings", "mbox", 4, epochKey, 5, writer);

  // A row holds one change to the envelope, the arguments it is then opened with, and the name of
  // the check expected to refuse it.
  struct Row {
    std::string name;
    std::function<void(SyncEnvelope&)> change;
    std::string expectedKey = "settings";
    std::string mailbox = "mbox";
    const crypto::SymmetricKey* key = &epochKey;
    crypto::ByteView signer;
    std::string failure;
  };
  // Always changes the last character and stays within the base64url alphabet: 'A' becomes 'B',
  // anything else becomes 'A'. The text must not be empty.
  auto flipLast = [](std::string& text) { text.back() = text.back() == 'A' ? 'B' : 'A'; };
  // The rows also fix the order of the checks: version, then signature, then ciphertext. The first
  // row has both a changed version and the wrong signer, yet must report the version. Where the
  // record key is changed, the expected key is changed with it, so the signature is what refuses.
  // The last three rows leave the envelope intact, so its signature holds and only decryption can
  // fail.
  const std::vector<Row> rows = {
      {"version 2, all else valid", [](SyncEnvelope& e) { e.v = 2; }, "settings", "mbox", &epochKey,
       otherKey, "version"},
      {"another member's key", [](SyncEnvelope&) {}, "settings", "mbox", &epochKey, otherKey,
       "signature"},
      {"counter changed", [](SyncEnvelope& e) { e.ctr += 1; }, "settings", "mbox", &epochKey,
       writerKey, "signature"},
      {"epoch changed", [](SyncEnvelope& e) { e.epoch += 1; }, "settings", "mbox", &epochKey,
       writerKey, "signature"},
      {"record key changed", [](SyncEnvelope& e) { e.key = "account.x"; }, "account.x", "mbox",
       &epochKey, writerKey, "signature"},
      {"ciphertext changed", [&](SyncEnvelope& e) { flipLast(e.ct); }, "settings", "mbox",
       &epochKey, writerKey, "signature"},
      {"signature not base64url", [](SyncEnvelope& e) { e.sig += "="; }, "settings", "mbox",
       &epochKey, writerKey, "signature"},
      {"signature of another envelope",
       [&](SyncEnvelope& e) {
         // This signature is genuine and from the same writer, but it belongs to another
         // ciphertext.
         e.sig =
             SyncEnvelope::seal(bytesOfText("x"), "settings", "mbox", 4, epochKey, 5, writer).sig;
       },
       "settings", "mbox", &epochKey, writerKey, "signature"},
      {"opened under another record key", [](SyncEnvelope&) {}, "account.y", "mbox", &epochKey,
       writerKey, "ciphertext"},
      {"opened for another mailbox", [](SyncEnvelope&) {}, "settings", "other", &epochKey,
       writerKey, "ciphertext"},
      {"opened with another epoch's key", [](SyncEnvelope&) {}, "settings", "mbox", &otherEpochKey,
       writerKey, "ciphertext"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Decoding the sealed blob anew gives each row its own copy, so changes do not add up from row
    // to row.
    SyncEnvelope changed = SyncEnvelope::decode(sealed.encoded());
    row.change(changed);
    const auto error =
        syncErrorOf([&] { changed.open(row.expectedKey, row.mailbox, *row.key, row.signer); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, SyncError::tampered(row.failure));
  }
}

TEST(SyncEnvelope, DecodeRefusesMissingOrMistypedMembersAndDropsExtras) {
  const SyncEnvelope sealed =
      SyncEnvelope::seal(bytesOfText("x"), "settings", "m", 1, epochKey, 1, keysFromSeed(1));
  json::Value valid = json::parse(sealed.encoded());
  for (const char* member : {"ct", "ctr", "device", "epoch", "key", "sig", "v"}) {
    // Each pass erases from a fresh copy, so exactly one member is missing at a time.
    json::Value missing = valid;
    missing.erase(member);
    EXPECT_EQ(syncErrorOf([&] { SyncEnvelope::decode(json::write(missing)); }),
              SyncError::tampered("envelope"))
        << member;
  }
  json::Value fraction = valid;
  // 1.5 is valid JSON but no integer, so the counter is refused rather than rounded.
  fraction["ctr"] = 1.5;
  EXPECT_EQ(syncErrorOf([&] { SyncEnvelope::decode(json::write(fraction)); }),
            SyncError::tampered("envelope"));
  EXPECT_EQ(syncErrorOf([&] { SyncEnvelope::decode("not json"); }),
            SyncError::tampered("envelope"));
  json::Value extra = valid;
  // An unknown member is no error, but it is dropped and not written back. Keyrings differ here:
  // they keep theirs.
  extra["note"] = "kept?";
  const SyncEnvelope read = SyncEnvelope::decode(json::write(extra));
  EXPECT_EQ(read.encoded().find("note"), std::string::npos);
}

} // namespace
} // namespace zarodido
