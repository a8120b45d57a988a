// Keyrings: making, signing, unwrapping, unknown members and every edge the format allows.

#include "Sync/Base64URL.h"
#include "Sync/CanonicalJSON.h"
#include "Sync/SyncError.h"
#include "Sync/SyncKeyring.h"

#include "Support/JSON/Coding.h"
#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using synctest::keysFromSeed;
using synctest::syncErrorOf;

// Makes keyrings that hand one shared key to several devices, then checks who can unwrap it, what
// the signature covers and which texts are refused. The key is wrapped once for each member
// identifier and the whole is signed by the writer. Verifying and unwrapping are separate steps:
// the first answers false on a problem, while the second throws for a damaged wrap and returns
// nothing for a device without one. Several tests change a copy of a good keyring without signing
// it again, to reach one check at a time.
const crypto::SymmetricKey keyringKey(crypto::Bytes(32, 0x42));

// Only public key texts go into the entry. Calling it twice with the same keys and different names
// gives two entries with one identifier, which the duplicate case in EdgeCasesOfMake relies on.
SyncDeviceEntry entryFor(const SyncDeviceKeys& keys, const std::string& name) {
  return SyncDeviceEntry{keys.deviceId(), name, "linux", keys.signKey(), keys.boxKey(), "x"};
}

// Four devices from fixed seeds. The entries leave out the outsider and start with c, so a test
// can tell whether make() puts them in order itself.
struct Members {
  SyncDeviceKeys a = keysFromSeed(11);
  SyncDeviceKeys b = keysFromSeed(12);
  SyncDeviceKeys c = keysFromSeed(13);
  SyncDeviceKeys outsider = keysFromSeed(14);
  std::vector<SyncDeviceEntry> entries() const {
    return {entryFor(c, "c"), entryFor(a, "a"), entryFor(b, "b")};
  }
};

TEST(SyncKeyring, MakeSortsMembersWrapsForEachAndEveryMemberUnwrapsTheSameKey) {
  const Members m;
  const SyncKeyring keyring = SyncKeyring::make("mbox", 3, keyringKey, m.entries(), 7, m.a);
  ASSERT_EQ(keyring.devices.size(), 3u);
  // The order is by device identifier, not by name or by the order passed in.
  EXPECT_TRUE(std::is_sorted(keyring.devices.begin(), keyring.devices.end(),
                             [](const auto& x, const auto& y) { return x.deviceId < y.deviceId; }));
  ASSERT_EQ(keyring.wraps.size(), 3u);
  // 107 characters are 80 bytes in base64url without padding (640 bits at 6 per character, rounded
  // up), 48 more than the 32-byte key inside.
  for (const auto& [id, wrap] : keyring.wraps)
    EXPECT_EQ(wrap.size(), 107u);
  EXPECT_TRUE(keyring.verify(m.a.sign.publicKey().rawRepresentation()));
  for (const SyncDeviceKeys* member : {&m.a, &m.b, &m.c})
    EXPECT_EQ(keyring.unwrap("mbox", *member), keyringKey);
  // A device without a wrap gets an empty result, not an error: not being a member is an ordinary
  // answer, unlike a wrap that fails to open.
  EXPECT_EQ(keyring.unwrap("mbox", m.outsider), std::nullopt);
  // The wraps of the encoded keyring appear in ascending identifier order.
  const std::string text = keyring.encoded();
  std::vector<std::size_t> positions;
  for (const auto& [id, wrap] : keyring.wraps)
    positions.push_back(text.find("\"" + id + "\":\"" + wrap));
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(SyncKeyring::decode(text), keyring);
}

TEST(SyncKeyring, WrapsAreBoundToRecipientMailboxAndEpoch) {
  const Members m;
  SyncKeyring keyring = SyncKeyring::make("mbox", 3, keyringKey, m.entries(), 7, m.a);
  // Device b does have a wrap here; it fails because it was made for "mbox".
  EXPECT_EQ(syncErrorOf([&] { keyring.unwrap("other", m.b); }), SyncError::tampered("wrap"));
  SyncKeyring swapped = keyring;
  // Both wraps are still genuine, but each now stands under the other member's identifier, so
  // neither recipient can open its own.
  std::swap(swapped.wraps[m.a.deviceId()], swapped.wraps[m.b.deviceId()]);
  EXPECT_EQ(syncErrorOf([&] { swapped.unwrap("mbox", m.a); }), SyncError::tampered("wrap"));
  EXPECT_EQ(syncErrorOf([&] { swapped.unwrap("mbox", m.b); }), SyncError::tampered("wrap"));
  SyncKeyring otherEpoch = keyring;
  // Only the epoch number changes, from 3 to 4. The wrap was made for epoch 3, so unwrapping fails
  // without the signature being looked at.
  otherEpoch.epoch = 4;
  EXPECT_EQ(syncErrorOf([&] { otherEpoch.unwrap("mbox", m.c); }), SyncError::tampered("wrap"));
  SyncKeyring shortWrap = keyring;
  // This decodes well but gives 32 bytes where a wrap has 80. The next case does not decode at
  // all, because "=" is outside the alphabet; both report the same error.
  shortWrap.wraps[m.c.deviceId()] = Base64URL::encode(crypto::Bytes(32, 1));
  EXPECT_EQ(syncErrorOf([&] { shortWrap.unwrap("mbox", m.c); }), SyncError::tampered("wrap"));
  shortWrap.wraps[m.c.deviceId()] = "not=base64url";
  EXPECT_EQ(syncErrorOf([&] { shortWrap.unwrap("mbox", m.c); }), SyncError::tampered("wrap"));
}

TEST(SyncKeyring, UnknownMembersAreKeptWrittenBackAndSigned) {
  const Members m;
  const SyncKeyring keyring = SyncKeyring::make("mbox", 1, keyringKey, m.entries(), 1, m.a);
  const auto signer = m.a.sign.publicKey().rawRepresentation();
  json::Value withNote = json::parse(keyring.encoded());
  withNote["note"] = "from a newer version";
  // Added after signing: the signature covers every member but "sig", so it no longer verifies.
  const SyncKeyring added = SyncKeyring::decode(json::write(withNote));
  EXPECT_EQ(added.unknown.at("note"), SyncJSON::string("from a newer version"));
  EXPECT_NE(added.encoded().find("\"note\":\"from a newer version\""), std::string::npos);
  EXPECT_FALSE(added.verify(signer));

  // Signed with the member in place: it verifies after a round trip, and a changed value does not.
  SyncKeyring signedWithNote = SyncKeyring::make("mbox", 1, keyringKey, m.entries(), 1, m.a);
  // From here until the new signature is set below, the keyring carries a signature that does not
  // cover the note.
  signedWithNote.unknown["note"] = SyncJSON::integer(5);
  // Re-sign over the body that includes the note, as a newer writer would have.
  {
    // The signed bytes are the canonical JSON of the keyring without "sig", since a signature
    // cannot cover itself.
    json::Value body = json::parse(signedWithNote.encoded());
    body.erase("sig");
    const auto sig = m.a.sign.signature(crypto::bytesOf(CanonicalJSON::encode(body)));
    signedWithNote.sig = Base64URL::encode(sig);
  }
  const SyncKeyring roundTrip = SyncKeyring::decode(signedWithNote.encoded());
  // Reading and writing must give the same bytes, unknown members included, or a keyring passed on
  // by an older reader would no longer verify.
  EXPECT_EQ(roundTrip.encoded(), signedWithNote.encoded());
  EXPECT_TRUE(roundTrip.verify(signer));
  SyncKeyring changed = roundTrip;
  changed.unknown["note"] = SyncJSON::integer(6);
  EXPECT_FALSE(changed.verify(signer));
}

TEST(SyncKeyring, DecodeRefusals) {
  const Members m;
  const json::Value valid =
      json::parse(SyncKeyring::make("mbox", 1, keyringKey, m.entries(), 1, m.a).encoded());
  // A fraction is refused even in a member the format does not know.
  json::Value fraction = valid;
  fraction["note"] = 1.5;
  EXPECT_EQ(syncErrorOf([&] { SyncKeyring::decode(json::write(fraction)); }),
            SyncError::tampered("keyring"));
  for (const char* member : {"ctr", "device", "devices", "epoch", "kind", "sig", "v", "wraps"}) {
    json::Value missing = valid;
    missing.erase(member);
    EXPECT_EQ(syncErrorOf([&] { SyncKeyring::decode(json::write(missing)); }),
              SyncError::tampered("keyring"))
        << member;
  }
  // The check reaches inside the map: a wrap that is a number spoils the whole keyring.
  json::Value badWrap = valid;
  badWrap["wraps"]["x"] = 5;
  EXPECT_EQ(syncErrorOf([&] { SyncKeyring::decode(json::write(badWrap)); }),
            SyncError::tampered("keyring"));
  EXPECT_EQ(syncErrorOf([] { SyncKeyring::decode("[]"); }), SyncError::tampered("keyring"));
}

TEST(SyncKeyring, VerifyRefusesEveryCheckWithoutThrowing) {
  const Members m;
  const SyncKeyring keyring = SyncKeyring::make("mbox", 2, keyringKey, m.entries(), 1, m.a);
  const auto signer = m.a.sign.publicKey().rawRepresentation();
  SyncKeyring version = keyring;
  version.v = 2;
  SyncKeyring kind = keyring;
  kind.kind = "other";
  SyncKeyring sig = keyring;
  // "+" belongs to plain base64, not base64url. An undecodable signature gives false here, where
  // an undecodable wrap makes unwrap throw.
  sig.sig = "+bad+";
  EXPECT_FALSE(version.verify(signer));
  EXPECT_FALSE(kind.verify(signer));
  EXPECT_FALSE(sig.verify(signer));
  EXPECT_FALSE(keyring.verify(m.b.sign.publicKey().rawRepresentation()));
  // A signer key of the wrong length, 3 bytes, is also answered with false.
  EXPECT_FALSE(keyring.verify(crypto::Bytes(3, 1)));
}

TEST(SyncKeyring, EdgeCasesOfMake) {
  const Members m;
  // No members is allowed: the result has no wraps, so nobody can unwrap the key, but it is still
  // signed.
  const SyncKeyring empty = SyncKeyring::make("mbox", 1, keyringKey, {}, 1, m.a);
  EXPECT_TRUE(empty.devices.empty());
  EXPECT_TRUE(empty.wraps.empty());
  EXPECT_TRUE(empty.verify(m.a.sign.publicKey().rawRepresentation()));

  // The writer need not be a member.
  const SyncKeyring notMember =
      SyncKeyring::make("mbox", 1, keyringKey, {entryFor(m.b, "b")}, 1, m.a);
  // The writer signs with its own key but gets no wrap unless it is listed, so it cannot read the
  // key back from this keyring.
  EXPECT_EQ(notMember.unwrap("mbox", m.a), std::nullopt);
  EXPECT_TRUE(notMember.verify(m.a.sign.publicKey().rawRepresentation()));

  SyncDeviceEntry padded = entryFor(m.b, "b");
  // A box key must be usable before anything can be wrapped for it, so make() itself throws and
  // names the key. Padding is refused here, and below a character outside the alphabet at the
  // right length.
  padded.boxKey += "=";
  EXPECT_EQ(syncErrorOf([&] { SyncKeyring::make("mbox", 1, keyringKey, {padded}, 1, m.a); }),
            SyncError::tampered("boxKey"));
  SyncDeviceEntry plus = entryFor(m.b, "b");
  plus.boxKey[0] = '+';
  EXPECT_EQ(syncErrorOf([&] { SyncKeyring::make("mbox", 1, keyringKey, {plus}, 1, m.a); }),
            SyncError::tampered("boxKey"));

  // Both entries stay in the device list, while the wraps are keyed by identifier and hold one.
  // Entries with equal identifiers keep the order they were passed in.
  const SyncKeyring twice = SyncKeyring::make(
      "mbox", 1, keyringKey, {entryFor(m.b, "first"), entryFor(m.b, "second")}, 1, m.a);
  EXPECT_EQ(twice.devices.size(), 2u);
  EXPECT_EQ(twice.wraps.size(), 1u);
  EXPECT_EQ(twice.devices[0].name, "first");
}

TEST(SyncKeyring, InfoBindsLabelMailboxEpochAndRecipient) {
  // The parts are joined directly: the label, then "mb", "-3" and "dev". The epoch is written in
  // decimal with its sign, and changing this text would make existing wraps impossible to open.
  const auto info = SyncKeyring::info("mb", -3, "dev");
  EXPECT_EQ(std::string(info.begin(), info.end()), "brisvane-keyring-v1mb-3dev");
}

} // namespace
} // namespace zarodido
