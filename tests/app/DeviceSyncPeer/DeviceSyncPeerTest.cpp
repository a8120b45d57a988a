// Two computers, each with its own data folder, engine (over Dovecot and the SMTP test server),
// settings and device-sync model, pair through the real test relay by the typed code: the second
// one gets the first one's settings at once and its account after approval; later setting changes
// travel both ways; after one removes the other, nothing reaches the removed one. Faults sit in
// front of the real relay: forced 5xx answers (the relay's own switch) and a stalled request (the
// transport in front). The agent-access summary goes out as the record "agents" once its changes
// settle, and again only when it or the group's keys change; the other computer opens it with the
// group's keys. The 15 s loop, the 2 s quiet round, the 5 s calm of the agents and the 1 s polls
// run on each computer's virtual main clock. An account renamed on one computer, with its
// send-from aliases, reaches the other under the new name and sends from there with both.

#include "DeviceSync/DeviceSyncModel.h"
#include "MIME/MIMEHeaderCodec.h"
#include "Operations/AliasStore.h"
#include "Shell/AppStore.h"
#include "Support/Text/Base64.h"
#include "MCPKit/MCPAgentsRecord.h"
#include "MainWindow/AccountMarkers.h"
#include "Shell/EngineCall.h"
#include "Shell/SettingsStore.h"
#include "Sync/Base64URL.h"
#include "Sync/DeviceSync.h"
#include "Sync/SyncEnvelope.h"
#include "Sync/SyncError.h"
#include "app/AgentAccess/TestAgentRuntime.h"
#include "app/DeviceSyncPeer/FaultTransport.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/peer/ComposerSend.h"
#include "app/support/AppTestSupport.h"
#include "support/EngineHarness.h"
#include "support/SyncRelayHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <unistd.h>

namespace brisvane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::FaultTransport;
using brisvane::testsupport::sendFromComposer;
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

  /// The app's state over this computer's engine, its settings and clock, once it shows the
  /// engine's accounts.
  std::unique_ptr<AppStore> openApp() {
    auto bridge = bridgeOver(harness);
    app.environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
    auto store = app.make();
    EXPECT_TRUE(spinUntil([&] { return !store->state().isDemo && !store->state().accounts.empty(); }));
    return store;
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
    start(first);
    start(second);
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

TEST_F(DeviceSyncPeerTest, TwoComputersPairByCodeAndShareSettingsAndAnApprovedAccountUntilOneIsRemoved) {
  EngineServers servers(1);
  Computer first(servers);
  Computer second(servers);
  first.harness.engine->addAccount(servers.request("u1"));
  first.settings.setMarkAsRead("never");
  first.settings.setAiKey("sk-first-secret-key");

  pair(first, second);
  // Paired through a relay the user named: its name is nobody's to look up on a public resolver.
  EXPECT_TRUE(first.guardedHosts.empty() && second.guardedHosts.empty())
      << (first.guardedHosts.empty() ? second.guardedHosts : first.guardedHosts).front();

  // Settings arrive with the first round; the account waits for approval.
  ASSERT_TRUE(spinUntil([&] { return second.settings.markAsRead() == "never"; }));
  EXPECT_EQ(second.settings.aiKey(), "sk-first-secret-key");
  ASSERT_TRUE(spinUntil([&] {
    if (second.state().status && !second.state().status->accountApprovals.empty()) return true;
    second.loopRound();
    return false;
  }));
  EXPECT_TRUE(second.harness.store->accounts().empty());
  const auto approvals = second.state().status->accountApprovals;
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_EQ(approvals[0].email, "u1@example.test");
  second.model->approveAccounts(approvals);
  ASSERT_TRUE(second.idle());
  ASSERT_EQ(second.harness.store->accounts().size(), 1u) << second.state().message.value_or("");
  EXPECT_EQ(second.harness.store->accounts()[0].email, "u1@example.test");
  EXPECT_TRUE(second.state().status->accountApprovals.empty());

  // A change on the second computer: its quiet round 2 s later, the first one's loop round.
  second.settings.setReadingPane("bottom");
  const auto beforeQuiet = second.lastSync();
  second.clock.advance(2);
  ASSERT_TRUE(spinUntil([&] { return second.lastSync() != beforeQuiet; }));
  ASSERT_TRUE(first.loopRound());
  EXPECT_EQ(first.settings.readingPane(), "bottom");
  // And back: a change on the first computer, a round asked for on the second.
  first.settings.setDefaultReply("replyAll");
  const auto beforeFirst = first.lastSync();
  first.clock.advance(2);
  ASSERT_TRUE(spinUntil([&] { return first.lastSync() != beforeFirst; }));
  second.model->syncNow();
  ASSERT_TRUE(second.idle());
  EXPECT_EQ(second.settings.defaultReply(), "replyAll");

  // The first computer removes the second; what it changes afterwards no longer arrives there.
  const std::string secondId = second.state().status->deviceId;
  first.model->revoke(secondId);
  ASSERT_TRUE(first.idle());
  EXPECT_EQ(first.state().message, "Device removed. Sync keys were rotated.");
  ASSERT_EQ(first.state().status->devices.size(), 1u);
  first.settings.setNewFormat("plain");
  const auto beforeRemoved = first.lastSync();
  first.clock.advance(2);
  ASSERT_TRUE(spinUntil([&] { return first.lastSync() != beforeRemoved; }));
  second.model->syncNow();
  ASSERT_TRUE(second.idle());
  second.model->syncNow();
  ASSERT_TRUE(second.idle());
  EXPECT_NE(second.settings.newFormat(), "plain");
  EXPECT_TRUE(second.state().status->isRevoked || second.state().status->removal || !second.state().status->isPaired);

  // The relay holds nothing it could read.
  for (const auto& text : relay.storedTexts()) {
    for (const char* secret : {"u1@example.test", "u1-pw", "sk-first-secret-key", "replyAll", "bottom", "never"})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

/// The envelope sender and the From of each message the SMTP server took whose text holds marker.
std::vector<std::pair<std::string, std::string>> sentWith(const SMTPServerHarness& smtp, const std::string& marker) {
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

TEST_F(DeviceSyncPeerTest, ARenamedAccountAndItsAliasesReachThePairedComputerWhichSendsWithThem) {
  EngineServers servers(1);
  Computer first(servers);
  Computer second(servers);
  first.harness.engine->addAccount(servers.request("u1"));
  // On the first computer the user renames the account in its sheet and adds a send-from alias.
  auto firstApp = first.openApp();
  ASSERT_EQ(firstApp->state().accounts.size(), 1u);
  const AccountDef account = firstApp->state().accounts[0];
  std::optional<AccountEdits> edits = firstApp->driver().engineServerEdits(account.key);
  ASSERT_TRUE(edits);
  edits->name = "Ana Renamed";
  firstApp->updateAccount(account.key, *edits);
  AliasStore::save(first.defaults, account.email, {SendAlias("a1", "Sales Desk", "sales@example.test", "")});
  ASSERT_TRUE(spinUntil([&] { return first.harness.store->accounts().at(0).displayName == "Ana Renamed"; }))
      << "the engine's record, which device sync shares, carries the new name";

  pair(first, second);
  // The second computer has no account of its own to copy: confirming copies nothing and says so.
  ASSERT_TRUE(second.state().status->awaitingUploadConfirmation);
  EXPECT_TRUE(second.state().status->heldAccounts.empty());
  second.model->confirmUpload();
  ASSERT_TRUE(second.idle());
  EXPECT_EQ(second.state().message, "This computer has no accounts to copy.");

  // "Add here" on the second computer: the account arrives with its new name, its aliases with
  // the settings.
  ASSERT_TRUE(spinUntil([&] {
    if (second.state().status && !second.state().status->accountApprovals.empty()) return true;
    second.loopRound();
    return false;
  }));
  second.model->approveAccounts(second.state().status->accountApprovals);
  ASSERT_TRUE(second.idle());
  ASSERT_EQ(second.harness.store->accounts().size(), 1u) << second.state().message.value_or("");
  EXPECT_EQ(second.harness.store->accounts()[0].displayName, "Ana Renamed");
  ASSERT_EQ(AliasStore::load(second.defaults, account.email).size(), 1u);

  auto secondApp = second.openApp();
  ASSERT_EQ(secondApp->state().accounts.size(), 1u);
  EXPECT_EQ(secondApp->state().accounts[0].name, "Ana Renamed");
  secondApp->settings().setUndoSendSeconds(0);
  const std::string marker = std::to_string(::getpid());
  struct Case {
    std::string fromAddress;
    std::string from;
  } cases[] = {
      {"u1@example.test", "Ana Renamed <u1@example.test>"},
      {"sales@example.test", "Sales Desk <sales@example.test>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fromAddress);
    ComposeRequest request;
    request.fromAccount = secondApp->state().accounts[0].key;
    request.fromAddress = c.fromAddress;
    const std::string text = "From the second computer as " + c.fromAddress + " " + marker;
    QWidget host;
    ASSERT_TRUE(sendFromComposer(*secondApp, request, text, host, std::string("client@example.test"), nullptr, [&] {
      second.drainOutboxes();
      second.clock.advance(0.5);
    })) << secondApp->toast();
    const auto sent = sentWith(servers.smtp(), text);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "u1@example.test");
    EXPECT_EQ(sent[0].second, c.from);
  }
  secondApp.reset();
  firstApp.reset();
}

TEST_F(DeviceSyncPeerTest, TheLoopRunsEveryFifteenSecondsAndTenQuickSettingChangesMakeOneQuietRound) {
  EngineServers servers(1);
  Computer first(servers);
  Computer second(servers);
  pair(first, second);
  ASSERT_TRUE(first.idle());
  const std::string reads = "/records";
  // The loop: nothing before 15 virtual seconds have passed since its last round, a round then.
  ASSERT_TRUE(first.loopRound());
  const int readsBefore = first.transport->count("GET", reads);
  first.clock.advance(14.9);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(first.transport->count("GET", reads), readsBefore);
  const auto beforeTick = first.lastSync();
  first.clock.advance(0.1);
  ASSERT_TRUE(spinUntil([&] { return first.lastSync() != beforeTick; }));
  EXPECT_GT(first.transport->count("GET", reads), readsBefore);

  // Ten changes 0.1 s apart, then calm: one settings write, 2 s after the last change.
  const int writesBefore = first.transport->count("PUT", "records/settings");
  for (int i = 0; i < 10; ++i) {
    first.settings.setMarkAsRead(i % 2 ? "never" : "after5s");
    first.clock.advance(0.1);
  }
  first.clock.advance(1.85);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(first.transport->count("PUT", "records/settings"), writesBefore);
  const auto beforeQuiet = first.lastSync();
  first.clock.advance(0.1);
  ASSERT_TRUE(spinUntil([&] { return first.lastSync() != beforeQuiet; }));
  EXPECT_EQ(first.transport->count("PUT", "records/settings"), writesBefore + 1);
  ASSERT_TRUE(second.loopRound());
  EXPECT_EQ(second.settings.markAsRead(), "never");
}

TEST_F(DeviceSyncPeerTest, AStalledOrRefusingRelayGivesItsSentenceAndTheNextRoundRecovers) {
  EngineServers servers(1);
  Computer first(servers);
  Computer second(servers);
  pair(first, second);

  // The relay answers 503 to the round's read: the refusal's sentence, the status's last error.
  relay.fail("GET /v1/mailbox", 503);
  first.model->syncNow();
  ASSERT_TRUE(first.idle());
  EXPECT_EQ(first.state().message, "The sync relay refused the request (503 forced).");
  EXPECT_TRUE(first.state().status->lastError.has_value());
  first.settings.setReadingPane("bottom");
  first.model->syncNow();
  ASSERT_TRUE(first.idle());
  EXPECT_FALSE(first.state().status->lastError.has_value());
  // The failure's sentence stays until another operation sets one.
  EXPECT_EQ(first.state().message, "The sync relay refused the request (503 forced).");

  // A stalled request: the operation shows busy while the main thread goes on; the loop's tick
  // passes without a round; the stall ends as an unreachable relay.
  first.transport->stall("/records");
  first.model->syncNow();
  ASSERT_TRUE(spinUntil([&] { return first.transport->stalled(); }));
  EXPECT_TRUE(first.state().busy());
  const int requests = first.transport->count("");
  first.clock.advance(15);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(first.transport->count(""), requests);
  first.model->cancelPairing();
  EXPECT_EQ(first.state().pairing.kind, DeviceSyncPairing::Kind::idle);
  first.transport->release();
  ASSERT_TRUE(first.idle());
  EXPECT_EQ(first.state().message, "Could not reach the sync relay.");
  // The next round recovers (a round still in flight from before the stall may answer first).
  ASSERT_TRUE(spinUntil([&] {
    if (!first.state().status->lastError) return true;
    if (first.state().running == 0) first.model->syncNow();
    return false;
  }));
  ASSERT_TRUE(second.loopRound());
  EXPECT_EQ(second.settings.readingPane(), "bottom");
}

TEST_F(DeviceSyncPeerTest, TheAgentsSummaryGoesOutOnceItSettlesAndAgainOnlyWhenItOrTheKeysChange) {
  EngineServers servers(1);
  Computer first(servers);
  Computer second(servers);
  pair(first, second);
  ASSERT_TRUE(first.idle());
  // A loop round now: the next one is 15 s away, after the steps below that count on none.
  ASSERT_TRUE(first.loopRound());
  ASSERT_TRUE(first.settled());
  testsupport::TestAgentRuntime agents;
  first.model->watchAgents(agents);
  auto published = [&] { return first.transport->count("PUT", "records/agents"); };

  // Changes 4 s apart: nothing until 5 s after the last one, then one record.
  agents.setMaster(true);
  first.clock.advance(4);
  agents.setPermission("send_message", true);
  agents.setAccountExcluded("hidden@example.test", true);
  agents.policy().register_("kitchen", "Kitchen agent", {}, std::nullopt);
  agents.refresh();
  first.clock.advance(4.5);
  ASSERT_TRUE(first.settled());
  EXPECT_EQ(published(), 0);
  first.clock.advance(0.5);
  ASSERT_TRUE(spinUntil([&] { return published() == 1; }));
  ASSERT_TRUE(first.settled());

  // The other computer opens it: the summary as the runtime has it, under the group's epoch.
  const auto [epoch, record] = agentsOnRelay(second);
  EXPECT_EQ(epoch, first.state().status->epoch);
  EXPECT_EQ(record.contentFingerprint(),
            mcpkit::MCPAgentsRecord(agents.state(), agents.log(), Date::now()).contentFingerprint());
  EXPECT_TRUE(record.enabled);
  EXPECT_NE(std::find(record.permissions.begin(), record.permissions.end(), "send_message"), record.permissions.end());
  EXPECT_EQ(record.excludedAccounts, std::vector<std::string>{"hidden@example.test"});
  ASSERT_EQ(record.agents.size(), 1u);
  EXPECT_EQ(record.agents[0].name, "Kitchen agent");

  // Unchanged, it does not go out again: not with a loop round, not after a signal that changed
  // nothing (the summary's build time alone differs).
  ASSERT_TRUE(first.loopRound());
  ASSERT_TRUE(first.settled());
  agents.refresh();
  first.clock.advance(5);
  ASSERT_TRUE(first.settled());
  EXPECT_EQ(published(), 1);
  // Sync now sends it anyway, and shows its failure.
  first.model->syncNow();
  ASSERT_TRUE(first.idle());
  EXPECT_EQ(published(), 2);
  relay.fail("records/agents", 503);
  first.model->syncNow();
  ASSERT_TRUE(first.idle());
  EXPECT_EQ(published(), 3);
  EXPECT_EQ(first.state().message, "The sync relay refused the request (503 forced).");

  // A change goes out once its calm has passed.
  agents.setPermission("send_message", false);
  first.clock.advance(5);
  ASSERT_TRUE(spinUntil([&] { return published() == 4; }));
  ASSERT_TRUE(first.settled());
  const auto changed = agentsOnRelay(second).second.permissions;
  EXPECT_EQ(std::find(changed.begin(), changed.end(), "send_message"), changed.end());

  // New keys: removing the second computer rotates them, and the unchanged summary goes out again
  // under the new epoch, which only the first computer can open.
  const int64_t before = first.state().status->epoch;
  first.model->revoke(second.state().status->deviceId);
  ASSERT_TRUE(first.idle());
  ASSERT_GT(first.state().status->epoch, before);
  ASSERT_TRUE(first.loopRound());
  ASSERT_TRUE(first.settled());
  EXPECT_EQ(published(), 5);
  EXPECT_EQ(agentsOnRelay(first).first, first.state().status->epoch);
  EXPECT_THROW(agentsOnRelay(second), std::exception);

  // Not paired: a change is dropped after its calm.
  first.model->leave();
  ASSERT_TRUE(first.idle());
  ASSERT_FALSE(first.state().isPaired());
  agents.setMaster(false);
  first.clock.advance(5);
  ASSERT_TRUE(first.settled());
  EXPECT_EQ(published(), 5);
}

TEST_F(DeviceSyncPeerTest, ClosingTheAppDuringARoundLeavesTheStateItHadBefore) {
  EngineServers servers(1);
  Computer first(servers);
  Computer second(servers);
  pair(first, second);
  const std::string mailboxDevice = first.state().status->deviceId;

  first.transport->stall("/records");
  first.model->syncNow();
  ASSERT_TRUE(spinUntil([&] { return first.transport->stalled(); }));
  std::weak_ptr<DeviceSync> coordinator = first.model->coordinator();
  first.model.reset();
  // The model's going stops the stalled request; the worker ends and lets go of the coordinator.
  ASSERT_TRUE(spinUntil([&] { return coordinator.expired(); }));

  auto reopened = DeviceSync::open(first.harness.dataFolder, first.harness.credentialStore, first.transport,
                                   std::make_shared<NoSettings>(), std::make_shared<NoAccounts>(),
                                   "Studio computer", "linux", relay.url());
  const SyncStatus status = reopened->status();
  EXPECT_TRUE(status.isPaired);
  EXPECT_FALSE(status.pairingLost);
  EXPECT_EQ(status.deviceId, mailboxDevice);
  EXPECT_EQ(status.devices.size(), 2u);
}

} // namespace
} // namespace brisvane
