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

#include "MIME/MIMEHeaderCodec.h"
#include "Operations/AliasStore.h"
#include "Support/Text/Base64.h"
#include "app/AgentAccess/TestAgentRuntime.h"
#include "app/DeviceSyncPeer/PairedComputers.h"
#include "app/peer/ComposerSend.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

namespace brisvane::devicesync_peer {
namespace {
using brisvane::testsupport::sendFromComposer;

TEST_F(DeviceSyncPeerTest, TwoComputersPairByCodeAndShareSettingsAndAnApprovedAccountUntilOneIsRemoved) {
  EngineServers servers(1);
  Computer first(servers);
  Computer second(servers);
  first.harness.engine->addAccount(servers.request("u1"));
  first.settings.setMarkAsRead("never");
  first.settings.setAiKey("sk-first-secret-key");

  ASSERT_NO_FATAL_FAILURE(pair(first, second));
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

TEST_F(DeviceSyncPeerTest, ARenamedAccountAndItsAliasesReachThePairedComputerWhichSendsWithThem) {
  EngineServers servers(1);
  Computer first(servers);
  Computer second(servers);
  first.harness.engine->addAccount(servers.request("u1"));
  // On the first computer the user renames the account in its sheet and adds a send-from alias.
  auto firstApp = first.openApp();
  ASSERT_TRUE(Computer::showsAccounts(*firstApp));
  ASSERT_EQ(firstApp->state().accounts.size(), 1u);
  const AccountDef account = firstApp->state().accounts[0];
  std::optional<AccountEdits> edits = firstApp->driver().engineServerEdits(account.key);
  ASSERT_TRUE(edits);
  edits->name = "Ana Renamed";
  firstApp->updateAccount(account.key, *edits);
  AliasStore::save(first.defaults, account.email, {SendAlias("a1", "Sales Desk", "sales@example.test", "")});
  ASSERT_TRUE(spinUntil([&] { return first.harness.store->accounts().at(0).displayName == "Ana Renamed"; }))
      << "the engine's record, which device sync shares, carries the new name";

  ASSERT_NO_FATAL_FAILURE(pair(first, second));
  // The second computer has no account of its own to copy: confirming copies nothing and says so.
  ASSERT_TRUE(second.state().status->awaitingUploadConfirmation);
  EXPECT_TRUE(second.state().status->heldAccounts.empty());
  second.model->confirmUpload();
  ASSERT_TRUE(second.idle());
  EXPECT_EQ(second.state().message, "This computer has no accounts to copy.");

  // "Add here" on the second computer: the account arrives with its new name, its aliases with
  // the settings.
  ASSERT_NO_FATAL_FAILURE(addOffered(second));
  ASSERT_EQ(second.harness.store->accounts().size(), 1u);
  EXPECT_EQ(second.harness.store->accounts()[0].displayName, "Ana Renamed");
  ASSERT_EQ(AliasStore::load(second.defaults, account.email).size(), 1u);

  auto secondApp = second.openApp();
  ASSERT_TRUE(Computer::showsAccounts(*secondApp));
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
  ASSERT_NO_FATAL_FAILURE(pair(first, second));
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
  ASSERT_NO_FATAL_FAILURE(pair(first, second));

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
  ASSERT_NO_FATAL_FAILURE(pair(first, second));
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
  ASSERT_NO_FATAL_FAILURE(pair(first, second));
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
} // namespace brisvane::devicesync_peer
