// Device-sync benchmarks against the test relay (tests/support/sync_relay.py) on loopback: the
// latency and CPU time of a sync round at idle with 1, 10 and 50 synced accounts in a group of 5
// devices (and the size of the sealed state file then), and the cost of a key rotation (revoking
// a device: the keyring of the new epoch and the settings and account records written again).

#include "BenchMain.h"
#include "core/Sync/SyncCoordinatorSupport.h"
#include "support/SyncRelayHarness.h"

#include "Sync/DeviceSync.h"
#include "Sync/SyncHTTPTransport.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using synctest::TestDevice;

struct Group {
  testsupport::SyncRelay relay;
  std::shared_ptr<SyncHTTPTransport> transport;
  std::vector<std::unique_ptr<TestDevice>> devices;

  Group() {
    http::ClientOptions client;
    client.allowLoopbackHTTP = true;
    transport = std::make_shared<URLSessionSyncTransport>(client);
  }

  TestDevice& add(const std::string& name) {
    devices.push_back(std::make_unique<TestDevice>(name, transport, relay.url()));
    devices.back()->sync->setAddsAccountsUnasked(true);
    return *devices.back();
  }

  static void pair(TestDevice& existing, TestDevice& joiner) {
    const PairingPayload invitation = existing.sync->startPairing();
    joiner.sync->join(invitation.code());
    if (!existing.sync->pollPairing())
      throw std::runtime_error("no join");
    existing.sync->approvePairing();
    if (!joiner.sync->pollWelcome())
      throw std::runtime_error("no welcome");
    joiner.sync->confirmUpload();
  }

  void syncAll(int times) {
    for (int i = 0; i < times; ++i)
      for (auto& device : devices)
        device->sync->syncNow();
  }
};

/// Five devices of one group with `accounts` accounts and a few settings, synced until quiet.
std::unique_ptr<Group> steadyGroup(int accounts) {
  auto group = std::make_unique<Group>();
  TestDevice& first = group->add("Device 0");
  for (int i = 1; i < 5; ++i)
    Group::pair(first, group->add("Device " + std::to_string(i)));
  for (int i = 0; i < accounts; ++i)
    first.accounts->add("user" + std::to_string(i) + "@example.org",
                        "password-" + std::to_string(i));
  first.settings->set("settings.general.readingPane", SyncJSON::string("right"));
  first.settings->set("settings.contacts.vip",
                      SyncJSON::array({SyncJSON::string("a@x"), SyncJSON::string("b@x")}));
  group->syncAll(3);
  return group;
}

void BM_IdleRound(benchmark::State& state) {
  const int accounts = static_cast<int>(state.range(0));
  auto group = steadyGroup(accounts);
  TestDevice& device = *group->devices[1];
  if (device.accounts->count() != static_cast<std::size_t>(accounts)) {
    state.SkipWithError("the accounts did not arrive");
    return;
  }
  const int requestsBefore = group->relay.count("/v1/");
  for (auto _ : state)
    device.sync->syncNow();
  state.counters["relayRequestsPerRound"] =
      benchmark::Counter(static_cast<double>(group->relay.count("/v1/") - requestsBefore - 1) /
                         static_cast<double>(state.iterations()));
  state.counters["stateFileBytes"] =
      static_cast<double>(std::filesystem::file_size(device.stateFile()));
}
BENCHMARK(BM_IdleRound)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Revoking a device: the relay listing, the removal, a keyring for the remaining members under a
// new epoch, and the settings and every account record written again under it.
void BM_KeyRotation(benchmark::State& state) {
  const int accounts = static_cast<int>(state.range(0));
  auto group = steadyGroup(accounts);
  TestDevice& first = *group->devices[0];
  int serial = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TestDevice& extra = group->add("Extra " + std::to_string(++serial));
    Group::pair(first, extra);
    first.sync->syncNow();
    const std::string id = extra.sync->deviceId();
    state.ResumeTiming();
    first.sync->revoke(id);
  }
  state.counters["epoch"] = static_cast<double>(first.sync->stateSnapshot().epoch);
}
BENCHMARK(BM_KeyRotation)
    ->Arg(10)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(10);

} // namespace
} // namespace zarodido

int main(int argc, char** argv) {
  return zarodido::bench::runBenchmarks(argc, argv);
}
