// Pairing devices through a real relay: the inviting and the joining side, the checks of every
// message, and the refusals a user or a relay can cause.

#include "SyncGroup.h"

#include "Sync/Base64URL.h"
#include "Sync/SyncKeyring.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

using synctest::syncErrorOf;
using synctest::SyncGroup;
using synctest::TestDevice;

TEST(DeviceSyncPairing, FirstDeviceMakesTheGroupAndAdmitsTheSecond) {
  SyncGroup group;
  TestDevice& laptop = group.device("Laptop");
  TestDevice& desk = group.device("Desk");
  desk.accounts->add("desk@example.org", "pw");
  ASSERT_NO_FATAL_FAILURE(group.pair(laptop, desk));

  const auto a = laptop.state();
  const auto b = desk.state();
  ASSERT_TRUE(a.mailbox);
  EXPECT_EQ(a.mailbox->size(), 22u);
  EXPECT_EQ(b.mailbox, a.mailbox);
  EXPECT_EQ(a.epoch, 1);
  EXPECT_EQ(b.epoch, 1);
  ASSERT_EQ(a.devices.size(), 2u);
  EXPECT_EQ(a.devices[0].deviceId, laptop.sync->deviceId());
  EXPECT_EQ(a.devices[0].addedBy, laptop.sync->deviceId());
  EXPECT_EQ(a.devices[1].deviceId, desk.sync->deviceId());
  EXPECT_EQ(a.devices[1].addedBy, laptop.sync->deviceId());
  EXPECT_EQ(b.devices, a.devices);
  EXPECT_TRUE(b.adoptRemoteSettings);
  // The joiner confirmed the upload in SyncGroup::pair; before, its account was held back.
  EXPECT_EQ(b.uploadConfirmed, true);

  // The keyring of epoch 1 is on the relay and gives both devices the same key.
  const auto dump = group.relay.dump();
  const auto records = dump["mailboxes"][*a.mailbox]["records"];
  EXPECT_TRUE(records.contains("keyring.1"));
  EXPECT_TRUE(laptop.sync->status().isPaired);
  EXPECT_TRUE(desk.sync->status().isPaired);
  EXPECT_EQ(syncErrorOf([&] { desk.sync->join("anything"); }),
            SyncError::transport("already paired; leave sync first"));
  EXPECT_EQ(syncErrorOf([&] { desk.sync->approvePairing(); }), SyncError::notPaired());
}

TEST(DeviceSyncPairing, JoiningHoldsOwnAccountsUntilTheUserDecides) {
  SyncGroup group;
  TestDevice& laptop = group.device("Laptop");
  TestDevice& desk = group.device("Desk");
  desk.accounts->add("b@example.org", "pw");
  desk.accounts->add("a@example.org", "pw");
  const PairingPayload invitation = laptop.sync->startPairing();
  desk.sync->join(invitation.uri());
  ASSERT_TRUE(laptop.sync->pollPairing());
  laptop.sync->approvePairing();
  ASSERT_TRUE(desk.sync->pollWelcome());
  const SyncStatus held = desk.sync->status();
  EXPECT_TRUE(held.awaitingUploadConfirmation);
  EXPECT_EQ(held.heldAccounts, (std::vector<std::string>{"b@example.org", "a@example.org"}));
  desk.sync->syncNow();
  laptop.sync->syncNow();
  EXPECT_EQ(laptop.accounts->count(), 0u);
  EXPECT_EQ(desk.sync->status().heldAccounts,
            (std::vector<std::string>{"a@example.org", "b@example.org"}));
  desk.sync->declineUpload();
  EXPECT_TRUE(desk.sync->status().awaitingUploadConfirmation);
  desk.sync->confirmUpload();
  EXPECT_FALSE(desk.sync->status().awaitingUploadConfirmation);
  group.syncAll({&desk, &laptop});
  EXPECT_EQ(laptop.sync->status().accountApprovals.size(), 2u);
}

TEST(DeviceSyncPairing, RefusalsOnTheJoiningSide) {
  SyncGroup group;
  TestDevice& laptop = group.device("Laptop");
  TestDevice& desk = group.device("Desk");
  const PairingPayload invitation = laptop.sync->startPairing();

  // A link whose key differs from the room's: refused before anything is put.
  PairingPayload forged = invitation;
  forged.initiatorKey->at(0) ^= 1;
  EXPECT_EQ(syncErrorOf([&] { desk.sync->join(forged.uri()); }), SyncError::codeMismatch());
  EXPECT_EQ(laptop.sync->pollPairing(), std::nullopt);

  // An http relay that is not this machine is refused before any request.
  PairingPayload insecure = invitation;
  insecure.relay = "http://192.0.2.1/";
  EXPECT_EQ(syncErrorOf([&] { desk.sync->join(insecure.uri()); }),
            SyncError::transport("the sync relay must use https"));

  // A typed code without a relay, on a device without a default relay.
  TestDevice noDefault("Phone", group.transport);
  EXPECT_EQ(syncErrorOf([&] { noDefault.sync->join(invitation.code()); }),
            SyncError::transport("no relay configured"));
  EXPECT_EQ(syncErrorOf([&] { noDefault.sync->join("not a code"); }), SyncError::badPairingCode());

  // A room the relay no longer has is an expired pairing, on both sides, every time.
  group.relay.command({{"cmd", "expireRooms"}});
  EXPECT_EQ(syncErrorOf([&] { desk.sync->join(invitation.code()); }), SyncError::pairingExpired());
  EXPECT_EQ(syncErrorOf([&] { laptop.sync->pollPairing(); }), SyncError::pairingExpired());
  EXPECT_EQ(syncErrorOf([&] { laptop.sync->pollPairing(); }), SyncError::pairingExpired());
  laptop.sync->cancelPairing();
  EXPECT_EQ(laptop.sync->pollPairing(), std::nullopt);
}

TEST(DeviceSyncPairing, WelcomeExpiresAfterJoinAndCancellingDeletesTheRoom) {
  SyncGroup group;
  TestDevice& laptop = group.device("Laptop");
  TestDevice& desk = group.device("Desk");
  const PairingPayload invitation = laptop.sync->startPairing();
  desk.sync->join(invitation.code());
  EXPECT_FALSE(desk.sync->pollWelcome());
  desk.sync->cancelPairing();
  EXPECT_EQ(syncErrorOf([&] { laptop.sync->pollPairing(); }), SyncError::pairingExpired());
  EXPECT_EQ(syncErrorOf([&] { desk.sync->pollWelcome(); }), SyncError::notPaired());
}

// A join whose tag was made without this invitation's secret: the room is deleted and the
// invitation dropped; approving afterwards has nothing to approve.
TEST(DeviceSyncPairing, AJoinThatDoesNotVerifyEndsTheInvitation) {
  SyncGroup group;
  TestDevice& laptop = group.device("Laptop");
  const PairingPayload invitation = laptop.sync->startPairing();
  PairingPayload wrongSecret = invitation;
  wrongSecret.secret[0] ^= 1;
  const PairingJoiner forged = PairingJoiner::make(wrongSecret, *invitation.initiatorKey);
  RelayClient client(group.relay.url(), group.transport);
  client.putJoin(invitation.ridString(),
                 forged.joinMessage(PairingHello{"Intruder", "linux", "s", "b"}));
  EXPECT_EQ(syncErrorOf([&] { laptop.sync->pollPairing(); }), SyncError::codeMismatch());
  EXPECT_EQ(laptop.sync->pollPairing(), std::nullopt);
  EXPECT_EQ(syncErrorOf([&] { laptop.sync->approvePairing(); }), SyncError::notPaired());
  EXPECT_EQ(syncErrorOf([&] { client.room(invitation.ridString()); }), SyncError::pairingExpired());
}

// The inviting side played by the test itself, so that it can send what a real member never
// would: a welcome that does not list the joiner, and a hello with a short key.
TEST(DeviceSyncPairing, WelcomesAndHellosThatFailTheirChecks) {
  SyncGroup group;
  TestDevice& joiner = group.device("Joiner");
  RelayClient client(group.relay.url(), group.transport);
  const auto pairWith = [&](const std::function<PairingWelcome(const PairingHello&)>& makeWelcome) {
    PairingInitiator initiator = PairingInitiator::make(group.relay.url());
    client.createRoom(initiator.payload.ridString(), *initiator.payload.initiatorKey);
    joiner.sync->join(initiator.payload.uri());
    const RelayRoom room = client.room(initiator.payload.ridString());
    const auto join =
        initiator.verifyJoin(room.join->joinerKey, room.join->confirm, room.join->hello);
    client.putWelcome(initiator.payload.ridString(),
                      PairingInitiator::welcomeMessage(makeWelcome(join.hello), join));
  };
  const auto entryOf = [](const PairingHello& hello, const std::string& id) {
    return SyncDeviceEntry{id, hello.deviceName, hello.platform, hello.signKey, hello.boxKey, "i"};
  };
  const std::string key = Base64URL::encode(crypto::Bytes(32, 9));
  struct Row {
    std::string name;
    std::function<PairingWelcome(const PairingHello&)> welcome;
  };
  const std::vector<Row> rows = {
      {"joiner not listed",
       [&](const PairingHello& h) {
         return PairingWelcome{"mbox", group.relay.url(),       1,
                               key,    {entryOf(h, "someone")}, "someone"};
       }},
      {"initiator not listed",
       [&](const PairingHello& h) {
         return PairingWelcome{
             "mbox", group.relay.url(), 1, key, {entryOf(h, joiner.sync->deviceId())}, "initiator"};
       }},
      {"key of 31 bytes",
       [&](const PairingHello& h) {
         return PairingWelcome{"mbox",
                               group.relay.url(),
                               1,
                               Base64URL::encode(crypto::Bytes(31, 1)),
                               {entryOf(h, joiner.sync->deviceId())},
                               joiner.sync->deviceId()};
       }},
      {"relay not a URL",
       [&](const PairingHello& h) {
         return PairingWelcome{"mbox",
                               "not a url",
                               1,
                               key,
                               {entryOf(h, joiner.sync->deviceId())},
                               joiner.sync->deviceId()};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pairWith(row.welcome);
    EXPECT_EQ(syncErrorOf([&] { joiner.sync->pollWelcome(); }), SyncError::tampered("welcome"));
    EXPECT_FALSE(joiner.state().mailbox);
    joiner.sync->cancelPairing();
  }
  // An insecure relay in the welcome is refused as such.
  pairWith([&](const PairingHello& h) {
    return PairingWelcome{"mbox",
                          "http://192.0.2.7/",
                          1,
                          key,
                          {entryOf(h, joiner.sync->deviceId())},
                          joiner.sync->deviceId()};
  });
  EXPECT_EQ(syncErrorOf([&] { joiner.sync->pollWelcome(); }),
            SyncError::transport("the sync relay must use https"));
  EXPECT_FALSE(joiner.state().mailbox);

  // On the inviting side: a hello whose box key is 31 bytes is refused and nothing changes.
  TestDevice& member = group.device("Member");
  const PairingPayload invitation = member.sync->startPairing();
  const PairingJoiner rogue = PairingJoiner::make(invitation, *invitation.initiatorKey);
  client.putJoin(
      invitation.ridString(),
      rogue.joinMessage(PairingHello{"Rogue", "linux", Base64URL::encode(crypto::Bytes(32, 1)),
                                     Base64URL::encode(crypto::Bytes(31, 1))}));
  ASSERT_TRUE(member.sync->pollPairing());
  EXPECT_EQ(syncErrorOf([&] { member.sync->approvePairing(); }), SyncError::tampered("hello"));
  EXPECT_FALSE(member.state().mailbox);
}

TEST(DeviceSyncPairing, ThreeDevicesOverHTTPSWithAPathPrefix) {
  testsupport::SyncRelayOptions options;
  options.prefix = "/relay";
  options.tls = true;
  SyncGroup group(options);
  TestDevice& a = group.device("A");
  TestDevice& b = group.device("B");
  TestDevice& c = group.device("C");
  ASSERT_NO_FATAL_FAILURE(group.pair(a, b));
  ASSERT_NO_FATAL_FAILURE(group.pair(b, c));
  group.syncAll({&a, &b, &c});
  for (TestDevice* device : {&a, &b, &c}) {
    EXPECT_EQ(device->state().devices.size(), 3u) << device->name;
    EXPECT_EQ(device->state().relay, group.relay.url());
    EXPECT_EQ(device->sync->status().lastError, std::nullopt) << device->name;
  }
}

// The relay answers the registration of a new member with "no_mailbox": the device registers the
// same mailbox again (a relay that lost it gets it back) and never makes a second group.
TEST(DeviceSyncPairing, NoMailboxNeverForksTheGroup) {
  SyncGroup group;
  TestDevice& a = group.device("A");
  TestDevice& b = group.device("B");
  ASSERT_NO_FATAL_FAILURE(group.pair(a, b));
  const auto mailbox = *a.state().mailbox;
  // B's registration of a third device: the relay lies that the mailbox is gone.
  TestDevice& c = group.device("C");
  const PairingPayload invitation = b.sync->startPairing();
  c.sync->join(invitation.code());
  ASSERT_TRUE(b.sync->pollPairing());
  group.relay.fail("/devices/" + c.sync->deviceId(), 404, 1, {{"error", "no_mailbox"}});
  // B is not alone in the group: the error reaches the user unchanged.
  EXPECT_EQ(syncErrorOf([&] { b.sync->approvePairing(); }), SyncError::relay(404, "no_mailbox"));
  EXPECT_EQ(b.state().mailbox, mailbox);

  // A lone device whose relay says the same: it registers the same mailbox again, which the relay
  // refuses because it still has it. The mailbox stays the group's.
  TestDevice& solo = group.device("Solo");
  TestDevice& other = group.device("Other");
  ASSERT_NO_FATAL_FAILURE(group.pair(solo, other));
  const auto soloMailbox = *solo.state().mailbox;
  DeviceSync::State alone = solo.state();
  alone.devices.resize(1);
  solo.restartWith(alone);
  TestDevice& third = group.device("Third");
  const PairingPayload second = solo.sync->startPairing();
  third.sync->join(second.code());
  ASSERT_TRUE(solo.sync->pollPairing());
  group.relay.fail("/devices/" + third.sync->deviceId(), 404, 1, {{"error", "no_mailbox"}});
  EXPECT_EQ(syncErrorOf([&] { solo.sync->approvePairing(); }),
            SyncError::relay(409, "mailbox_exists"));
  EXPECT_EQ(solo.state().mailbox, soloMailbox);
  EXPECT_EQ(group.relay.dump()["mailboxes"].size(), 2u);
}

} // namespace
} // namespace zarodido
