#pragma once

// Two computers for the device-sync peer tests: each with its own data folder, engine (over
// Dovecot and the SMTP test server), settings, virtual main clock and device-sync model, with a
// fault-injecting transport in front of the real test relay; the app's state over a computer's
// engine when a test opens it; pairing by the typed code; and the agents record as the other
// computer opens it. Header-only (both test files of the suite use it).

#include "DeviceSync/DeviceSyncModel.h"
#include "MCPKit/MCPAgentsRecord.h"
#include "MIME/MIMEHeaderCodec.h"
#include "MainWindow/AccountMarkers.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"
#include "Shell/SettingsStore.h"
#include "Sync/Base64URL.h"
#include "Sync/DeviceSync.h"
#include "Sync/SyncEnvelope.h"
#include "Sync/SyncError.h"
#include "Support/Text/Base64.h"
#include "app/DeviceSyncPeer/FaultTransport.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "support/EngineHarness.h"
#include "support/SyncRelayHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace brisvane::devicesync_peer {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::FaultTransport;
using brisvane::testsupport::spinUntil;

struct NoSettings final : SyncSettingsHost {
  SyncJSONMap syncedSettings() override { return {}; }
  void applySyncedSettings(const SyncJSONMap&) override {}
};

struct NoAccounts final : SyncAccountHost {
  std::vector<AccountConfig> syncAccounts() override { return {}; }
  std::optional<Credentials> syncCredentials(const AccountID&) override { return std::nullopt; }
  AccountID importSyncedAccount(const AddAccountRequest&) override { throw MailError::cancelled(); }
  void updateSyncedAccount(const AccountID&, const AddAccountRequest&, bool) override {}
  void removeSyncedAccount(const AccountID&) override {}
};

/// One computer: its engine and data folder, its settings and clock, its model, and the app's
/// state over them when a test opens it.
struct Computer {
  explicit Computer(EngineServers& servers)
      : harness(servers), app(brisvane::testsupport::EngineStoreFixture::engineOptions()), defaults(app.defaults),
        settings(*app.settings), clock(app.clock), markers(defaults) {
    harness.engine->start();
    model = std::make_unique<DeviceSyncModel>(
        DeviceSyncModel::Environment{&defaults, &settings, &clock, &markers, transport, nullptr, nullptr,
                                     [this](const std::string& host) { guardedHosts.push_back(host); }});
  }

  /// The app's state over this computer's engine, its settings and clock; the test asserts
  /// showsAccounts on it before it goes on.
  std::unique_ptr<AppStore> openApp() {
    auto bridge = bridgeOver(harness);
    app.environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
    return app.make();
  }
  /// Whether the app shows the engine's accounts (waiting for them as spinUntil does).
  static bool showsAccounts(AppStore& store) {
    return spinUntil([&] { return !store.state().isDemo && !store.state().accounts.empty(); });
  }
  /// Runs the outbox of every account once.
  void drainOutboxes() {
    for (const AccountConfig& account : harness.store->accounts())
      harness.engine->core().outbox().drainOutbox(account.id, std::nullopt);
  }

  const DeviceSyncModelState& state() const { return model->state(); }
  /// Runs the event loop until the model's operations have ended.
  bool idle() { return spinUntil([&] { return state().running == 0; }); }
  std::optional<Date> lastSync() const { return state().status ? state().status->lastSyncAt : std::nullopt; }
  /// Fires the loop's next tick and waits for the round it runs.
  bool loopRound() {
    const auto before = lastSync();
    clock.advance(15);
    return spinUntil([&] { return lastSync() != before; });
  }
  /// Waits until no coordinator call of the model runs and their outcomes have been taken in (a
  /// background publish leaves no other trace on the main thread).
  bool settled() {
    if (!spinUntil([] { return enginePool().activeThreadCount() == 0; })) return false;
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    return true;
  }

  EngineHarness harness;
  brisvane::testsupport::StoreFixture app;
  MemoryDefaults& defaults;
  SettingsStore& settings;
  ManualMainClock& clock;
  AccountMarkers markers;
  std::shared_ptr<FaultTransport> transport = std::make_shared<FaultTransport>();
  /// What the model told the DNS guard to look up.
  std::vector<std::string> guardedHosts;
  std::unique_ptr<DeviceSyncModel> model;
};

class DeviceSyncPeerTest : public ::testing::Test {
protected:
  void SetUp() override { ::setenv("BRISVANE_DEVICE_NAME", "Studio computer", 1); }
  void TearDown() override { ::unsetenv("BRISVANE_DEVICE_NAME"); }

  void start(Computer& computer) {
    computer.model->setRelayText(relay.url());
    computer.model->start(bridgeOver(computer.harness));
    ASSERT_TRUE(spinUntil([&] { return computer.state().available && computer.state().status; }));
  }

  /// `first` invites, `second` joins with the typed code; both compare the same six digits.
  void pair(Computer& first, Computer& second) {
    ASSERT_NO_FATAL_FAILURE(start(first));
    ASSERT_NO_FATAL_FAILURE(start(second));
    first.model->startPairing();
    ASSERT_TRUE(spinUntil([&] { return first.state().pairing.kind == DeviceSyncPairing::Kind::showing; }));
    EXPECT_EQ(first.state().pairing.uri.rfind("brisvane-pair:", 0), 0u);
    second.model->join(first.state().pairing.code);
    ASSERT_TRUE(spinUntil([&] { return second.state().joining.kind == DeviceSyncJoining::Kind::waiting; }));
    // The first one's poll, once a virtual second, sees the answer.
    ASSERT_TRUE(spinUntil([&] {
      first.clock.advance(1);
      return first.state().pairing.kind == DeviceSyncPairing::Kind::confirm;
    }));
    EXPECT_EQ(first.state().pairing.request.sas, second.state().joining.sas);
    EXPECT_EQ(first.state().pairing.request.platform, "linux");
    first.model->approvePairing();
    ASSERT_TRUE(first.idle());
    EXPECT_EQ(first.state().message, "Studio computer is now paired.");
    ASSERT_TRUE(spinUntil([&] {
      second.clock.advance(1);
      return second.state().joining.kind == DeviceSyncJoining::Kind::idle;
    }));
    EXPECT_EQ(second.state().message, "This computer is now paired.");
    // The welcome's quiet round.
    ASSERT_TRUE(spinUntil([&] { return second.lastSync().has_value(); }));
    ASSERT_TRUE(first.state().isPaired());
    ASSERT_TRUE(second.state().isPaired());
  }

  /// Waits (running the loop's rounds) until `computer` is offered the group's accounts, and adds
  /// them all with "Add here"; fails the test when none was added.
  void addOffered(Computer& computer) {
    ASSERT_TRUE(spinUntil([&] {
      if (computer.state().status && !computer.state().status->accountApprovals.empty()) return true;
      computer.loopRound();
      return false;
    }));
    computer.model->approveAccounts(computer.state().status->accountApprovals);
    ASSERT_TRUE(computer.idle());
    ASSERT_FALSE(computer.harness.store->accounts().empty()) << computer.state().message.value_or("");
  }

  /// The newest "agents" record on the relay as `reader` opens it with the group's keys it holds:
  /// the envelope's epoch and the summary. Fails the test when there is none or it does not open.
  std::pair<int64_t, mcpkit::MCPAgentsRecord> agentsOnRelay(Computer& reader) {
    std::optional<SyncEnvelope> newest;
    const nlohmann::json dump = relay.dump();
    for (const auto& blob : dump.at("blobs")) {
      try {
        SyncEnvelope envelope = SyncEnvelope::decode(blob.get<std::string>());
        if (envelope.key == "agents") newest = envelope;
      } catch (const SyncError&) {
        // a keyring, not an envelope
      }
    }
    if (!newest) throw std::runtime_error("no agents record on the relay");
    const auto keys = nlohmann::json::parse(*reader.harness.credentialStore->secret(SecretKey("sync.keys")));
    const auto key = Base64URL::decode(keys.at(std::to_string(newest->epoch)).get<std::string>());
    const auto state = reader.model->coordinator()->stateSnapshot();
    std::optional<crypto::Bytes> signer;
    for (const auto& device : state.devices) {
      if (device.deviceId == newest->device) signer = Base64URL::decode(device.signKey);
    }
    if (!key || !signer) throw std::runtime_error("the reader lacks the key or the writer");
    const crypto::Bytes plain = newest->open("agents", *state.mailbox, crypto::SymmetricKey(*key), *signer);
    return {newest->epoch, mcpkit::MCPAgentsRecord::decode(std::string(plain.begin(), plain.end()))};
  }

  SyncRelay relay;
};

/// The envelope sender and the From of each message the SMTP server took whose text holds marker.
inline std::vector<std::pair<std::string, std::string>> sentWith(const SMTPServerHarness& smtp, const std::string& marker) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& entry : smtp.transcript()) {
    if (entry.at("cmd") != "DATA") continue;
    const auto bytes = base64::decode(entry.at("data").get<std::string>());
    if (!bytes) continue;
    const std::string text(bytes->begin(), bytes->end());
    if (text.find(marker) == std::string::npos) continue;
    std::string from;
    for (const auto& field : MIMEHeaderCodec::parseRawHeaders(text.substr(0, text.find("\r\n\r\n"))))
      if (field.name == "From") from = field.value;
    found.emplace_back(entry.at("sender").get<std::string>(), from);
  }
  return found;
}

} // namespace brisvane::devicesync_peer
