// One message whose every answer a real Dovecot gives goes wrong on its way (rewritten inside TLS,
// tests/support/EngineMessageFaults.h): a literal that announces fewer or more bytes than it
// carries, a NO for every command that names it, UID 0, a structure that opens one more list
// than it closes, a BYE in the middle of the answer. Whatever the fault, the first sync completes
// the folder in one run, every other message stored as it is, the bad one kept by its UID (with
// what could be read of it) and reported once; the next pass does not ask for it again.
//
// The servers hide IDLE, so the engine polls on its virtual clock, far beyond the test; accounts
// are stored rather than added, so the only sync runs are the test's own.

#include "support/EngineMessageFaults.h"
#include "support/EngineSyncPeer.h"

#include "Contracts/MailEngineExtras.h"

#include <gtest/gtest.h>

namespace zarodido::engine_answer_faults_peer {

using testsupport::DatedMessage;
using testsupport::EngineHarness;
using testsupport::MessageFaults;
using testsupport::storedFolder;
using testsupport::storedUIDs;
using testsupport::syncAll;

class EngineAnswerFaultsPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    servers_ = new testsupport::EngineServers(
        6, testsupport::DovecotHarness::hidingCapabilities({"IDLE"}));
  }
  static void TearDownTestSuite() { delete std::exchange(servers_, nullptr); }
  static inline testsupport::EngineServers* servers_ = nullptr;
};

TEST_F(EngineAnswerFaultsPeerTest, TheFolderCompletesAndTheBadOneIsKeptAndReportedOnce) {
  struct Case {
    const char* name;
    const char* user;
    MessageFaults::Kind kind;
    std::optional<std::string> subject; // what the kept message shows, where it is certain
  };
  constexpr uint32_t bad = 17;
  const std::vector<Case> cases = {
      {"a literal short of its bytes", "u1", MessageFaults::Kind::literalShort, ""},
      {"a literal beyond its bytes", "u2", MessageFaults::Kind::literalLong, std::nullopt},
      {"NO for every command naming it", "u3", MessageFaults::Kind::refused, ""},
      {"UID 0", "u4", MessageFaults::Kind::uidZero, ""},
      {"an unbalanced structure", "u5", MessageFaults::Kind::unbalancedStructure, "m 16"},
      {"a BYE in the middle of its answer", "u6", MessageFaults::Kind::byeMidAnswer, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineTuning tuning = testsupport::noBackgroundBodies();
    tuning.syncRetryDelays = {}; // what it stores, it stores the first time
    tuning.firstChunkSize = 5;
    tuning.summaryChunkSize = 10;
    auto faults = std::make_shared<MessageFaults>(c.kind, bad);
    // Short session deadlines: a lying literal may leave the client waiting for bytes that never
    // come, which only the deadline ends.
    EngineHarness harness(*servers_, tuning, ConnectionTimeouts{5, 3, 1500, 3, 6}, true, false,
                          [&](std::shared_ptr<const ByteStreamFactory> inner) {
                            return testsupport::messageFaultStreams(std::move(inner), faults);
                          });
    std::vector<DatedMessage> messages;
    for (int i = 0; i < 30; ++i)
      messages.push_back({testsupport::plainMessage("m " + std::to_string(i),
                                                    "m" + std::to_string(i) + "@faults.test"),
                          static_cast<double>(30 - i)});
    testsupport::appendDated(harness, c.user, "INBOX", messages);
    testsupport::SummaryFetchLog fetches;
    fetches.install(*harness.trace);
    const AccountID id = testsupport::storedAccount(harness, c.user);
    harness.engine->start();
    auto events = harness.engine->events();

    const std::optional<MailError> error = syncAll(harness, id);
    EXPECT_FALSE(error) << error->errorDescription();
    EXPECT_GT(faults->faulted(), 0);
    const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
    EXPECT_TRUE(inbox.cursor.initialWindowComplete);
    const std::vector<uint32_t> onServer = testsupport::serverUIDs(*servers_, c.user);
    ASSERT_EQ(onServer.size(), 30u);
    EXPECT_EQ(storedUIDs(*harness.store, inbox.id), onServer) << "every message listed";
    for (const LocalUIDEntry& entry : harness.store->localEntries(inbox.id, std::nullopt)) {
      const StoredMessage message = *harness.store->message(entry.id);
      if (entry.uid.rawValue() != bad) {
        EXPECT_EQ(message.fields.subject, "m " + std::to_string(entry.uid.rawValue() - 1));
      } else if (c.subject) {
        EXPECT_EQ(message.fields.subject, *c.subject);
      }
    }
    std::vector<std::string> reported;
    while (auto event = events->tryNext()) {
      if (const auto* failure = event->as<EngineEvent::SyncError>())
        reported.push_back(failure->error.errorDescription());
    }
    EXPECT_EQ(reported, std::vector<std::string>{
                            MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                                         unreadableMessagesDetail("INBOX", 1))
                                .errorDescription()});
    EXPECT_EQ(harness.engine->core().accounts().summary(harness.engine->core().runtime(id))
                  .unreadableMessageCount,
              1);
    EXPECT_EQ(testsupport::statusOf(*harness.engine, id), AccountStatus::idle());

    // The next pass asks for no summary of it, and says nothing more.
    const std::size_t before = fetches.fetches().size();
    EXPECT_FALSE(syncAll(harness, id));
    const std::vector<std::vector<uint32_t>> all = fetches.fetches();
    for (std::size_t i = before; i < all.size(); ++i)
      EXPECT_EQ(std::count(all[i].begin(), all[i].end(), bad), 0) << "asked again";
    while (auto event = events->tryNext())
      EXPECT_NE(event->kind(), EngineEvent::Case::syncError);
  }
}

} // namespace zarodido::engine_answer_faults_peer
