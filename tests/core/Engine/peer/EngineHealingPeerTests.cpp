// One bad answer from a real Dovecot, swapped in inside TLS (tests/support/EngineFaultyAnswers.h):
// a first sync whose summary fetch gets a garbled completion or a literal of 4,000,000,000 bytes
// once narrows that chunk on a new connection and stores every message in the same pass; one that
// gets a bad answer every time stores nothing and shows the error after its bounded attempts; an offline copy told three
// times that the server is unavailable goes on after its back-off and stores every body without
// another pass. Waits are on the engine's virtual clock. (A connection reset in the middle of a
// body: EngineOfflineCopyPeerTests.)
//
// The servers hide IDLE, so the engine polls on its virtual clock, far beyond every back-off
// here; accounts are stored rather than added, so the only sync runs are the tests' own.

#include "support/EngineFaultyAnswers.h"
#include "support/EngineSyncPeer.h"

#include <gtest/gtest.h>

#include <future>

namespace zarodido::engine_healing_peer {

using testsupport::DatedMessage;
using testsupport::EngineHarness;
using testsupport::EngineServers;
using testsupport::FaultyAnswers;
using testsupport::storedFolder;
using testsupport::storedUIDs;
using testsupport::syncAll;
using testsupport::syncErrorCount;

std::vector<DatedMessage> messages(const std::string& tag, int count) {
  return testsupport::wordyMessages(tag, count, "heal.test", "heron");
}

bool isSummaryFetch(const std::string& command) {
  return command.find(" UID FETCH ") != std::string::npos &&
         command.find("INTERNALDATE") != std::string::npos;
}
bool isBodyFetch(const std::string& command) {
  return command.find(" UID FETCH ") != std::string::npos &&
         command.find("BODY.PEEK[]") != std::string::npos;
}

class EngineHealingPeerTest : public testsupport::PollingServersTest {};

TEST_F(EngineHealingPeerTest, AFirstSyncAfterOneBadSummaryAnswerStoresEverythingInTheSameRun) {
  const std::string garbled = "$T ZZZ garbled beyond reading";
  const std::string hugeLiteral = "* 1 FETCH (UID 1 BODY[HEADER.FIELDS (DATE)] {4000000000}";
  struct Case {
    const char* name;
    const char* user;
    std::string completion;
    std::function<bool(int)> faulted;
    std::vector<double> waits;
    std::optional<ProtocolIssueKind> fails; // the server answers badly every time: the error
  };
  // Once: the chunk is narrowed on a new connection, no wait. Every time: no message can be read,
  // none is pinned on, the run's bounded attempts end with the error.
  const std::vector<Case> cases = {
      {"a garbled completion once", "u1", garbled, [](int n) { return n == 2; }, {}, {}},
      {"a literal of 4,000,000,000 bytes once", "u2", hugeLiteral, [](int n) { return n == 3; },
       {}, {}},
      {"a garbled completion every time", "u3", garbled, [](int) { return true; }, {2, 6},
       ProtocolIssueKind::malformedResponse},
      {"a literal of 4,000,000,000 bytes every time", "u4", hugeLiteral, [](int) { return true; },
       {2, 6}, ProtocolIssueKind::responseTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineTuning tuning = testsupport::noBackgroundBodies();
    tuning.firstChunkSize = 5;
    tuning.summaryChunkSize = 5;
    auto answers = std::make_shared<FaultyAnswers>(
        FaultyAnswers::Rule{isSummaryFetch, c.faulted, c.completion, false});
    EngineHarness harness(*servers_, tuning, ConnectionTimeouts{10, 20, 1500, 20, 40}, true,
                          false, [&](std::shared_ptr<const ByteStreamFactory> inner) {
                            return testsupport::faultyStreams(std::move(inner), answers);
                          });
    testsupport::appendDated(harness, c.user, "INBOX", messages("m", 30));
    const AccountID id = testsupport::storedAccount(harness, c.user);
    harness.engine->start();
    auto events = harness.engine->events();

    auto run = std::async(std::launch::async, [&] { return syncAll(harness, id); });
    for (double wait : c.waits) {
      ASSERT_TRUE(testsupport::awaitDeadlineIn(*harness.clock, wait)) << "the back-off";
      harness.clock->advance(wait);
    }
    const std::optional<MailError> error = run.get();
    if (c.fails)
      EXPECT_GT(answers->faulted(), 3);
    else
      EXPECT_EQ(answers->faulted(), 1);
    if (c.fails) {
      EXPECT_TRUE(storedUIDs(*harness.store, storedFolder(*harness.store, id, "INBOX").id).empty());
      ASSERT_TRUE(error);
      const auto* violation = error->as<MailError::ProtocolViolation>();
      ASSERT_TRUE(violation) << error->errorDescription();
      EXPECT_EQ(violation->kind, *c.fails);
      EXPECT_EQ(testsupport::statusOf(*harness.engine, id), AccountStatus::error(*error));
      EXPECT_EQ(syncErrorCount(*events), 1u);
      continue;
    }
    EXPECT_FALSE(error) << error->errorDescription();
    const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
    EXPECT_TRUE(inbox.cursor.initialWindowComplete);
    EXPECT_EQ(storedUIDs(*harness.store, inbox.id), testsupport::serverUIDs(*servers_, c.user));
    EXPECT_EQ(storedUIDs(*harness.store, inbox.id).size(), 30u);
    EXPECT_EQ(syncErrorCount(*events), 0u);
    EXPECT_EQ(testsupport::statusOf(*harness.engine, id), AccountStatus::idle());
  }
}

TEST_F(EngineHealingPeerTest, AnOfflineCopyToldThreeTimesTheServerIsUnavailableGoesOn) {
  EngineTuning tuning;
  tuning.prefetchBodyCount = 0;
  tuning.offlineBodies = true;
  auto answers = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      isBodyFetch, [](int n) { return n <= 3; }, "$T NO [UNAVAILABLE] backend busy", true});
  EngineHarness harness(*servers_, tuning, ConnectionTimeouts{10, 20, 1500, 20, 40}, true, false,
                        [&](std::shared_ptr<const ByteStreamFactory> inner) {
                          return testsupport::faultyStreams(std::move(inner), answers);
                        });
  testsupport::appendDated(harness, "u5", "INBOX", messages("b", 20));
  const AccountID id = testsupport::storedAccount(harness, "u5");
  harness.engine->start();
  ASSERT_FALSE(syncAll(harness, id));
  const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
  const std::size_t lists = harness.trace->count("LIST");
  for (double wait : {2.0, 6.0, 30.0}) {
    ASSERT_TRUE(testsupport::awaitDeadlineIn(*harness.clock, wait)) << "the back-off";
    EXPECT_EQ(harness.store->messagesMissingBody(inbox.id, 100, 0).size(), 20u);
    harness.clock->advance(wait);
  }
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*harness.engine, id));
  EXPECT_EQ(answers->faulted(), 3);
  EXPECT_TRUE(harness.store->messagesMissingBody(inbox.id, 100, 0).empty());
  EXPECT_EQ(harness.trace->count("LIST"), lists) << "no new pass";
  auto runtime = harness.engine->core().runtime(id);
  EXPECT_TRUE(harness.engine->core().isolated(
      [&](const ActorMutex::Held& held) { return runtime->offlineFailed(held).empty(); }));
}

} // namespace zarodido::engine_healing_peer
