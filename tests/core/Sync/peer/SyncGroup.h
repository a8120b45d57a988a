#pragma once

// A sync group for the peer tests: one real relay (tests/support/sync_relay.py) on loopback and any
// number of devices, each a coordinator with its own data folder, vault and hosts, all in this
// test process.

#include "core/Sync/SyncCoordinatorSupport.h"
#include "core/Sync/SyncTestSupport.h"
#include "support/SyncRelayHarness.h"

#include "Sync/DeviceSync.h"
#include "Sync/SyncHTTPTransport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zarodido::synctest {

/// Approves every account waiting on the device, as the user accepting the whole list.
inline void approveAll(TestDevice& device) {
  std::vector<std::pair<std::string, std::string>> items;
  for (const SyncAccountApprovalView& view : device.sync->status().accountApprovals)
    items.emplace_back(view.id, view.token);
  device.sync->approveAccounts(items);
}

class SyncGroup {
public:
  explicit SyncGroup(testsupport::SyncRelayOptions options = {}) : relay(options) {
    http::ClientOptions client;
    client.allowLoopbackHTTP = true;
    client.idleTimeout = 20;
    client.overallTimeout = 60;
    if (options.tls)
      client.extraTrustAnchorsPEM.push_back(relay.authorityPEM());
    transport = std::make_shared<URLSessionSyncTransport>(client);
  }

  /// A new device whose default relay is this group's relay.
  TestDevice& device(const std::string& name) {
    devices_.push_back(std::make_unique<TestDevice>(name, transport, relay.url()));
    return *devices_.back();
  }

  /// Pairs joiner into existing's group through the typed code; both show the same code.
  void pair(TestDevice& existing, TestDevice& joiner) {
    const PairingPayload invitation = existing.sync->startPairing();
    EXPECT_EQ(existing.sync->pollPairing(), std::nullopt);
    const std::string sas = joiner.sync->join(invitation.code());
    const auto request = existing.sync->pollPairing();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->sas, sas);
    EXPECT_EQ(request->deviceName, joiner.name);
    EXPECT_FALSE(joiner.sync->pollWelcome());
    existing.sync->approvePairing();
    ASSERT_TRUE(joiner.sync->pollWelcome());
    joiner.sync->confirmUpload();
  }

  /// Runs one round on each device in turn, `times` times over.
  void syncAll(const std::vector<TestDevice*>& devices, int times = 2) {
    for (int i = 0; i < times; ++i)
      for (TestDevice* device : devices)
        device->sync->syncNow();
  }

  testsupport::SyncRelay relay;
  std::shared_ptr<SyncHTTPTransport> transport;

private:
  std::vector<std::unique_ptr<TestDevice>> devices_;
};

/// Three devices A, B and C of one group (B and C admitted by A), synced once.
struct Trio {
  explicit Trio(testsupport::SyncRelayOptions options = {}) : group(options) {
    group.pair(a, b);
    group.pair(a, c);
    group.syncAll({&a, &b, &c});
  }
  SyncGroup group;
  TestDevice& a = group.device("A");
  TestDevice& b = group.device("B");
  TestDevice& c = group.device("C");
};

} // namespace zarodido::synctest
