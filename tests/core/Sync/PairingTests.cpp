// The pairing invitation (typed code and link) and the handshake between an initiator and a
// joiner, including every message that must be refused.

#include "Sync/Base64URL.h"
#include "Sync/PairingInitiator.h"
#include "Sync/PairingJoiner.h"
#include "Sync/PairingPayload.h"
#include "Sync/SyncError.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

using synctest::syncErrorOf;

// The path is there on purpose: its slash, like those after the scheme, must be percent-encoded in
// the link.
const std::string relay = "https://relay.example/base";

// A fixed payload, so that links can be compared as text. The key needs a value before fill() can
// reach into the optional.
PairingPayload samplePayload() {
  PairingPayload payload;
  payload.relay = relay;
  payload.rid = crypto::Bytes{1, 2, 3, 4, 5, 6, 7, 8};
  payload.secret = crypto::Bytes(16, 0xAB);
  payload.initiatorKey = std::array<uint8_t, 32>{};
  payload.initiatorKey->fill(9);
  return payload;
}

TEST(PairingPayload, TypedCodeHasItsShapeAndReadsBackInEveryForm) {
  // Each round makes a fresh random invitation, which varies the symbols and the bits at the group
  // borders.
  for (int round = 0; round < 8; ++round) {
    const PairingInitiator initiator = PairingInitiator::make(relay);
    const std::string code = initiator.payload.code();
    // With the sizes in samplePayload(), 8 + 16 bytes are 192 bits, which need 39 symbols of five
    // bits. Seven groups of five and one of four take seven dashes: 39 + 7 = 46.
    ASSERT_EQ(code.size(), 46u);
    EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char c) {
      // The alphabet leaves out I, L, O and U.
      return c == '-' ||
             std::string_view("0123456789ABCDEFGHJKMNPQRSTVWXYZ").find(c) != std::string_view::npos;
    })) << code;
    for (std::size_t dash : {5u, 11u, 17u, 23u, 29u, 35u, 41u})
      EXPECT_EQ(code[dash], '-') << code;
    std::string lower;
    std::string spaced;
    std::string bare;
    for (char c : code) {
      // The cast matters because tolower() is undefined for negative values, which a plain char
      // may hold.
      lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      spaced += c == '-' ? ' ' : c;
      if (c != '-')
        bare += c;
    }
    for (const std::string& form : {code, lower, spaced, bare, "  " + code + "\n"}) {
      const PairingPayload read = PairingPayload::parse(form, std::string("https://default"));
      EXPECT_EQ(read.rid, initiator.payload.rid);
      EXPECT_EQ(read.secret, initiator.payload.secret);
      EXPECT_EQ(read.relay, "https://default");
      // A typed code carries just the room id and the secret. The joiner has to get the
      // initiator's key from the room.
      EXPECT_EQ(read.initiatorKey, std::nullopt);
    }
  }
}

TEST(PairingPayload, LinkReadsBackEqual) {
  const PairingPayload payload = samplePayload();
  const std::string uri = payload.uri();
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(uri.rfind("brisvane-pair:v1?r=https%3A%2F%2Frelay.example%2Fbase&c=", 0), 0u) << uri;
  EXPECT_NE(uri.find("&k=" + Base64URL::encode(*payload.initiatorKey)), std::string::npos);
  EXPECT_EQ(PairingPayload::parse(uri, std::nullopt), payload);
  EXPECT_EQ(PairingPayload::parse("\n " + uri + " \t", std::nullopt), payload);
  std::string upperScheme = uri;
  // 13 is the length of the scheme without its colon. The scheme may be in either case; the
  // version after it may not, as the next table shows.
  upperScheme.replace(0, 13, "BRISVANE-PAIR");
  EXPECT_EQ(PairingPayload::parse(upperScheme, std::nullopt), payload);

  PairingPayload bare = payload;
  bare.relay.reset();
  bare.initiatorKey.reset();
  // Missing parts are left out of the link altogether, with no empty parameter in their place.
  EXPECT_EQ(bare.uri(), "brisvane-pair:v1?c=" + payload.code());
}

TEST(PairingPayload, LinkReadingTable) {
  const PairingPayload payload = samplePayload();
  const std::string c = "c=" + payload.code();
  const std::string k32 = "k=" + Base64URL::encode(crypto::Bytes(32, 5));
  struct Row {
    std::string text;
    bool accepted;
    std::optional<std::string> relay = std::nullopt;
    bool hasKey = false;
  };
  // A bad key refuses the link, but an unreadable relay only falls back to the default. Where "c"
  // appears twice the first one counts, so the invalid second value does no harm.
  const std::vector<Row> rows = {
      {"brisvane-pair:V1?" + c, false},
      {"brisvane-pair:v2?" + c, false},
      {"brisvane-pair://v1?" + c, false},
      {"brisvane-pair:v1?r=x", false},
      {"brisvane-pair:v1?" + c + "&k=" + Base64URL::encode(crypto::Bytes(31, 5)), false},
      {"brisvane-pair:v1?" + c + "&k=" + Base64URL::encode(crypto::Bytes(33, 5)), false},
      {"brisvane-pair:v1?" + c + "&k=bad=", false},
      {"brisvane-pair:v1?c=ZZZ", false},
      {"brisvane-pair:v1?" + c, true, std::string("https://default")},
      {"brisvane-pair:v1?r=not%20a%20url&" + c, true, std::string("https://default")},
      {"brisvane-pair:v1?" + c + "&" + k32, true, std::string("https://default"), true},
      {"brisvane-pair:v1?" + c + "&c=ZZZ", true, std::string("https://default")},
      {"brisvane-pair:v1?r=https%3A%2F%2Fr.example&" + c, true, std::string("https://r.example")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    if (!row.accepted) {
      EXPECT_EQ(
          syncErrorOf([&] { PairingPayload::parse(row.text, std::string("https://default")); }),
          SyncError::badPairingCode());
      continue;
    }
    const PairingPayload read = PairingPayload::parse(row.text, std::string("https://default"));
    EXPECT_EQ(read.relay, row.relay);
    EXPECT_EQ(read.initiatorKey.has_value(), row.hasKey);
    EXPECT_EQ(read.rid, payload.rid);
  }
  // With neither a relay in the link nor a default, parsing still succeeds and leaves the relay
  // empty for the caller to settle.
  EXPECT_EQ(PairingPayload::parse("brisvane-pair:v1?" + c, std::nullopt).relay, std::nullopt);
}

TEST(PairingHandshake, BothSidesAgreeAndExchangeHelloAndWelcome) {
  const PairingInitiator initiator = PairingInitiator::make(relay);
  // The joiner typed the code: no key in the invitation; it takes the key from the room.
  const PairingPayload typed = PairingPayload::parse(initiator.payload.code(), relay);
  const PairingJoiner joiner =
      PairingJoiner::make(typed, initiator.ephemeral.publicKey().rawRepresentation());
  const PairingHello hello{"Laptop", "linux", "sign", "box"};
  PairingMessage join = joiner.joinMessage(hello);
  ASSERT_EQ(join.size(), 3u);
  for (const auto& [name, value] : join)
    EXPECT_EQ(value.find('='), std::string::npos) << name;

  // verifyJoin() is given just the three texts that travelled, so equal results below mean that
  // both sides derived the same keys on their own.
  const auto verified = initiator.verifyJoin(join["joinerKey"], join["confirm"], join["hello"]);
  EXPECT_EQ(verified.hello, hello);
  // Both people compare this short code by eye, so the two sides must arrive at the same text:
  // three digits, a space and three digits.
  EXPECT_EQ(verified.sas, joiner.sas());
  ASSERT_EQ(verified.sas.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i)
    EXPECT_TRUE(i == 3 ? verified.sas[i] == ' ' : std::isdigit(verified.sas[i]) != 0)
        << verified.sas;
  EXPECT_EQ(verified.keys.transcript, joiner.keys.transcript);
  EXPECT_EQ(verified.keys.kJ, joiner.keys.kJ);
  EXPECT_EQ(verified.keys.kI, joiner.keys.kI);

  PairingWelcome welcome;
  welcome.mailbox = "mbox";
  welcome.relay = relay;
  welcome.epoch = 4;
  welcome.syncKey = Base64URL::encode(crypto::Bytes(32, 3));
  welcome.devices = {SyncDeviceEntry{"a", "A", "linux", "s", "b", "a"}};
  welcome.initiator = "a";
  // The welcome is built from the verified join, whose keys let this one joiner open it.
  PairingMessage message = PairingInitiator::welcomeMessage(welcome, verified);
  ASSERT_EQ(message.size(), 2u);
  EXPECT_EQ(joiner.openWelcome(message["confirm"], message["welcome"]), welcome);

  // Two seals of the same hello differ and both verify.
  PairingMessage again = joiner.joinMessage(hello);
  EXPECT_NE(again["hello"], join["hello"]);
  EXPECT_EQ(initiator.verifyJoin(again["joinerKey"], again["confirm"], again["hello"]).hello,
            hello);
}

TEST(PairingHandshake, RefusalTable) {
  const PairingInitiator initiator = PairingInitiator::make(relay);
  const auto roomKey = initiator.ephemeral.publicKey().rawRepresentation();
  const PairingJoiner joiner = PairingJoiner::make(initiator.payload, roomKey);
  PairingMessage join = joiner.joinMessage(PairingHello{"d", "linux", "s", "b"});

  // A link whose key differs from the room's is refused before anything is sent.
  PairingPayload otherKey = initiator.payload;
  // One flipped bit is enough for a mismatch between the link and the room.
  otherKey.initiatorKey->at(0) ^= 1;
  EXPECT_EQ(syncErrorOf([&] { PairingJoiner::make(otherKey, roomKey); }),
            SyncError::codeMismatch());
  PairingPayload typed = initiator.payload;
  // Without a key in the invitation there is nothing to compare, so the next call tests the length
  // of the room's key and not the mismatch above.
  typed.initiatorKey.reset();
  EXPECT_EQ(syncErrorOf([&] { PairingJoiner::make(typed, crypto::Bytes(31, 1)); }),
            SyncError::badPairingCode());

  // A joiner that does not know the secret has tags that do not verify.
  PairingPayload wrongSecret = typed;
  // The typed form carries no key, so this joiner is not stopped early; the initiator has to
  // notice the wrong secret from the tag.
  wrongSecret.secret[0] ^= 1;
  PairingMessage forged =
      PairingJoiner::make(wrongSecret, roomKey).joinMessage({"d", "l", "s", "b"});
  EXPECT_EQ(syncErrorOf([&] {
              initiator.verifyJoin(forged["joinerKey"], forged["confirm"], forged["hello"]);
            }),
            SyncError::codeMismatch());

  // Padding and "+" are not valid here, so the message fails as malformed before any tag is
  // compared, and the error differs from a wrong code.
  EXPECT_EQ(syncErrorOf([&] { initiator.verifyJoin("bad=", join["confirm"], join["hello"]); }),
            SyncError::tampered("join"));
  EXPECT_EQ(syncErrorOf([&] { initiator.verifyJoin(join["joinerKey"], "+", join["hello"]); }),
            SyncError::tampered("join"));

  // A hello sealed under kI, or with the welcome's associated data, does not open.
  const auto underKI = joiner.keys.seal(joiner.keys.kI, "hello", "{}");
  const auto asWelcome = joiner.keys.seal(joiner.keys.kJ, "welcome", "{}");
  // This one is sealed correctly and opens, but its JSON lacks the other hello fields. It must
  // give the same error as a box that does not open.
  const auto notAHello = joiner.keys.seal(joiner.keys.kJ, "hello", "{\"deviceName\":\"x\"}");
  for (const auto& sealed : {underKI, asWelcome, notAHello, crypto::Bytes(27, 0)})
    EXPECT_EQ(syncErrorOf([&] {
                // The key and tag are the genuine ones, which leaves the hello as the single cause
                // of the refusal.
                initiator.verifyJoin(join["joinerKey"], join["confirm"], Base64URL::encode(sealed));
              }),
              SyncError::tampered("hello"));

  // The welcome: a wrong tag is a mismatch before the ciphertext is looked at; a flipped byte
  // behind a valid tag is tampering.
  const auto verified = initiator.verifyJoin(join["joinerKey"], join["confirm"], join["hello"]);
  PairingWelcome welcome{"m", relay, 1, Base64URL::encode(crypto::Bytes(32, 1)), {}, "i"};
  PairingMessage message = PairingInitiator::welcomeMessage(welcome, verified);
  // The joiner's own tag is passed back as if it came from the initiator. The broken ciphertext
  // would fail as tampering, so getting a mismatch shows that the tag is checked first.
  EXPECT_EQ(syncErrorOf([&] { joiner.openWelcome(join["confirm"], "garbage="); }),
            SyncError::codeMismatch());
  auto box = *Base64URL::decode(message["welcome"]);
  // The change in the middle keeps the length and the encoding valid, so only the seal can reveal
  // it.
  box[box.size() / 2] ^= 1;
  EXPECT_EQ(syncErrorOf([&] { joiner.openWelcome(message["confirm"], Base64URL::encode(box)); }),
            SyncError::tampered("welcome"));
  EXPECT_EQ(syncErrorOf([&] {
              joiner.openWelcome(message["confirm"], Base64URL::encode(crypto::Bytes(27, 0)));
            }),
            SyncError::tampered("welcome"));
}

TEST(PairingKeys, EveryInputChangesTheCode) {
  const auto initiatorKey = crypto::X25519PrivateKey::generate();
  const auto joinerKey = crypto::X25519PrivateKey::generate();
  const crypto::SecretBytes shared = initiatorKey.sharedSecret(joinerKey.publicKey());
  const PairingPayload payload = samplePayload();
  const auto i = initiatorKey.publicKey().rawRepresentation();
  const auto j = joinerKey.publicKey().rawRepresentation();
  // The reference for the comparisons. Each variant below changes one input and leaves the others
  // alone: the room id, the secret, either public key or the shared secret.
  const PairingKeys base(shared, payload, i, j);
  PairingPayload otherRoom = payload;
  otherRoom.rid[0] ^= 1;
  PairingPayload otherSecret = payload;
  otherSecret.secret[0] ^= 1;
  auto otherI = i;
  otherI[0] ^= 1;
  const crypto::SecretBytes otherShared(crypto::Bytes(32, 1));
  const std::vector<PairingKeys> variants = {
      PairingKeys(shared, otherRoom, i, j), PairingKeys(shared, otherSecret, i, j),
      PairingKeys(shared, payload, otherI, j), PairingKeys(shared, payload, i, otherI),
      PairingKeys(otherShared, payload, i, j)};
  for (const PairingKeys& variant : variants) {
    EXPECT_NE(variant.kConf, base.kConf);
    // Different keys must also show in use: a tag made by the variant does not verify under the
    // reference.
    EXPECT_FALSE(base.verify("joiner", variant.confirm("joiner")));
  }
  // The role is part of the tag, so a tag made for one side cannot stand in for the other, even
  // under the same keys.
  EXPECT_FALSE(base.verify("joiner", base.confirm("initiator")));
  // A tag of the wrong length is answered with false and does not throw.
  EXPECT_FALSE(base.verify("joiner", crypto::Bytes(31, 0)));
}

} // namespace
} // namespace zarodido
