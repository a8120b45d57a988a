// A move the server carried out whose answer the client never heard rightly, against Dovecot with
// the answer swapped inside TLS (tests/support/EngineFaultyAnswers.h): a NO [UNAVAILABLE] (tried
// again later), a NO the client takes as final, a garbled line, a BYE in place of the completion
// and then silence (the read times out and the connection is given up). The server's untagged answers to the command (its COPYUID, its EXPUNGE)
// are lost with it. What the user did next must still land: an undo (a move back to the inbox,
// asked once the archive's attempt has ended, as the app does), a read mark or a delete queued
// behind the move. And a move back whose source copy another client took away meanwhile leaves no
// row where the server has no copy. At the end the server holds the message once where the user
// put it, the store holds one row there bound to that copy, and nothing is queued.

#include "support/EngineFaultyAnswers.h"
#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"

#include <gtest/gtest.h>


namespace zarodido::move_answer_lost_peer {

using testsupport::EngineServers;
using testsupport::FaultyAnswers;
using testsupport::awaitUntil;
using testsupport::OutboxPeer;
using testsupport::plainMessage;

/// What the user does after the archive (whose answer is lost).
enum class Then {
  /// Undoes it once the archive's attempt has ended.
  undo,
  /// Marks the message read while the archive is on its way.
  markRead,
  /// Deletes it while the archive is on its way.
  delete_,
};

struct LostAnswer {
  const char* name;
  const char* user;
  /// The line the client gets for the archive's UID MOVE ("$T" is its tag).
  const char* completion;
  Then then;
  /// Where the server should hold the message at the end.
  const char* endsIn;
};

void PrintTo(const LostAnswer& c, std::ostream* out) { *out << c.name; }

constexpr const char* unavailable = "$T NO [UNAVAILABLE] try later";
constexpr const char* refused = "$T NO [SERVERBUG] internal error";
constexpr const char* garbled = "$T ZZZ garbled beyond reading";
constexpr const char* dropped = "* BYE shutting down"; // then the server ends the connection

class MoveAnswerLostPeerTest : public ::testing::TestWithParam<LostAnswer> {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(12); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static EngineServers* servers_;
};

EngineServers* MoveAnswerLostPeerTest::servers_ = nullptr;

TEST_P(MoveAnswerLostPeerTest, WhatTheUserDidNextLandsOnTheServerAndInTheStore) {
  const LostAnswer& c = GetParam();
  servers_->dovecot().doveadm({"mailbox", "create", "-u", c.user, "Archive"});
  // Only the first UID MOVE (the archive) is faulted; the server does it, the client hears the
  // completion of the case and nothing else the server said about it.
  auto answers = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [](const std::string& command) { return command.find(" UID MOVE ") != std::string::npos; },
      [](int n) { return n == 1; }, c.completion, true, std::string(c.completion) == dropped});
  OutboxPeer peer(*servers_, c.user, testsupport::noBackgroundBodies(),
                  [answers](std::shared_ptr<const ByteStreamFactory> inner) {
                    return testsupport::faultyStreams(std::move(inner), answers);
                  });
  servers_->deliver(c.user, plainMessage("Archived", peer.messageID("archived")));
  peer.start();
  DefaultMailEngine& engine = *peer.harness.engine;
  EngineCore& core = engine.core();
  const auto runtime = core.runtime(peer.account);
  const MessageID id = peer.local("archived");
  auto& store = *peer.harness.store;
  const auto moveIn = [&](OutboxState state) {
    for (const OutboxItem& item : store.items(peer.account))
      if (item.state == state && item.operation.kind() == OutboxOperation::Kind::move) return true;
    return false;
  };

  {
    AsyncGate::Guard lane = runtime->gate(IMAPLane::sync).acquireGuard();
    engine.archive({id});
    ASSERT_TRUE(awaitUntil([&] { return moveIn(OutboxState::inFlight); }));
    if (c.then == Then::markRead) engine.markRead({id}, true);
    if (c.then == Then::delete_) engine.delete_({id});
  }
  if (c.then == Then::undo) {
    // The app hands the move back over once the outbox holds no unanswered move of the message.
    ASSERT_TRUE(awaitUntil([&] { return !moveIn(OutboxState::inFlight); }));
    peer.settle();
    // The archive has settled: the row is where the server holds the message, bound to that copy
    // (without its UID a read mark or flag change of it would wait for ever).
    const auto archived = peer.onServer("Archive", "archived");
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(peer.stored("archived").fields.folderID, peer.folder("Archive").id);
    EXPECT_EQ(peer.stored("archived").fields.uid, std::optional<IMAPUID>(IMAPUID(archived.front().uid)))
        << "bound to the archived copy before the undo";
    engine.move({id}, peer.folder("INBOX").id);
  }
  peer.settle();
  EXPECT_EQ(answers->faulted(), 1) << answers->matched() << " moves";

  for (const OutboxItem& item : store.items(peer.account))
    ADD_FAILURE() << "left in the outbox: " << static_cast<int>(item.operation.kind()) << " in state "
                  << static_cast<int>(item.state);
  for (const char* mailbox : {"INBOX", "Archive", "Trash"}) {
    if (std::string(mailbox) != c.endsIn) {
      EXPECT_TRUE(peer.onServer(mailbox, "archived").empty()) << "a copy in " << mailbox;
    }
  }
  const auto copies = peer.onServer(c.endsIn, "archived");
  ASSERT_EQ(copies.size(), 1u) << "copies in " << c.endsIn;
  // The store as the next sync of every folder leaves it.
  core.sync().syncAndWait(peer.account, SyncScope::allFolders());
  const auto rows = store.messages(peer.account, peer.internetID("archived"));
  ASSERT_EQ(rows.size(), 1u) << "rows the store keeps";
  EXPECT_EQ(rows.front().fields.folderID, peer.folder(c.endsIn).id);
  EXPECT_EQ(rows.front().localState, MessageLocalState::synced);
  EXPECT_EQ(rows.front().fields.uid, std::optional<IMAPUID>(IMAPUID(copies.front().uid)))
      << "bound to the server's copy";
  if (c.then == Then::markRead) {
    EXPECT_NE(copies.front().flags.find("\\Seen"), std::string::npos) << copies.front().flags;
    EXPECT_TRUE(rows.front().fields.flags.isSeen());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MoveAnswerLostPeerTest,
    ::testing::Values(
        LostAnswer{"unavailableThenUndone", "u1", unavailable, Then::undo, "INBOX"},
        LostAnswer{"refusedThenUndone", "u2", refused, Then::undo, "INBOX"},
        LostAnswer{"garbledThenUndone", "u3", garbled, Then::undo, "INBOX"},
        LostAnswer{"droppedThenUndone", "u4", dropped, Then::undo, "INBOX"},
        LostAnswer{"unavailableWithAReadMarkBehind", "u5", unavailable, Then::markRead, "Archive"},
        LostAnswer{"garbledWithAReadMarkBehind", "u6", garbled, Then::markRead, "Archive"},
        LostAnswer{"refusedWithAReadMarkBehind", "u7", refused, Then::markRead, "Archive"},
        LostAnswer{"garbledWithADeleteBehind", "u8", garbled, Then::delete_, "Trash"},
        LostAnswer{"droppedWithADeleteBehind", "u9", dropped, Then::delete_, "Trash"}),
    [](const ::testing::TestParamInfo<LostAnswer>& info) { return std::string(info.param.name); });

/// The user undoes an archive the server holds, but another client has meanwhile moved the
/// archived copy on: the move back finds nothing to move. The row the undo listed in the inbox
/// must not stay there (no sync would remove a row without a server copy); the message is where
/// the other client put it, and the next sync of that folder lists it there, once.
TEST_F(MoveAnswerLostPeerTest, AMoveBackWhoseSourceCopyIsGoneLeavesNoRowWithoutACopy) {
  const std::string user = "u10";
  servers_->dovecot().doveadm({"mailbox", "create", "-u", user, "Archive"});
  servers_->dovecot().doveadm({"mailbox", "create", "-u", user, "Other"});
  OutboxPeer peer(*servers_, user, testsupport::noBackgroundBodies());
  servers_->deliver(user, plainMessage("Archived", peer.messageID("archived")));
  peer.start();
  DefaultMailEngine& engine = *peer.harness.engine;
  const MessageID id = peer.local("archived");
  engine.archive({id});
  peer.settle();
  ASSERT_EQ(peer.onServer("Archive", "archived").size(), 1u);
  servers_->dovecot().doveadm({"move", "-u", user, "Other", "mailbox", "Archive", "all"});
  engine.move({id}, peer.folder("INBOX").id);
  peer.settle();
  EXPECT_TRUE(peer.harness.store->items(peer.account).empty());
  ASSERT_EQ(peer.onServer("Other", "archived").size(), 1u);
  engine.core().sync().syncAndWait(peer.account, SyncScope::allFolders());
  const auto rows = peer.harness.store->messages(peer.account, peer.internetID("archived"));
  ASSERT_EQ(rows.size(), 1u) << "rows the store keeps";
  EXPECT_EQ(rows.front().fields.folderID, peer.folder("Other").id);
  EXPECT_EQ(rows.front().fields.uid,
            std::optional<IMAPUID>(IMAPUID(peer.onServer("Other", "archived").front().uid)));
  int64_t counted = 0;
  for (const auto& folder : engine.folders(std::nullopt)) counted += folder.totalCount;
  EXPECT_EQ(counted, 1) << "messages the engine's folders count";
}

} // namespace zarodido::move_answer_lost_peer
