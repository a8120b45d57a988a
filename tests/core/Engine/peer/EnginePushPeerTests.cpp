// Push against a real Dovecot: mail delivered with doveadm while the engine idles becomes a
// new-mail event; with IDLE hidden by the server's capability line, polling finds it; a kicked
// connection comes back after the back-off; an IDLE connection cut off without a word (a NAT that
// forgot it) is noticed and replaced in time for the mail. Every wait of the engine runs on the
// harness's virtual clock, advanced here by hand.

#include "support/EngineHarness.h"
#include "support/SilencingStreams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <utility>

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
    // Emptied as well: a repeated run whose set-up fails must not delete them again.
    delete std::exchange(idling_, nullptr);
    delete std::exchange(polling_, nullptr);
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

// Waits until the server lists every session the engine has logged in as user and not logged out.
// The server's processes register a session without waiting for an answer, so one just logged in
// may not be listed yet, and a kick then leaves it alone. False after 60 s (a hang guard only).
bool serverListsTheEngineSessions(const testsupport::DovecotHarness& dovecot,
                                  const testsupport::EngineTraceLog& trace, const std::string& user) {
  const std::size_t sessions =
      trace.count("LOGIN") + trace.count("AUTHENTICATE") - trace.count("LOGOUT");
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    // One line a session after the header: "username proto pid ip".
    std::istringstream lines(dovecot.doveadm({"-f", "tab", "who", "-1", user}));
    std::size_t listed = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with(user + "\t")) ++listed;
    if (listed >= sessions) return true;
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(EnginePushPeerTest, AKickedConnectionReconnectsAfterTheBackOff) {
  EngineHarness harness(*idling_);
  harness.engine->start();
  addSynced(harness, "u2");
  ASSERT_TRUE(harness.trace->waitFor("IDLE"));
  ASSERT_TRUE(serverListsTheEngineSessions(idling_->dovecot(), *harness.trace, "u2"));

  idling_->dovecot().doveadm({"kick", "u2"});
  // The IDLE stream fails; the loop waits the first back-off entry (5 s) before reconnecting.
  ASSERT_TRUE(testsupport::awaitDeadlineIn(*harness.clock, 5));
  EXPECT_EQ(harness.trace->count("IDLE"), 1u);
  harness.clock->advance(5);
  ASSERT_TRUE(harness.trace->waitFor("IDLE", 2));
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

// Moves the clock to `at` once a wait of the engine ends exactly there (at most 60 s, a hang
// guard). Earlier wake-ups on the way belong to waits that have ended but not yet left the clock
// (the last step's) and are passed.
bool passUntilAWaitEndsAt(ManualClock& clock, Date at) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const std::optional<Date> next = clock.nextDeadline();
    if (next && *next == at) {
      clock.set(at);
      return true;
    }
    if (next && *next < at) {
      clock.set(*next);
      continue;
    }
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Stops the engine while the virtual clock runs on, so that the waits on a silenced connection
// (its reads, the goodbye's DONE) end; also when an assertion ends the test early.
struct StopsWithTheClockRunning {
  EngineHarness& harness;
  ~StopsWithTheClockRunning() {
    std::atomic<bool> stopped{false};
    std::thread pump([&] {
      while (!stopped) {
        harness.clock->advance(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    harness.engine->stop();
    stopped = true;
    pump.join();
  }
};

TEST_F(EnginePushPeerTest, MailArrivesWithinThreeMinutesOfASilentlyDroppedIdle) {
  // The app's time-outs (connect 20, read 60, IDLE renewal 1,500, command 120, bulk 600 s); the
  // sessions' deadlines and IDLE intervals run on the virtual clock as well.
  const ConnectionTimeouts appTimeouts{20, 60, 1500, 120, 600};
  std::shared_ptr<testsupport::SilencingStreams> streams;
  EngineHarness harness(
      *idling_, testsupport::noBackgroundBodies(), appTimeouts, true, false,
      [&](std::shared_ptr<const ByteStreamFactory> inner) {
        streams = std::make_shared<testsupport::SilencingStreams>(std::move(inner));
        return streams;
      },
      true);
  streams->clock = harness.clock;
  StopsWithTheClockRunning stops{harness};
  std::atomic<int> continuations{0};
  std::atomic<int> dones{0};       // what a failure says of the client's side
  std::atomic<int> serverLines{0};
  harness.trace->observer = [&](ProtocolTraceDirection direction, const std::string& line) {
    if (direction == ProtocolTraceDirection::serverToClient) {
      ++serverLines;
      if (line == "+") ++continuations;
    }
    if (direction == ProtocolTraceDirection::clientToServer && line == "DONE") ++dones;
  };
  harness.engine->start();
  const AccountID id = addSynced(harness, "u3");
  ASSERT_TRUE(harness.trace->waitFor("IDLE"));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (continuations == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GT(continuations, 0) << "the server is idling";
  ASSERT_TRUE(testsupport::accountSettles(*harness.engine, id)); // the IDLE cycle's catch-up sync

  // "+ idling", then nothing ever again; the mail arrives on the server meanwhile.
  auto events = harness.engine->events();
  const Date dropped = harness.clock->now();
  ASSERT_EQ(streams->silenceIdlers(), 1);
  const int linesAtTheDrop = serverLines;
  idling_->deliver("u3", plainMessage("After a silent drop", "silent-1@example.test"));

  // Two quiet reads of 60 s end the IDLE; DONE goes unanswered for 15 s and the connection is
  // dropped; the reconnect follows the first back-off (5 s), and its catch-up sync finds the mail.
  for (double at : {60.0, 120.0, 135.0, 140.0}) {
    ASSERT_TRUE(passUntilAWaitEndsAt(*harness.clock, dropped.addingTimeInterval(at)))
        << "no wait of the engine ends " << at << " s after the drop; the next ends "
        << harness.clock->nextDeadline().value_or(dropped).timeIntervalSince(dropped)
        << " s after; DONE sent " << dones << " times, server lines since the drop "
        << serverLines - linesAtTheDrop;
  }
  auto event = nextMatching(*events, isNewMail);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->as<NewMailEvent>()->messages.at(0).subject, "After a silent drop");
  const double took = harness.clock->now().timeIntervalSince(dropped);
  EXPECT_LE(took, 180.0);
  std::cout << "[ figures  ] new mail " << took << " s (virtual) after the IDLE connection went silent\n";
}

} // namespace zarodido::engine_push_peer
