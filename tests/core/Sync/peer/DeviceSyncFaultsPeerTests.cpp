// A relay that fails, races, drops, replays, plants and reorders records, and how the rounds keep
// their data and their bookkeeping through it; the serialisation of rounds.

#include "SyncGroup.h"

#include "Support/Concurrency/TaskHandle.h"
#include "Sync/SyncEnvelope.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace zarodido {
namespace {

using synctest::syncErrorOf;
using synctest::SyncGroup;
using synctest::TestDevice;

struct FaultPair {
  SyncGroup group;
  TestDevice& a = group.device("A");
  TestDevice& b = group.device("B");
  FaultPair() {
    group.pair(a, b);
    group.syncAll({&a, &b});
  }
  std::string mailbox() { return *a.state().mailbox; }
};

TEST(DeviceSyncFaults, VersionConflictsAreMergedAndLimited) {
  FaultPair p;
  // A conflict on the settings write: the relay's copy is read, merged and written again.
  p.b.settings->set("settings.ai.model", SyncJSON::string("from-b"));
  p.b.sync->syncNow();
  p.a.settings->set("settings.general.readingPane", SyncJSON::string("right"));
  p.group.relay.fail("records/settings", 409, 1);
  p.a.sync->syncNow();
  EXPECT_EQ(p.a.settings->value("settings.ai.model"), SyncJSON::string("from-b"));
  p.b.sync->syncNow();
  EXPECT_EQ(p.b.settings->value("settings.general.readingPane"), SyncJSON::string("right"));

  // Five conflicts in a row end the round with version_conflict; the next round writes.
  p.a.settings->set("settings.general.readingPane", SyncJSON::string("bottom"));
  p.group.relay.fail("records/settings", 409, 5);
  EXPECT_EQ(syncErrorOf([&] { p.a.sync->syncNow(); }), SyncError::relay(409, "version_conflict"));
  EXPECT_EQ(p.a.sync->status().lastError, "relay(status: 409, code: \"version_conflict\")");
  p.a.sync->syncNow();
  p.b.sync->syncNow();
  EXPECT_EQ(p.b.settings->value("settings.general.readingPane"), SyncJSON::string("bottom"));

  // The app's own records give up after three.
  p.group.relay.fail("records/agents", 409, 3);
  EXPECT_EQ(syncErrorOf([&] { p.a.sync->publish("agents", "{\"x\":1}"); }),
            SyncError::relay(409, "version_conflict"));
  EXPECT_EQ(p.a.sync->publish("agents", "{\"x\":1}"), p.a.state().epoch);
}

TEST(DeviceSyncFaults, AFailingRelayFailsTheRoundAndKeepsWhatWasDone) {
  FaultPair p;
  p.a.settings->set("settings.ai.model", SyncJSON::string("m1"));
  const auto lastSync = p.a.state().lastSyncAt;
  p.group.relay.fail("records/settings", 503, 1, {{"error", "busy"}});
  EXPECT_EQ(syncErrorOf([&] { p.a.sync->syncNow(); }), SyncError::relay(503, "busy"));
  EXPECT_EQ(p.a.state().lastSyncAt, lastSync);
  EXPECT_EQ(p.a.sync->status().lastError, "relay(status: 503, code: \"busy\")");
  // The recorded change survived in the saved state and goes out with the next round.
  p.a.open();
  p.a.sync->syncNow();
  EXPECT_EQ(p.a.sync->status().lastError, std::nullopt);
  p.b.sync->syncNow();
  EXPECT_EQ(p.b.settings->value("settings.ai.model"), SyncJSON::string("m1"));
}

// The counter a record is sealed with is on disk before the record is sent, so a device that stops
// right after a write never seals another record with the same counter.
TEST(DeviceSyncFaults, TheCounterIsSavedBeforeARecordCarriesIt) {
  struct CheckingTransport final : SyncHTTPTransport {
    std::shared_ptr<SyncHTTPTransport> inner;
    TestDevice* device = nullptr;
    int checked = 0;
    int behind = 0;
    SyncHTTPResponse send(const std::string& method, const std::string& url,
                          const std::map<std::string, std::string>& headers,
                          const std::optional<std::string>& body) override {
      if (device && method == "PUT" && url.find("/records/") != std::string::npos && body) {
        const auto blob = json::parse(*body).at("blob").get<std::string>();
        int64_t ctr = 0;
        if (url.find("/records/keyring.") != std::string::npos)
          ctr = json::parse(blob).at("ctr").get<int64_t>();
        else
          ctr = SyncEnvelope::decode(blob).ctr;
        const auto onDisk = device->stateOnDisk();
        ++checked;
        if (!onDisk || onDisk->ctr < ctr)
          ++behind;
      }
      return inner->send(method, url, headers, body);
    }
  };
  SyncGroup group;
  auto checking = std::make_shared<CheckingTransport>();
  checking->inner = group.transport;
  TestDevice a("A", checking, group.relay.url());
  TestDevice& b = group.device("B");
  ASSERT_NO_FATAL_FAILURE(group.pair(a, b));
  checking->device = &a;
  a.accounts->add("ann@example.org", "pw");
  a.accounts->setMarker("ann@example.org", AccountMarker::emoji("\xE2\x9C\x85"), 3);
  a.settings->set("settings.ai.model", SyncJSON::string("m"));
  a.sync->syncNow();
  a.sync->publish("agents", "{}");
  a.sync->revoke(b.sync->deviceId());
  EXPECT_GE(checking->checked, 5);
  EXPECT_EQ(checking->behind, 0);
}

TEST(DeviceSyncFaults, ReplayedPlantedAndMisplacedRecordsAreRejected) {
  FaultPair p;
  p.a.settings->set("settings.ai.model", SyncJSON::string("v1"));
  p.a.sync->syncNow();
  p.b.sync->syncNow();
  p.a.settings->set("settings.ai.model", SyncJSON::string("v2"));
  p.a.sync->syncNow();
  p.b.sync->syncNow();
  ASSERT_EQ(p.b.settings->value("settings.ai.model"), SyncJSON::string("v2"));
  const int64_t rejected = p.b.state().rejected;
  const std::string mailbox = p.mailbox();
  const int64_t oldVersion = p.a.state().versions.at("settings") - 1;

  // An old blob served again as a new record: its counter is not new, so it is a replay.
  p.group.relay.command(
      {{"cmd", "replay"}, {"mailbox", mailbox}, {"key", "settings"}, {"version", oldVersion}});
  // A record the relay made up, and a valid envelope moved under another record key.
  p.group.relay.command({{"cmd", "plant"},
                         {"mailbox", mailbox},
                         {"key", "account.x"},
                         {"blob", "{\"not\":\"an envelope\"}"}});
  p.group.relay.command(
      {{"cmd", "copy"}, {"mailbox", mailbox}, {"from", "settings"}, {"to", "marker.x"}});
  p.b.sync->syncNow();
  EXPECT_EQ(p.b.settings->value("settings.ai.model"), SyncJSON::string("v2"));
  EXPECT_EQ(p.b.state().rejected, rejected + 3);
  EXPECT_EQ(p.b.sync->status().rejectedRecords, rejected + 3);
  EXPECT_EQ(p.b.sync->status().lastError, std::nullopt);
}

TEST(DeviceSyncFaults, ReorderedPagesAndSmallPagesStillConverge) {
  testsupport::SyncRelayOptions options;
  options.pageSize = 2;
  SyncGroup group(options);
  TestDevice& a = group.device("A");
  TestDevice& b = group.device("B");
  ASSERT_NO_FATAL_FAILURE(group.pair(a, b));
  group.relay.command({{"cmd", "reorder"}, {"on", true}});
  for (int i = 0; i < 5; ++i)
    a.accounts->add("user" + std::to_string(i) + "@example.org", "pw");
  a.settings->set("settings.contacts.vip", SyncJSON::array({SyncJSON::string("x@y")}));
  a.sync->syncNow();
  b.sync->setAddsAccountsUnasked(true);
  b.sync->syncNow();
  EXPECT_EQ(b.accounts->count(), 5u);
  EXPECT_EQ(b.settings->value("settings.contacts.vip"), SyncJSON::array({SyncJSON::string("x@y")}));
  EXPECT_EQ(b.state().rejected, 0);
}

// A relay that keeps saying "more" without handing over records never keeps a pull going.
TEST(DeviceSyncFaults, APageThatSaysMoreWithoutRecordsEndsThePull) {
  FaultPair p;
  const int before = p.group.relay.count("records?since");
  p.group.relay.fail("records?since", 200, 50,
                     {{"records", nlohmann::json::array()}, {"head", 99}, {"more", true}});
  p.a.sync->syncNow();
  EXPECT_EQ(p.group.relay.count("records?since") - before, 1);
}

// Records the relay dropped (expired) that this device had read: the accounts whose records
// vanished are retired from sync instead of being pushed again or deleted.
TEST(DeviceSyncFaults, DroppedRecordsRetireTheirAccounts) {
  FaultPair p;
  p.a.accounts->add("ann@example.org", "pw");
  p.a.sync->syncNow();
  const auto map = p.a.state().accountMap;
  ASSERT_EQ(map.size(), 1u);
  const std::string syncId = map.begin()->first;
  p.group.relay.command({{"cmd", "drop"}, {"mailbox", p.mailbox()}, {"key", "account." + syncId}});
  p.a.settings->set("settings.ai.model", SyncJSON::string("touch"));
  p.a.sync->syncNow();
  const SyncStatus status = p.a.sync->status();
  EXPECT_EQ(status.unsyncedAccounts, (std::vector<std::string>{"ann@example.org"}));
  EXPECT_TRUE(p.a.accounts->find("ann@example.org"));
  // A retired account is not written again.
  p.a.accounts->edit("ann@example.org", [](AccountConfig& c) { c.displayName = "Changed"; });
  const int before = p.group.relay.count("records/account.");
  p.a.sync->syncNow();
  EXPECT_EQ(p.group.relay.count("records/account."), before);
}

// Records sealed under an epoch whose keyring has not arrived yet are held back: the pull stops
// just below them and reads them again once the keyring is there.
TEST(DeviceSyncFaults, RecordsOfANewerEpochWaitForTheirKeyring) {
  synctest::Trio trio;
  SyncGroup& group = trio.group;
  TestDevice& a = trio.a;
  TestDevice& b = trio.b;
  a.sync->revoke(trio.c.sync->deviceId());
  a.settings->set("settings.ai.model", SyncJSON::string("epoch-2"));
  a.sync->syncNow();
  // Admitting D writes the keyring of epoch 2 again, after the settings record.
  TestDevice& d = group.device("D");
  ASSERT_NO_FATAL_FAILURE(group.pair(a, d));
  // B reads the settings record before the keyring: the relay hides the keyring once.
  group.relay.command({{"cmd", "hide"}, {"key", "keyring.2"}, {"count", 1}});
  const int64_t lastSeqBefore = b.state().lastSeq;
  b.sync->syncNow();
  EXPECT_EQ(b.state().epoch, 1);
  EXPECT_EQ(b.settings->value("settings.ai.model"), std::nullopt);
  const int64_t heldAt = b.state().lastSeq;
  EXPECT_GE(heldAt, lastSeqBefore);
  b.sync->syncNow();
  EXPECT_EQ(b.state().epoch, 2);
  EXPECT_EQ(b.settings->value("settings.ai.model"), SyncJSON::string("epoch-2"));
  EXPECT_GT(b.state().lastSeq, heldAt);
  EXPECT_EQ(b.state().rejected, 0);
}

/// A transport that records every request, can hold the first request containing a text until
/// released, and lets a test wait until a number of requests containing a text were sent.
struct GatedTransport final : SyncHTTPTransport {
  std::shared_ptr<SyncHTTPTransport> inner;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> sent;
  std::optional<std::string> holdMatch;
  bool holding = false;
  bool released = false;

  SyncHTTPResponse send(const std::string& method, const std::string& url,
                        const std::map<std::string, std::string>& headers,
                        const std::optional<std::string>& body) override {
    {
      std::unique_lock lock(mutex);
      sent.push_back(method + " " + url);
      changed.notify_all();
      if (holdMatch && url.find(*holdMatch) != std::string::npos) {
        holdMatch.reset();
        holding = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
      }
    }
    return inner->send(method, url, headers, body);
  }
  void hold(const std::string& match) {
    std::lock_guard lock(mutex);
    holdMatch = match;
    holding = false;
    released = false;
  }
  void waitUntilHolding() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return holding; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  int countLocked(const std::string& match) {
    return static_cast<int>(std::count_if(sent.begin(), sent.end(), [&](const std::string& line) {
      return line.find(match) != std::string::npos;
    }));
  }
  int count(const std::string& match) {
    std::lock_guard lock(mutex);
    return countLocked(match);
  }
  void waitForCount(const std::string& match, int atLeast) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return countLocked(match) >= atLeast; });
  }
};

// Requests for a round made while a round runs return at once and are served by exactly one
// more round.
TEST(DeviceSyncRounds, RequestsDuringARoundAreServedByOneMoreRound) {
  SyncGroup group;
  auto gated = std::make_shared<GatedTransport>();
  gated->inner = group.transport;
  TestDevice a("A", gated, group.relay.url());
  TestDevice& b = group.device("B");
  ASSERT_NO_FATAL_FAILURE(group.pair(a, b));
  const int before = gated->count("records?since");
  gated->hold("records?since");
  TaskHandle round = TaskHandle::spawnDetached([&] { a.sync->syncNow(); });
  gated->waitUntilHolding();
  for (int i = 0; i < 3; ++i)
    a.sync->syncNow(); // the gate is busy: each returns at once
  EXPECT_FALSE(round.isDone());
  gated->release();
  round.result();
  // Two rounds, each pulling one page.
  EXPECT_EQ(gated->count("records?since") - before, 2);
}

// A request for a round made while an exclusive operation holds the gate is served by a follow-up
// round when the operation ends.
TEST(DeviceSyncRounds, ARequestDuringAnExclusiveOperationStartsAFollowUp) {
  SyncGroup group;
  auto gated = std::make_shared<GatedTransport>();
  gated->inner = group.transport;
  TestDevice a("A", gated, group.relay.url());
  TestDevice& b = group.device("B");
  TestDevice& c = group.device("C");
  ASSERT_NO_FATAL_FAILURE(group.pair(a, b));
  ASSERT_NO_FATAL_FAILURE(group.pair(a, c));
  a.sync->syncNow();
  gated->hold("/devices/" + c.sync->deviceId());
  TaskHandle revoking = TaskHandle::spawnDetached([&] { a.sync->revoke(c.sync->deviceId()); });
  gated->waitUntilHolding();
  const int before = gated->count("records?since");
  a.sync->syncNow(); // returns at once; the revocation holds the gate
  gated->release();
  revoking.result();
  // The revocation itself reads no records page; the follow-up round's pull does.
  gated->waitForCount("records?since", before + 1);
  EXPECT_EQ(a.state().epoch, 2);
}

} // namespace
} // namespace zarodido
