// While the push connection idles on a real Dovecot's inbox, every folder still follows the
// server: a first sync that fails on a bad answer (its run's own attempts used up) comes again on
// the retry delays and fills the folder within a minute, and a flag set and a message moved out
// by another client in a folder other than the inbox reach the app within the poll interval
// (Dovecot offers CONDSTORE, so an unchanged folder costs one STATUS). Every wait of the engine
// runs on the harness's virtual clock, moved here to each wait the engine starts.

#include "support/EngineFaultyAnswers.h"
#include "support/EngineSyncPeer.h"

#include <gtest/gtest.h>

#include <future>

namespace zarodido::engine_freshness_peer {

using testsupport::DatedMessage;
using testsupport::EngineHarness;
using testsupport::EngineServers;
using testsupport::FaultyAnswers;
using testsupport::storedFolder;
using testsupport::storedUIDs;
using testsupport::syncAll;

std::vector<DatedMessage> messages(const std::string& tag, int count) {
  return testsupport::wordyMessages(tag, count, "fresh.test", "egret");
}

/// Moves the virtual clock to each wait the engine starts, at most `most` seconds ahead (the
/// poll's wait is always pending beside them), until done holds or `within` seconds of virtual
/// time have passed. True when done held in time. Bounded by 60 s of real time (a hang guard).
template <class Done>
bool withinVirtual(ManualClock& clock, double within, double most, Done done) {
  const Date start = clock.now();
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > guard) return false;
    if (auto next = clock.nextDeadline(); next && *next > clock.now() &&
                                          next->timeIntervalSince(clock.now()) <= most &&
                                          next->timeIntervalSince(start) <= within)
      clock.set(*next);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return clock.now().timeIntervalSince(start) <= within;
}

class EngineFreshnessPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(3); }
  static void TearDownTestSuite() { delete std::exchange(servers_, nullptr); }
  static inline EngineServers* servers_ = nullptr;
};

// The push connection idles on the inbox and its catch-up sync is the inbox's first sync, whose
// date search gets a bad answer at each of the run's attempts (the first and its retries after
// 2 s and 6 s), so that the run fails and the account shows the error. Once the server answers
// soundly again, the run comes again on the retry delays and fills the inbox within a minute,
// while the push connection idles on it and nothing new arrives.
TEST_F(EngineFreshnessPeerTest, ATransientErrorOnTheFirstSyncHealsWithinAMinuteWithPushUp) {
  std::atomic<bool> healed{false};
  auto answers = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [](const std::string& command) { return command.find(" UID SEARCH ") != std::string::npos; },
      [&](int) { return !healed; }, "$T ZZZ garbled beyond reading", true});
  EngineHarness harness(*servers_, testsupport::noBackgroundBodies(),
                        ConnectionTimeouts{10, 20, 1500, 20, 40}, true, false,
                        [&](std::shared_ptr<const ByteStreamFactory> inner) {
                          return testsupport::faultyStreams(std::move(inner), answers);
                        });
  testsupport::appendDated(harness, "u1", "INBOX", messages("m", 30));
  const AccountID id = testsupport::storedAccount(harness, "u1");
  auto events = harness.engine->events();
  harness.engine->start();
  ASSERT_TRUE(harness.trace->waitFor("IDLE")) << "the push connection never idled";
  bool failed = false;
  ASSERT_TRUE(withinVirtual(*harness.clock, 30, 30, [&] {
    while (auto event = events->tryNext())
      failed = failed || event->kind() == EngineEvent::Case::syncError;
    return failed;
  })) << "the catch-up sync never failed";
  EXPECT_EQ(answers->faulted(), 3);
  const FolderID inbox = storedFolder(*harness.store, id, "INBOX").id;
  ASSERT_TRUE(storedUIDs(*harness.store, inbox).empty());
  EXPECT_EQ(testsupport::statusOf(*harness.engine, id).kind(), AccountStatus::Case::error);

  healed = true;
  EXPECT_TRUE(withinVirtual(*harness.clock, 60, 60, [&] {
    return storedUIDs(*harness.store, inbox).size() == 30u &&
           storedFolder(*harness.store, id, "INBOX").cursor.initialWindowComplete &&
           testsupport::statusOf(*harness.engine, id) == AccountStatus::idle();
  })) << storedUIDs(*harness.store, inbox).size() << " of 30 stored, "
      << testsupport::statusOf(*harness.engine, id);
}

// Another client sets a flag on a message of Projects and moves another out of it (to Archive)
// while the engine idles on the inbox: both reach the app (a flagsChanged and a messagesRemoved
// for those messages, and the store) within the poll interval, without a refresh.
TEST_F(EngineFreshnessPeerTest, AFlagAndAMoveByAnotherClientOutsideTheInboxArriveWithinThePoll) {
  EngineHarness harness(*servers_, testsupport::noBackgroundBodies());
  for (const char* mailbox : {"Projects", "Archive"})
    servers_->dovecot().doveadm({"mailbox", "create", "-u", "u2", mailbox});
  testsupport::appendDated(harness, "u2", "INBOX", messages("in", 3));
  testsupport::appendDated(harness, "u2", "Projects", messages("p", 5));
  const AccountID id = testsupport::storedAccount(harness, "u2");
  harness.engine->start();
  ASSERT_FALSE(syncAll(harness, id));
  ASSERT_TRUE(harness.trace->waitFor("IDLE")) << "the push connection never idled";
  ASSERT_TRUE(testsupport::accountSettles(*harness.engine, id));
  const FolderRecord projects = storedFolder(*harness.store, id, "Projects");
  std::map<uint32_t, MessageID> byUID;
  for (const LocalUIDEntry& entry : harness.store->localEntries(projects.id, std::nullopt))
    byUID.emplace(entry.uid.rawValue(), entry.id);
  ASSERT_EQ(byUID.size(), 5u);
  auto events = harness.engine->events();

  servers_->dovecot().doveadm(
      {"flags", "add", "-u", "u2", "\\Flagged", "mailbox", "Projects", "uid", "2"});
  servers_->dovecot().doveadm({"move", "-u", "u2", "Archive", "mailbox", "Projects", "uid", "4"});

  bool flagged = false;
  bool removed = false;
  const double interval = EngineTuning().pollInterval;
  EXPECT_TRUE(withinVirtual(*harness.clock, interval, interval, [&] {
    while (auto event = events->tryNext()) {
      if (const auto* flags = event->as<EngineEvent::FlagsChanged>())
        flagged = flagged || std::count(flags->messageIDs.begin(), flags->messageIDs.end(),
                                        byUID.at(2)) > 0;
      if (const auto* gone = event->as<EngineEvent::MessagesRemoved>())
        removed = removed || std::count(gone->messageIDs.begin(), gone->messageIDs.end(),
                                        byUID.at(4)) > 0;
    }
    return flagged && removed;
  })) << (flagged ? "" : "no flag change; ") << (removed ? "" : "no removal");
  const std::optional<StoredMessage> marked = harness.store->message(byUID.at(2));
  ASSERT_TRUE(marked);
  EXPECT_TRUE(marked->fields.flags.system.contains(MessageFlags::System::flagged));
  EXPECT_FALSE(harness.store->message(byUID.at(4)));
}

} // namespace zarodido::engine_freshness_peer
