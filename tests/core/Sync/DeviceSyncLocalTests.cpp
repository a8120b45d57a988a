// The coordinator without a relay: opening (keys, state file, lost state), the relay rule, the
// status snapshot built from a stored state, the record types and their JSON forms.

#include "Sync/DeviceSync.h"
#include "Sync/SyncRecords.h"

#include "Support/JSON/Coding.h"
#include "SyncCoordinatorSupport.h"
#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zarodido {
namespace {

using synctest::ScriptedTransport;
using synctest::syncErrorOf;
using synctest::TestDevice;

// A transport with nothing scripted. Most tests here never reach it; the one that publishes with a
// loaded key gets its 500 answer and uses that as proof that the request went out.
std::shared_ptr<ScriptedTransport> noRelay() {
  return std::make_shared<ScriptedTransport>();
}

TEST(DeviceSyncOpen, FirstAndSecondLaunch) {
  TestDevice device("Laptop", noRelay());
  // Opening creates the three device keys at once, while the epoch keys under "sync.keys" stay
  // absent until there is a group.
  for (const char* item : {"sync.signKey", "sync.boxKey", "sync.stateKey"})
    EXPECT_TRUE(device.store->secret(SecretKey(item))) << item;
  EXPECT_FALSE(device.store->secret(SecretKey("sync.keys")));
  EXPECT_TRUE(std::filesystem::is_directory(device.folder.path() / "sync"));
  // Opening alone writes no state file; the first change does.
  EXPECT_FALSE(std::filesystem::exists(device.stateFile()));
  const std::string id = device.sync->deviceId();
  // 22 characters is the length of 16 bytes in base64url without padding, and the next check holds
  // the id to that alphabet.
  EXPECT_EQ(id.size(), 22u);
  EXPECT_EQ(
      id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  const auto stateKey = device.store->secret(SecretKey("sync.stateKey"));
  device.sync->setIncludePasswords(true); // writes the state
  // A second open must find the stored keys and not make new ones. With a fresh state key the file
  // just written could no longer be read, and the password setting would fall back.
  device.open();
  EXPECT_EQ(device.sync->deviceId(), id);
  EXPECT_EQ(device.store->secret(SecretKey("sync.stateKey")), stateKey);
  EXPECT_TRUE(device.state().includePasswords);
}

// A keyring that is locked or cannot be reached is an error: the coordinator must not take it
// for missing keys and make itself a new identity (which would void its membership).
TEST(DeviceSyncOpen, LockedKeyringIsAnErrorNeverMissingKeys) {
  TestDevice device("Laptop", noRelay());
  const std::string id = device.sync->deviceId();
  DeviceSync::State paired = device.state();
  paired.mailbox = "mbox";
  paired.relay = "https://relay.example/";
  // Stores a paired state first, so there is a membership to lose. On an unpaired device a wrongly
  // made identity would leave less to notice.
  device.restartWith(paired);
  const auto signKey = device.store->secret(SecretKey("sync.signKey"));

  device.newProcess();
  // The lock is set after the new process is made and before it opens, so the failure falls on the
  // first read of the keys.
  device.secrets->locked = true;
  try {
    device.open();
    ADD_FAILURE() << "opened with a locked keyring";
  } catch (const MailError& error) {
    EXPECT_EQ(error.errorCase(), MailError::Case::storage);
  }
  // This file marks a pairing given up as lost. A failed open must not create it, since the stored
  // state is still good once the keyring can be read.
  EXPECT_FALSE(std::filesystem::exists(device.folder.path() / "sync" / "state.lost"));

  // The test does not clear the lock itself; it relies on the new process starting with a keyring
  // that opens. The same id, sign key and mailbox then show that the failed attempt changed
  // nothing.
  device.newProcess();
  device.open();
  EXPECT_EQ(device.sync->deviceId(), id);
  EXPECT_EQ(device.store->secret(SecretKey("sync.signKey")), signKey);
  EXPECT_EQ(device.state().mailbox, "mbox");
}

TEST(DeviceSyncOpen, DamagedKeysAndStateFiles) {
  struct Row {
    std::string name;
    std::function<void(TestDevice&)> damage;
    // Expected after damage to a device key: the id changes. Damage to the state key or the state
    // file leaves the id as it was.
    bool newIdentity;
    // Expected when a stored group can no longer be used, either because the identity is new or
    // because the state cannot be read.
    bool stateLost;
  };
  const std::vector<Row> rows = {
      {"box key missing", [](TestDevice& d) { d.store->deleteSecret(SecretKey("sync.boxKey")); },
       true, true},
      {"box key not base64url",
       [](TestDevice& d) { d.store->setSecret("not/base64", SecretKey("sync.boxKey")); }, true,
       true},
      {"state key of 31 bytes",
       [](TestDevice& d) {
         // This value decodes without trouble and is refused for its length alone, unlike the box
         // key above, which is not valid base64url.
         d.store->setSecret(Base64URL::encode(crypto::Bytes(31, 1)), SecretKey("sync.stateKey"));
       },
       false, true},
      {"state file of 27 bytes",
       [](TestDevice& d) { files::writeFileAtomically(d.stateFile(), std::string(27, 'x')); },
       false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestDevice device("Laptop", noRelay());
    DeviceSync::State paired = device.state();
    paired.mailbox = "mbox";
    device.restartWith(paired);
    const std::string id = device.sync->deviceId();
    // The running coordinator is closed before the damage, so that it cannot write its own good
    // copy back and the next open meets the damaged item.
    device.sync.reset();
    row.damage(device);
    device.open();
    EXPECT_EQ(device.sync->deviceId() != id, row.newIdentity);
    EXPECT_EQ(std::filesystem::exists(device.folder.path() / "sync" / "state.lost"), row.stateLost);
    // In every row the device comes back unpaired, even where it kept its identity.
    EXPECT_EQ(device.state().mailbox, std::nullopt);
    EXPECT_EQ(device.sync->status().pairingLost, row.stateLost);
    device.sync->dismissLostPairing();
    EXPECT_FALSE(device.sync->status().pairingLost);
    // A second dismissal has nothing left to clear and must do no harm.
    device.sync->dismissLostPairing();
  }
}

// The counterpart to the rows above: the sign key is lost, but the state has no mailbox, so there
// is no membership to void. The state is kept, as the rejected count of 7 shows.
TEST(DeviceSyncOpen, NewKeysKeepAStoredStateWithoutAGroup) {
  TestDevice device("Laptop", noRelay());
  DeviceSync::State state = device.state();
  state.rejected = 7;
  device.restartWith(state);
  device.sync.reset();
  device.store->deleteSecret(SecretKey("sync.signKey"));
  device.open();
  EXPECT_EQ(device.state().rejected, 7);
}

TEST(DeviceSyncOpen, StateFileJSONRules) {
  TestDevice device("Old name", noRelay());
  // Writes the value it may already have, because saving is what puts a state file on disk for the
  // checks below.
  device.sync->setIncludePasswords(false);
  const auto onDisk = device.stateOnDisk();
  ASSERT_TRUE(onDisk);
  json::Value value;
  to_json(value, *onDisk);
  // Absent optionals are left out, never written as null.
  for (const char* key : {"mailbox", "relay", "approvals", "lastSyncAt", "removal", "gone"})
    EXPECT_FALSE(value.contains(key)) << key;
  // A state missing a required key is unreadable: it is set aside and a new state is used.
  json::Value withoutCtr = value;
  // Only the JSON copy is changed, not the file, so the reopening further down still finds a
  // complete state.
  withoutCtr.erase("ctr");
  EXPECT_THROW(json::decode<DeviceSyncState>(withoutCtr), json::DecodeError);
  // Reopening with another name renames the device; the platform stays as stored.
  device.sync.reset();
  device.name = "New name";
  device.open();
  EXPECT_EQ(device.state().deviceName, "New name");
  EXPECT_EQ(device.state().platform, "linux");
  EXPECT_FALSE(device.state().includePasswords);
  // Two saves of the same state differ (a new nonce each time) and both read back.
  const std::string first = files::readFile(device.stateFile());
  device.sync->setIncludePasswords(false);
  EXPECT_NE(files::readFile(device.stateFile()), first);
  EXPECT_TRUE(device.stateOnDisk());
}

TEST(DeviceSyncOpen, EpochKeysItemIsReadLeniently) {
  TestDevice device("Laptop", noRelay());
  const std::string key = Base64URL::encode(crypto::Bytes(32, 4));
  // Of three entries just one is usable: "x" is no epoch number and the value of "4" is no text.
  // Bad entries are skipped one by one and do not spoil the good key for epoch 3.
  device.store->setSecret("{\"3\":\"" + key + "\",\"x\":\"" + key + "\",\"4\":5}",
                          SecretKey("sync.keys"));
  DeviceSync::State paired = device.state();
  paired.mailbox = "mbox";
  paired.relay = "http://127.0.0.1:1/";
  // Must match the "3" in the item above, since publishing needs the key of the current epoch.
  paired.epoch = 3;
  device.restartWith(paired);
  // The epoch's key was loaded: publishing gets as far as the relay (which answers 500 here).
  EXPECT_EQ(syncErrorOf([&] { device.sync->publish("agents", "{}"); }),
            SyncError::relay(500, "http_500"));
  device.store->setSecret("not json", SecretKey("sync.keys"));
  device.open();
  // An item that is not JSON counts as having no keys. The mailbox is still stored, yet without
  // the epoch's key the device is treated as not paired, and the relay is not asked.
  EXPECT_EQ(syncErrorOf([&] { device.sync->publish("agents", "{}"); }), SyncError::notPaired());
}

TEST(DeviceSyncRelayRule, AcceptedAndRefusedURLs) {
  for (const char* accepted :
       {"https://relay.example", "HTTPS://relay.example/x", "http://LOCALHOST:8080/",
        "http://127.0.0.1:9/", "http://[::1]:443/"})
    EXPECT_NO_THROW(DeviceSync::requireSecureRelay(accepted)) << accepted;
  for (const char* refused : {"http://192.168.1.2/", "http://relay.example", "ftp://relay.example",
                              "relay.example", "https://", "http://127.0.0.2/"})
    EXPECT_EQ(syncErrorOf([&] { DeviceSync::requireSecureRelay(refused); }),
              SyncError::transport("the sync relay must use https"))
        << refused;
}

TEST(DeviceSyncStatus, PendingReasons) {
  // A generic lambda keeps each error's own type when it is wrapped. Passing it as a base class
  // would slice it, and the reason could not be told from the pointer.
  const auto reason = [](auto error) {
    return DeviceSync::pendingReason(std::make_exception_ptr(error));
  };
  EXPECT_EQ(reason(MailError::network(NetworkFailureKind::timeout, "x")),
            "Could not reach the server.");
  EXPECT_EQ(reason(MailError::tls(TLSFailureKind::untrustedRoot, "x")),
            "The server's certificate could not be verified.");
  // The server's own text "x" does not appear in the result, and both forms of sign-in failure
  // read the same to the user.
  EXPECT_EQ(reason(MailError::auth(true, "x")), "The server did not accept that password.");
  EXPECT_EQ(reason(MailError::auth(false, "")), "The server did not accept that password.");
  EXPECT_EQ(reason(MailError::rateLimited()),
            "The server asked us to slow down. Try again in a minute.");
  EXPECT_EQ(reason(MailError::offline()), "You appear to be offline.");
  EXPECT_EQ(reason(MailError::storage(StorageFailureKind::ioError, "x")),
            "Could not add the account.");
  EXPECT_EQ(reason(MailError::cancelled()), "Could not add the account.");
  // Errors that say nothing useful about the account, including types other than MailError, share
  // one general sentence.
  EXPECT_EQ(reason(std::runtime_error("x")), "Could not add the account.");
}

TEST(DeviceSyncStatus, SnapshotOfAStoredState) {
  TestDevice device("Laptop", noRelay());
  // The default relay shows in the status while the state names none; the stored relay takes its
  // place later on.
  device.sync->setDefaultRelay(std::string("https://default.example/"));
  EXPECT_FALSE(device.sync->status().isPaired);
  EXPECT_EQ(device.sync->status().relay, "https://default.example/");

  // Ages are measured from the device's test clock and not from the system time, so the one-second
  // border below is exact.
  const Date now = device.clock->now();
  DeviceSync::State state = device.state();
  state.mailbox = "mbox";
  state.relay = "http://localhost:8080/";
  state.revoked = true;
  SyncDeviceEntry other{"other-id", "Desk", "linux", "s", "b", "x"};
  state.devices = {other};
  // 7776000 seconds are 90 days. An entry exactly that old is dropped and one a second younger is
  // kept. The entries are stored oldest first, while the snapshot lists "b" before "a", newest
  // first.
  state.removals = std::vector<SyncRemovalEntry>{
      {"old", "Old", std::nullopt, std::nullopt, now.addingTimeInterval(-7776000)},
      {"a", "A", std::nullopt, std::nullopt, now.addingTimeInterval(-7775999)},
      {"b", "B", std::nullopt, std::nullopt, now.addingTimeInterval(-10)}};
  SyncedAccountConfig config;
  config.email = "x@example.org";
  config.imap = {"imap.x", 993, "implicitTLS"};
  config.smtp = {"smtp.x", 465, "implicitTLS"};
  state.pending["p1"] = SyncAccountRecord{"p1", 1, "d", false, config, std::nullopt};
  // This record has no configuration, hence no address to show, and is left out of the pending
  // accounts.
  state.pending["p2"] = SyncAccountRecord{"p2", 1, "d", false, std::nullopt, std::nullopt};
  // The entry "cc" has no configuration and must not appear. "gone" is not among the devices, so
  // that approval carries no device name, while "other-id" resolves to "Desk".
  state.approvals = std::map<std::string, SyncAccountApproval>{
      {"zz",
       {SyncAccountRecord{"zz", 2, "other-id", false, config, std::nullopt}, "x@example.org",
        "other-id", Date(5), std::nullopt}},
      {"aa",
       {SyncAccountRecord{"aa", 2, "gone", false, config, std::nullopt}, "y@example.org", "gone",
        Date(5), true}},
      {"cc",
       {SyncAccountRecord{"cc", 2, "gone", false, std::nullopt, std::nullopt}, "", "gone", Date(1),
        std::nullopt}}};
  state.retired = std::map<std::string, std::string>{{"s1", "z@x"}, {"s2", "a@x"}};
  // Only ids that are still members are listed, so "not-a-member" disappears from the snapshot.
  state.unlisted = std::vector<std::string>{"other-id", "not-a-member"};
  state.uploadConfirmed = true;
  state.heldEmails = std::vector<std::string>{"held@x"};
  device.restartWith(state);

  const SyncStatus status = device.sync->status();
  // The mailbox is still stored, but a revoked device does not count as paired. It also gets an
  // empty removal notice although the state holds none.
  EXPECT_FALSE(status.isPaired);
  EXPECT_TRUE(status.isRevoked);
  EXPECT_EQ(status.removal, SyncRemovalNotice{});
  ASSERT_EQ(status.recentRemovals.size(), 2u);
  EXPECT_EQ(status.recentRemovals[0].deviceId, "b");
  EXPECT_EQ(status.recentRemovals[1].deviceId, "a");
  EXPECT_EQ(status.pendingAccounts,
            (std::map<std::string, std::string>{{"x@example.org", "needs password"}}));
  ASSERT_EQ(status.accountApprovals.size(), 2u);
  EXPECT_EQ(status.accountApprovals[0].id, "aa");
  EXPECT_TRUE(status.accountApprovals[0].declined);
  EXPECT_EQ(status.accountApprovals[0].fromDeviceName, std::nullopt);
  EXPECT_EQ(status.accountApprovals[1].fromDeviceName, "Desk");
  EXPECT_EQ(status.accountApprovals[1].imapHost, "imap.x");
  // The addresses are sorted by themselves and not by their sync ids: "s1" belongs to z@x yet
  // comes second.
  EXPECT_EQ(status.unsyncedAccounts, (std::vector<std::string>{"a@x", "z@x"}));
  ASSERT_EQ(status.unlistedDevices.size(), 1u);
  EXPECT_EQ(status.unlistedDevices[0], other);
  // An address is held in the state, but the upload has been confirmed, so the snapshot shows no
  // held accounts and asks for nothing.
  EXPECT_TRUE(status.heldAccounts.empty());
  EXPECT_FALSE(status.awaitingUploadConfirmation);
  EXPECT_FALSE(status.insecureRelay);

  state.revoked = false;
  state.relay = "http://10.0.0.2:8080/";
  state.uploadConfirmed = false;
  state.heldEmails.reset();
  device.restartWith(state);
  const SyncStatus paired = device.sync->status();
  EXPECT_TRUE(paired.insecureRelay);
  EXPECT_TRUE(paired.awaitingUploadConfirmation);
  EXPECT_TRUE(paired.heldAccounts.empty());
  EXPECT_EQ(paired.removal, std::nullopt);
}

TEST(SyncRecords, IdsAndTokens) {
  const SyncRemovalEntry whole{"dev", "D", std::nullopt, std::nullopt,
                               Date::fromUnixSeconds(1700000000)};
  EXPECT_EQ(whole.id(), "dev@1700000000.0");
  SyncRemovalEntry quarter = whole;
  // A quarter of a second has an exact binary form, so the printed id is stable. Two removals of
  // one device within the same second still get different ids.
  quarter.at = Date::fromUnixSeconds(1700000000.25);
  EXPECT_EQ(quarter.id(), "dev@1700000000.25");
  EXPECT_NE(whole.id(), quarter.id());
  EXPECT_EQ((SyncRefusedKeyring{"s", "S", 3, {}, Date(), std::nullopt}.id()), "s|3");

  SyncedAccountConfig config;
  config.imap = {"H", 993, "implicitTLS"};
  config.smtp = {"S", 465, "startTLS"};
  SyncAccountApproval approval{SyncAccountRecord{"id", 7, "dev", false, config, std::nullopt},
                               "a@b", "dev", Date(), std::nullopt};
  // The parts are the kind of change, the address, the two servers with their ports, the record's
  // clock of 7 and the device.
  EXPECT_EQ(approval.token(), "add|a@b|incoming H port 993, outgoing S port 465|7|dev");
  approval.declined = true;
  // Declining is an answer to the request and not part of it, so the token must stay the same for
  // the answer to be matched again.
  EXPECT_EQ(approval.token(), "add|a@b|incoming H port 993, outgoing S port 465|7|dev");
  approval.record.config.reset();
  // Without a configuration the server part is empty but its separators stay, so the later parts
  // keep their places.
  EXPECT_EQ(approval.token(), "add|a@b||7|dev");
}

TEST(SyncRecords, JSONFormsRequireTheirKeys) {
  // All fields of a removal notice are optional, so an empty object is a valid one. The types in
  // the loop have required keys and must refuse it.
  EXPECT_EQ(json::decode<SyncRemovalNotice>(json::parse("{}")), SyncRemovalNotice{});
  for (const char* type : {"entry", "refused", "rotation", "conflict", "approval", "deleted"}) {
    const json::Value empty = json::parse("{}");
    const std::string name = type;
    EXPECT_THROW(
        {
          if (name == "entry")
            json::decode<SyncRemovalEntry>(empty);
          else if (name == "refused")
            json::decode<SyncRefusedKeyring>(empty);
          else if (name == "rotation")
            json::decode<SyncRotation>(empty);
          else if (name == "conflict")
            json::decode<SyncConflict>(empty);
          else if (name == "approval")
            json::decode<SyncAccountApproval>(empty);
          else
            json::decode<SyncDeletedAccount>(empty);
        },
        json::DecodeError)
        << type;
  }
  const auto approval = json::decode<SyncAccountApproval>(
      json::parse("{\"record\":{\"syncId\":\"s\",\"clock\":1,\"device\":\"d\",\"deleted\":false},"
                  "\"email\":\"e\",\"fromDevice\":\"d\",\"at\":3.5,\"declined\":null}"));
  // A null is read as absent, although the writer leaves the key out, as the last check confirms.
  EXPECT_EQ(approval.declined, std::nullopt);
  json::Value written;
  to_json(written, approval);
  EXPECT_FALSE(written.contains("declined"));
}

TEST(DeviceSyncTrim, KeepsTheHighestEntries) {
  std::map<std::string, int64_t> map;
  for (int i = 0; i < 200; ++i)
    map["d" + std::to_string(i)] = i + 10;
  // A map exactly at the limit comes back unchanged.
  EXPECT_EQ(DeviceSync::trimmed(map, 200), map);
  // The other values run from 10 to 209, so 1 is the smallest. By name "lowest" sorts after every
  // "d…" key, so its removal shows that the trimming goes by value and not by key.
  map["lowest"] = 1;
  const auto trimmed = DeviceSync::trimmed(map, 200);
  EXPECT_EQ(trimmed.size(), 200u);
  EXPECT_EQ(trimmed.count("lowest"), 0u);
}

TEST(DeviceSyncGuards, OperationsOnAnUnpairedDevice) {
  TestDevice device("Laptop", noRelay());
  EXPECT_NO_THROW(device.sync->syncNow());
  EXPECT_EQ(syncErrorOf([&] { device.sync->revoke("x"); }), SyncError::notPaired());
  EXPECT_EQ(syncErrorOf([&] { device.sync->approvePairing(); }), SyncError::notPaired());
  EXPECT_EQ(syncErrorOf([&] { device.sync->pollWelcome(); }), SyncError::notPaired());
  EXPECT_EQ(device.sync->pollPairing(), std::nullopt);
  EXPECT_EQ(syncErrorOf([&] { device.sync->startPairing(); }),
            SyncError::transport("no relay configured"));
  // The key is checked before the pairing: an unpaired device still gets "tampered" for a reserved
  // or unknown key, whereas "agents" below is accepted and simply publishes nothing.
  EXPECT_EQ(syncErrorOf([&] { device.sync->publish("settings", "{}"); }),
            SyncError::tampered("key"));
  EXPECT_EQ(syncErrorOf([&] { device.sync->publish("keyring.3", "{}"); }),
            SyncError::tampered("key"));
  EXPECT_EQ(device.sync->publish("agents", "{}"), std::nullopt);
  device.sync->cancelPairing();
  const SyncLeaveResult left = device.sync->leave();
  // With no group there is nobody to tell, and leaving reports success without a relay error.
  EXPECT_TRUE(left.relayNotified);
  EXPECT_EQ(left.relayError, std::nullopt);
  EXPECT_TRUE(device.sync->stateSnapshot().includePasswords);
}

} // namespace
} // namespace zarodido
