// Membership through a real relay: revoking a device and rotating the keys, the device check with
// its removal grace, the removed device's own view, concurrent rotations, leaving, and a relay
// that lies about a removal.

#include "SyncGroup.h"

#include "Sync/SyncKeyring.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

using synctest::syncErrorOf;
using synctest::SyncGroup;
using synctest::TestDevice;

using synctest::Trio;

bool listsDevice(TestDevice& device, const std::string& id) {
  const auto devices = device.state().devices;
  return std::any_of(devices.begin(), devices.end(),
                     [&](const SyncDeviceEntry& entry) { return entry.deviceId == id; });
}

TEST(DeviceSyncRevoke, RevokedDeviceLosesTheKeysAndLearnsWhoRemovedIt) {
  Trio t;
  t.a.settings->set("settings.general.readingPane", SyncJSON::string("right"));
  t.group.syncAll({&t.a, &t.b, &t.c});
  const std::string cId = t.c.sync->deviceId();
  t.a.sync->revoke(cId);
  const auto a = t.a.state();
  EXPECT_EQ(a.epoch, 2);
  EXPECT_FALSE(listsDevice(t.a, cId));
  ASSERT_TRUE(a.gone);
  EXPECT_EQ(a.gone->at(cId), 2);
  ASSERT_TRUE(a.lastRotation);
  EXPECT_EQ(a.lastRotation->known.size(), 3u);
  ASSERT_TRUE(a.removals);
  EXPECT_EQ(a.removals->back().deviceId, cId);
  EXPECT_EQ(a.removals->back().byName, "A");
  t.b.sync->syncNow();
  EXPECT_EQ(t.b.state().epoch, 2);
  EXPECT_FALSE(listsDevice(t.b, cId));
  // Settings written after the rotation reach B, sealed under the new key.
  t.a.settings->set("settings.general.readingPane", SyncJSON::string("bottom"));
  t.a.sync->syncNow();
  t.b.sync->syncNow();
  EXPECT_EQ(t.b.settings->value("settings.general.readingPane"), SyncJSON::string("bottom"));

  // C: the relay refuses it with the remover's signed removal, which C verifies.
  EXPECT_THROW(t.c.sync->syncNow(), SyncError);
  const SyncStatus status = t.c.sync->status();
  EXPECT_TRUE(status.isRevoked);
  EXPECT_EQ(status.lastError, std::nullopt);
  ASSERT_TRUE(status.removal);
  EXPECT_EQ(status.removal->byDeviceId, t.a.sync->deviceId());
  EXPECT_EQ(status.removal->byName, "A");
  EXPECT_TRUE(status.removal->at.has_value());
  EXPECT_EQ(t.c.settings->value("settings.general.readingPane"), SyncJSON::string("right"));
  EXPECT_NO_THROW(t.c.sync->syncNow()); // a removed device no longer syncs
  // The removal is on disk.
  ASSERT_TRUE(t.c.stateOnDisk());
  EXPECT_TRUE(t.c.stateOnDisk()->revoked);
  // A removed device may join another group without leaving first.
  TestDevice& d = t.group.device("D");
  ASSERT_NO_FATAL_FAILURE(t.group.pair(d, t.c));
  EXPECT_FALSE(t.c.sync->status().isRevoked);
}

// The same over a relay whose base URL has a path of its own: the signed removal covers that path,
// and the removed device still verifies who removed it.
TEST(DeviceSyncRevoke, RemovalNoticesVerifyBehindAPathPrefix) {
  testsupport::SyncRelayOptions options;
  options.prefix = "/sync/relay";
  Trio t(options);
  t.a.sync->revoke(t.c.sync->deviceId());
  EXPECT_THROW(t.c.sync->syncNow(), SyncError);
  const SyncStatus status = t.c.sync->status();
  EXPECT_TRUE(status.isRevoked);
  ASSERT_TRUE(status.removal);
  EXPECT_EQ(status.removal->byDeviceId, t.a.sync->deviceId());
}

// A relay that answers 403 without a removal this device can verify does not make it leave the
// group for good: the round fails with the error, and the next round works again.
TEST(DeviceSyncRevoke, AnUnverified403IsAnErrorNotAnExit) {
  Trio t;
  t.group.relay.fail("GET /v1/mailbox/", 403, 1, {{"error", "revoked"}});
  EXPECT_EQ(syncErrorOf([&] { t.b.sync->syncNow(); }), SyncError::relay(403, "revoked"));
  EXPECT_FALSE(t.b.sync->status().isRevoked);
  EXPECT_EQ(t.b.sync->status().lastError, "relay(status: 403, code: \"revoked\")");

  // A forged notice: the removal names B but its signature is not A's.
  nlohmann::json forged = {{"deviceId", t.b.sync->deviceId()},
                           {"removedBy", t.a.sync->deviceId()},
                           {"removedAt", 1.7e12},
                           {"ts", 1700000000},
                           {"nonce", "AAAAAAAAAAAAAAAAAAAAAA"},
                           {"sig", std::string(86, 'A')}};
  t.group.relay.fail("GET /v1/mailbox/", 403, 2, {{"error", "revoked"}, {"removal", forged}});
  EXPECT_THROW(t.b.sync->syncNow(), SyncError);
  EXPECT_FALSE(t.b.sync->status().isRevoked);
  EXPECT_NO_THROW(t.b.sync->syncNow());
  EXPECT_EQ(t.b.sync->status().lastError, std::nullopt);
}

TEST(DeviceSyncChecks, OthersApplyAVerifiedRemovalAfterTheGrace) {
  Trio t;
  TestDevice& d = t.group.device("D");
  ASSERT_NO_FATAL_FAILURE(t.group.pair(t.a, d));
  t.group.syncAll({&t.a, &t.b, &t.c, &d});
  // C removes D, but its rotation fails: D is gone from the relay and from C's list only.
  const std::string dId = d.sync->deviceId();
  t.group.relay.fail("records/keyring.", 500, 1);
  EXPECT_THROW(t.c.sync->revoke(dId), SyncError);
  EXPECT_FALSE(listsDevice(t.c, dId));

  // The removal's time is the remover's signed time, as the relay keeps it in its notice.
  int64_t signedAt = 0;
  const nlohmann::json relayState = t.group.relay.dump();
  for (const auto& removal : relayState["mailboxes"][*t.b.state().mailbox]["removed"])
    if (removal["deviceId"] == dId)
      signedAt = removal["ts"].get<int64_t>();
  ASSERT_GT(signedAt, 0);
  t.b.sync->setTimings(0, 600);
  t.b.clock->set(Date::fromUnixSeconds(static_cast<double>(signedAt + 599)));
  t.b.sync->syncNow();
  // Less than the grace after the removal: nothing changes and D is not reported unlisted.
  EXPECT_TRUE(listsDevice(t.b, dId));
  EXPECT_TRUE(t.b.sync->status().unlistedDevices.empty());
  t.b.clock->set(Date::fromUnixSeconds(static_cast<double>(signedAt + 600)));
  t.b.sync->syncNow();
  EXPECT_FALSE(listsDevice(t.b, dId));
  EXPECT_EQ(t.b.state().epoch, 2);
  ASSERT_TRUE(t.b.state().removals);
  EXPECT_EQ(t.b.state().removals->back().byDeviceId, t.c.sync->deviceId());
  EXPECT_EQ(t.b.state().removals->back().byName, "C");
}

TEST(DeviceSyncChecks, AMemberMissingWithoutAVerifiedRemovalIsOnlyReported) {
  Trio t;
  // The relay stops listing C without any removal record (a relay that lost or hides it).
  const std::string cId = t.c.sync->deviceId();
  nlohmann::json list = {
      {"devices", nlohmann::json::array({{{"deviceId", t.a.sync->deviceId()}},
                                         {{"deviceId", t.b.sync->deviceId()}}})}};
  t.group.relay.fail("/devices", 200, 1, list);
  t.b.sync->setTimings(0, 600);
  t.b.sync->syncNow();
  const SyncStatus status = t.b.sync->status();
  ASSERT_EQ(status.unlistedDevices.size(), 1u);
  EXPECT_EQ(status.unlistedDevices[0].deviceId, cId);
  EXPECT_TRUE(listsDevice(t.b, cId));
  EXPECT_EQ(t.b.state().epoch, 1);
  // Listed again: the report goes away.
  t.b.sync->syncNow();
  EXPECT_TRUE(t.b.sync->status().unlistedDevices.empty());
}

TEST(DeviceSyncRotation, ConcurrentRevocationsSettleOnOneNewerEpoch) {
  SyncGroup group;
  TestDevice& a = group.device("A");
  TestDevice& b = group.device("B");
  TestDevice& c = group.device("C");
  TestDevice& d = group.device("D");
  ASSERT_NO_FATAL_FAILURE(group.pair(a, b));
  ASSERT_NO_FATAL_FAILURE(group.pair(a, c));
  ASSERT_NO_FATAL_FAILURE(group.pair(a, d));
  group.syncAll({&a, &b, &c, &d});
  // A removes C and B removes D, each before seeing the other's change.
  a.sync->revoke(c.sync->deviceId());
  b.sync->revoke(d.sync->deviceId());
  group.syncAll({&a, &b}, 3);
  for (TestDevice* device : {&a, &b}) {
    EXPECT_FALSE(listsDevice(*device, c.sync->deviceId())) << device->name;
    EXPECT_FALSE(listsDevice(*device, d.sync->deviceId())) << device->name;
    EXPECT_EQ(device->state().devices.size(), 2u) << device->name;
  }
  EXPECT_EQ(a.state().epoch, b.state().epoch);
  EXPECT_GE(a.state().epoch, 3);
  // Both still read each other's records.
  a.settings->set("settings.ai.model", SyncJSON::string("after"));
  group.syncAll({&a, &b});
  EXPECT_EQ(b.settings->value("settings.ai.model"), SyncJSON::string("after"));
  for (TestDevice* removed : {&c, &d}) {
    EXPECT_THROW(removed->sync->syncNow(), SyncError);
    EXPECT_TRUE(removed->sync->status().isRevoked) << removed->name;
  }
}

// Merging a conflicting keyring learns the members another device added, but never brings back a
// device this device removed.
TEST(DeviceSyncRotation, AConflictingKeyringNeverReaddsARemovedDevice) {
  Trio t;
  const std::string cId = t.c.sync->deviceId();
  // A revokes C, but the rotation's keyring cannot be written: C is out of A's list, epoch 1.
  t.group.relay.fail("records/keyring.2", 500, 1);
  EXPECT_THROW(t.a.sync->revoke(cId), SyncError);
  EXPECT_FALSE(listsDevice(t.a, cId));
  EXPECT_EQ(t.a.state().epoch, 1);
  // B, not knowing, admits E and writes a newer keyring of epoch 1 that still lists C.
  TestDevice& e = t.group.device("E");
  ASSERT_NO_FATAL_FAILURE(t.group.pair(t.b, e));
  // A admits F: its keyring write meets B's keyring, learns E, and leaves C out.
  TestDevice& f = t.group.device("F");
  ASSERT_NO_FATAL_FAILURE(t.group.pair(t.a, f));
  EXPECT_FALSE(listsDevice(t.a, cId));
  EXPECT_TRUE(listsDevice(t.a, e.sync->deviceId()));
  EXPECT_TRUE(listsDevice(t.a, f.sync->deviceId()));
  // B adopts A's keyring, which leaves C out.
  t.b.sync->syncNow();
  EXPECT_FALSE(listsDevice(t.b, cId));
}

// A relay that only pretends to remove a device: the other members refuse the keyring that leaves
// out a device the relay still lists, skip the records of that epoch, and take them up (reading
// the mailbox again) once a keyring of that epoch leaves out only devices really gone.
TEST(DeviceSyncKeyrings, AKeyringLeavingOutAListedDeviceIsRefusedUntilItIsGone) {
  Trio t;
  const std::string cId = t.c.sync->deviceId();
  t.group.relay.fail("/devices/" + cId, 204, 1);
  t.a.sync->revoke(cId);
  ASSERT_EQ(t.a.state().epoch, 2);
  t.a.settings->set("settings.ai.model", SyncJSON::string("epoch-2"));
  t.a.sync->syncNow();

  t.b.sync->syncNow();
  const SyncStatus refused = t.b.sync->status();
  ASSERT_EQ(refused.refusedKeyrings.size(), 1u);
  EXPECT_EQ(refused.refusedKeyrings[0].signer, t.a.sync->deviceId());
  EXPECT_EQ(refused.refusedKeyrings[0].signerName, "A");
  EXPECT_EQ(refused.refusedKeyrings[0].epoch, 2);
  EXPECT_EQ(refused.refusedKeyrings[0].leftOut, (std::vector<std::string>{"C"}));
  EXPECT_EQ(t.b.state().epoch, 1);
  EXPECT_EQ(t.b.state().skipped, (std::vector<std::string>{"settings"}));
  EXPECT_EQ(t.b.settings->value("settings.ai.model"), std::nullopt);

  // C really leaves; A writes the keyring of epoch 2 again when it admits E.
  t.c.sync->leave();
  TestDevice& e = t.group.device("E");
  ASSERT_NO_FATAL_FAILURE(t.group.pair(t.a, e));
  t.b.sync->syncNow();
  EXPECT_EQ(t.b.state().epoch, 2);
  EXPECT_TRUE(t.b.sync->status().refusedKeyrings.empty());
  EXPECT_FALSE(t.b.state().skipped.has_value());
  EXPECT_EQ(t.b.settings->value("settings.ai.model"), SyncJSON::string("epoch-2"));
  EXPECT_EQ(t.b.state().rejected, 0);
}

TEST(DeviceSyncLeave, LeavingTellsTheRelayAndKeepsTombstones) {
  Trio t;
  t.c.accounts->add("c@example.org", "pw");
  t.group.syncAll({&t.c, &t.a});
  const int64_t counter = t.c.state().ctr;
  ASSERT_GT(counter, 0);
  const SyncLeaveResult left = t.c.sync->leave();
  EXPECT_TRUE(left.relayNotified);
  const auto state = t.c.state();
  EXPECT_FALSE(state.mailbox);
  // The record counter keeps growing across leaving and joining: the others still remember the
  // counters this device used, and would drop records sealed with a counter from 1 as replays.
  EXPECT_EQ(state.ctr, counter);
  EXPECT_TRUE(state.includePasswords);
  EXPECT_FALSE(t.c.store->secret(SecretKey("sync.keys")));
  EXPECT_EQ(t.c.accounts->count(), 1u); // leaving removes no account
  // The others drop C at once: it removed itself.
  t.a.sync->setTimings(0, 600);
  t.a.sync->syncNow();
  EXPECT_FALSE(listsDevice(t.a, t.c.sync->deviceId()));
  EXPECT_EQ(t.a.state().removals->back().byDeviceId, t.c.sync->deviceId());

  // Leaving while the relay cannot be reached still clears the state.
  TestDevice& lone = t.group.device("Lone");
  ASSERT_NO_FATAL_FAILURE(t.group.pair(t.a, lone));
  DeviceSync::State unreachable = lone.state();
  unreachable.relay = "http://127.0.0.1:9/";
  lone.restartWith(unreachable);
  const SyncLeaveResult failed = lone.sync->leave();
  EXPECT_FALSE(failed.relayNotified);
  EXPECT_TRUE(failed.relayError.has_value());
  EXPECT_FALSE(lone.state().mailbox);
}

} // namespace
} // namespace zarodido
