// A flag change taken back (discarded by the user) leaves the row with the flags the server
// holds, whatever else is queued or in flight for the message: steps of one thread with the sync
// lane held, against Dovecot. A row left showing a mark the server lacks hides it from the
// user's next mark, which then queues nothing.

#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"
#include "support/MoveAnswerLostProbe.h"
#include "support/ServerCopies.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zarodido::flag_revert_peer {

using testsupport::awaitUntil;
using testsupport::EngineServers;
using testsupport::OutboxPeer;

struct Case {
  const char* name;
  const char* user;
  /// With the sync lane held, on alpha: 'r' mark read, 'u' mark unread, 's' star, 't' unstar,
  /// 'q' discard every queued item, 'w' wait until every item is in flight. Then the lane is
  /// let go.
  const char* steps;
  /// Whether, once the steps are settled, the server must hold each mark the steps made after
  /// their last discard (the user's last read mark and last star).
  bool lastMarksHeld = false;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class FlagRevertPeerTest : public ::testing::TestWithParam<Case> {
protected:
  static EngineServers& serversOnce() { return servers_.get(32, ""); }
  static void TearDownTestSuite() { servers_.clear(); }
  static testsupport::ServersOnFirstUse servers_;
};

testsupport::ServersOnFirstUse FlagRevertPeerTest::servers_;

TEST_P(FlagRevertPeerTest, TheRowShowsTheServersFlagsAndTheNextMarkReachesIt) {
  const Case& c = GetParam();
  EngineServers& servers = serversOnce();
  const std::string user = c.user;
  auto& dovecot = servers.dovecot();
  OutboxPeer peer(servers, user, testsupport::noBackgroundBodies());
  dovecot.deliverAll(user, "INBOX",
                     {"From: Ann <ann@example.test>\r\nTo: someone@example.test\r\nSubject: "
                      "alpha\r\nMessage-ID: <" +
                      peer.messageID("alpha") +
                      ">\r\nDate: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\nHello there.\r\n"});
  peer.start();
  DefaultMailEngine& engine = *peer.harness.engine;
  auto runtime = engine.core().runtime(peer.account);
  const auto rows = testsupport::rowsBySubjects(peer, {"INBOX"});
  ASSERT_TRUE(rows.contains("alpha") && rows.at("alpha").size() == 1);
  const MessageID id = rows.at("alpha").front().id;

  {
    AsyncGate::Guard lane = runtime->gate(IMAPLane::sync).acquireGuard();
    for (const char* step = c.steps; *step; ++step) {
      switch (*step) {
      case 'r': engine.markRead({id}, true); break;
      case 'u': engine.markRead({id}, false); break;
      case 's': engine.setStarred({id}, true); break;
      case 't': engine.setStarred({id}, false); break;
      case 'q':
        for (const OutboxItem& item : peer.harness.store->items(peer.account))
          if (item.state == OutboxState::queued) engine.discardOutboxItem(item.id);
        break;
      case 'w':
        ASSERT_TRUE(awaitUntil([&] { return testsupport::outboxAllInFlight(peer); }));
        break;
      default: FAIL() << "unknown step " << *step;
      }
    }
  }
  auto settleAll = [&] {
    testsupport::settleOutbox(peer);
    EXPECT_TRUE(peer.harness.store->items(peer.account).empty()) << "items left";
  };
  settleAll();
  auto expectRowAsServer = [&](const char* when) {
    const auto copies = testsupport::serverCopies(dovecot, user, "INBOX", "alpha");
    const std::optional<StoredMessage> row = peer.harness.store->message(id);
    ASSERT_EQ(copies.size(), 1u) << when;
    ASSERT_TRUE(row.has_value()) << when;
    const std::string& flags = copies.front().flags;
    EXPECT_EQ(row->fields.flags.isSeen(), flags.find("\\Seen") != std::string::npos)
        << when << ": the read mark; the server holds '" << flags << "'";
    EXPECT_EQ(row->fields.flags.isFlagged(), flags.find("\\Flagged") != std::string::npos)
        << when << ": the star; the server holds '" << flags << "'";
  };
  expectRowAsServer("after the steps");
  if (c.lastMarksHeld) {
    const std::string steps = c.steps;
    const std::size_t discard = steps.rfind('q');
    const std::string after = discard == std::string::npos ? steps : steps.substr(discard + 1);
    const std::size_t read = after.find_last_of("ru");
    const std::size_t star = after.find_last_of("st");
    const auto held = testsupport::serverCopies(dovecot, user, "INBOX", "alpha");
    ASSERT_EQ(held.size(), 1u);
    if (read != std::string::npos) {
      EXPECT_EQ(held.front().flags.find("\\Seen") != std::string::npos, after[read] == 'r')
          << "the read mark made after the discard; the server holds '" << held.front().flags << "'";
    }
    if (star != std::string::npos) {
      EXPECT_EQ(held.front().flags.find("\\Flagged") != std::string::npos, after[star] == 's')
          << "the star made after the discard; the server holds '" << held.front().flags << "'";
    }
  }
  // The user's next marks are carried out, whatever the row showed.
  engine.markRead({id}, true);
  engine.setStarred({id}, true);
  settleAll();
  const auto copies = testsupport::serverCopies(dovecot, user, "INBOX", "alpha");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(copies.front().flags.find("\\Seen"), std::string::npos) << "the last read mark lost";
  EXPECT_NE(copies.front().flags.find("\\Flagged"), std::string::npos) << "the last star lost";
  expectRowAsServer("after the last marks");
}

INSTANTIATE_TEST_SUITE_P(
    FlagRevert, FlagRevertPeerTest,
    ::testing::Values(
        // An unread mark folded into the queued read mark, then discarded.
        Case{.name = "readUnreadDiscarded", .user = "u1", .steps = "ruq"},
        Case{.name = "starUnstarDiscarded", .user = "u2", .steps = "stq"},
        Case{.name = "readStarUnreadDiscarded", .user = "u3", .steps = "rsuq"},
        // Behind a read mark in flight: the unread mark discarded, or marked again after.
        Case{.name = "inFlightReadUnreadDiscarded", .user = "u4", .steps = "rwuq"},
        Case{.name = "inFlightReadUnreadReadDiscarded", .user = "u5", .steps = "rwurq"},
        Case{.name = "readUnreadDiscardedTwice", .user = "u6", .steps = "ruqruq"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    FlagRevertMarkedAgain, FlagRevertPeerTest,
    ::testing::Values(
        // A mark discarded, then made again before the discard is carried out: the row still
        // shows the discarded mark, and the mark made again must reach the server all the same.
        Case{.name = "starDiscardedStarredAgain", .user = "u7", .steps = "sqs",
             .lastMarksHeld = true},
        Case{.name = "readStarDiscardedBothAgain", .user = "u8", .steps = "rsqrs",
             .lastMarksHeld = true},
        // Unmarked again after the discard, then marked: the last mark is the one held.
        Case{.name = "starDiscardedUnstarredStarred", .user = "u9", .steps = "sqts",
             .lastMarksHeld = true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace zarodido::flag_revert_peer
