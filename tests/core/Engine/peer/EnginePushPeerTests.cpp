// Push against a real Dovecot: mail delivered with doveadm while the engine idles becomes a
// new-mail event; with IDLE hidden by the server's capability line, polling finds it; a kicked
// connection comes back after the back-off. Every wait of the engine runs on the harness's
// virtual clock, advanced here by hand.

#include "support/EngineHarness.h"

#include <gtest/gtest.h>

namespace zarodido::engine_push_peer {

using testsupport::EngineHarness;
using testsupport::EngineServers;
using testsupport::nextMatching;
using testsupport::plainMessage;

bool isNewMail(const EngineEvent& event) { return event.kind() == EngineEvent::Case::newMail; }

class EnginePushPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    idling_ = new EngineServers(6);
    polling_ = new EngineServers(4, testsupport::DovecotHarness::hidingCapabilities({"IDLE"}));
  }
  static void TearDownTestSuite() {
    delete idling_;
    delete polling_;
  }

  // Adds the user's account and waits until its first sync has finished.
  static AccountID addSynced(EngineHarness& harness, const std::string& user) {
    auto events = harness.engine->events();
    const AccountID id = harness.engine->addAccount(harness.servers().request(user)).config.id;
    EXPECT_TRUE(nextMatching(*events, [&](const EngineEvent& event) {
      const auto* changed = event.as<EngineEvent::AccountChanged>();
      return changed && changed->summary.lastSyncedAt.has_value();
    }));
    return id;
  }

  static EngineServers* idling_;
  static EngineServers* polling_;
};

EngineServers* EnginePushPeerTest::idling_ = nullptr;
EngineServers* EnginePushPeerTest::polling_ = nullptr;

TEST_F(EnginePushPeerTest, MailDeliveredWhileIdlingBecomesANewMailEvent) {
  EngineHarness harness(*idling_);
  harness.engine->start();
  const AccountID id = addSynced(harness, "u1");
  ASSERT_TRUE(harness.trace->waitFor("IDLE"));
  auto events = harness.engine->events();

  idling_->deliver("u1", plainMessage("While idling", "idle-1@example.test"));
  // The notice schedules the inbox sync one virtual second later; nothing is synced before.
  ASSERT_TRUE(
      testsupport::awaitDeadlineIn(*harness.clock, harness.engine->core().tuning().idleDebounce));
  harness.clock->advance(harness.engine->core().tuning().idleDebounce);
  auto event = nextMatching(*events, isNewMail);
  ASSERT_TRUE(event);
  const NewMailEvent& mail = *event->as<NewMailEvent>();
  EXPECT_EQ(mail.accountID, id);
  EXPECT_EQ(mail.totalNew, 1);
  ASSERT_EQ(mail.messages.size(), 1u);
  EXPECT_EQ(mail.messages[0].subject, "While idling");
}

TEST_F(EnginePushPeerTest, WithoutIdlePollingFindsTheMail) {
  EngineHarness harness(*polling_);
  harness.engine->start();
  addSynced(harness, "u1");
  auto events = harness.engine->events();
  polling_->deliver("u1", plainMessage("Polled", "poll-1@example.test"));

  // The poll loop waits pollInterval (300 s) on the virtual clock and then syncs the inbox.
  ASSERT_TRUE(testsupport::awaitDeadlineIn(*harness.clock, 300));
  harness.clock->advance(300);
  auto event = nextMatching(*events, isNewMail);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->as<NewMailEvent>()->messages.at(0).subject, "Polled");
  EXPECT_EQ(harness.trace->count("IDLE"), 0u);
}

TEST_F(EnginePushPeerTest, AKickedConnectionReconnectsAfterTheBackOff) {
  EngineHarness harness(*idling_);
  harness.engine->start();
  addSynced(harness, "u2");
  ASSERT_TRUE(harness.trace->waitFor("IDLE"));

  idling_->dovecot().doveadm({"kick", "u2"});
  // The IDLE stream fails; the loop waits the first back-off entry (5 s) before reconnecting.
  ASSERT_TRUE(testsupport::awaitDeadlineIn(*harness.clock, 5));
  EXPECT_EQ(harness.trace->count("IDLE"), 1u);
  harness.clock->advance(5);
  EXPECT_TRUE(harness.trace->waitFor("IDLE", 2));
  // The kick closed the pooled sync session too: the catch-up sync of the new IDLE cycle meets
  // it and tries its pass again after the first retry delay (2 s), on a fresh session.
  ASSERT_TRUE(testsupport::awaitDeadlineIn(*harness.clock, 2));
  harness.clock->advance(2);

  auto events = harness.engine->events();
  idling_->deliver("u2", plainMessage("After the kick", "kick-1@example.test"));
  ASSERT_TRUE(
      testsupport::awaitDeadlineIn(*harness.clock, harness.engine->core().tuning().idleDebounce));
  harness.clock->advance(harness.engine->core().tuning().idleDebounce);
  EXPECT_TRUE(nextMatching(*events, isNewMail));
}

} // namespace zarodido::engine_push_peer
