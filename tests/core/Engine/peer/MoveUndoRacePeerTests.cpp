// An archive and its undo against Dovecot, with the undo (the move back) landing at each point of
// the archive's way to the server: while the move is on its way (claimed, its command not yet
// answered), with a read mark queued between the two, and while the opened message's body fetch
// still waits to look for it where it was. The engine's own lanes are held to order the steps, so
// every interleaving is the same on every run. Whatever the order, the server ends with the
// message in the inbox, the store's row there bound to the server's copy, and nothing queued.

#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"

#include <gtest/gtest.h>


namespace zarodido::move_undo_race_peer {

using testsupport::EngineServers;
using testsupport::awaitUntil;
using testsupport::OutboxPeer;
using testsupport::plainMessage;

/// Where the move back lands.
enum class Undo {
  /// While the archive's move is claimed and its command not yet answered.
  whileTheMoveIsOnItsWay,
  /// The same, with a read mark of the message queued between the archive and the move back.
  afterAReadMarkWhileTheMoveIsOnItsWay,
  /// Once the server has the archive, while a body fetch of the opened message (which read where
  /// the message was before the archive) still waits for its lane; the move back is still queued
  /// when the fetch hears that the message is gone from there.
  whileAFetchWaitsAndTheMoveBackIsQueued,
  /// The same, with the move back on its way when the fetch hears it.
  whileAFetchWaitsAndTheMoveBackIsOnItsWay,
};

struct UndoRace {
  const char* name;
  const char* user;
  Undo undo;
};

void PrintTo(const UndoRace& c, std::ostream* out) { *out << c.name; }

class MoveUndoRacePeerTest : public ::testing::TestWithParam<UndoRace> {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(4); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static EngineServers* servers_;
};

EngineServers* MoveUndoRacePeerTest::servers_ = nullptr;

TEST_P(MoveUndoRacePeerTest, TheMessageEndsInTheInboxOnTheServerAndInTheStore) {
  const UndoRace& c = GetParam();
  servers_->dovecot().doveadm({"mailbox", "create", "-u", c.user, "Archive"});
  OutboxPeer peer(*servers_, c.user, testsupport::noBackgroundBodies());
  servers_->deliver(c.user, plainMessage("Opened", peer.messageID("opened")));
  peer.start();
  DefaultMailEngine& engine = *peer.harness.engine;
  EngineCore& core = engine.core();
  const auto runtime = core.runtime(peer.account);
  const MessageID id = peer.local("opened");
  const FolderID inbox = peer.folder("INBOX").id;
  auto& store = *peer.harness.store;
  const auto itemIn = [&](OutboxState state) {
    for (const OutboxItem& item : store.items(peer.account))
      if (item.state == state && item.operation.kind() == OutboxOperation::Kind::move) return true;
    return false;
  };
  const auto pauseWorker = [&](std::optional<Date> until) {
    core.isolated([&](const ActorMutex::Held& held) { runtime->pausedUntil(held) = until; });
  };

  switch (c.undo) {
  case Undo::whileTheMoveIsOnItsWay:
  case Undo::afterAReadMarkWhileTheMoveIsOnItsWay: {
    AsyncGate::Guard lane = runtime->gate(IMAPLane::sync).acquireGuard();
    engine.archive({id});
    ASSERT_TRUE(awaitUntil([&] { return itemIn(OutboxState::inFlight); }));
    if (c.undo == Undo::afterAReadMarkWhileTheMoveIsOnItsWay) engine.markRead({id}, true);
    engine.move({id}, inbox);
    EXPECT_EQ(peer.stored("opened").fields.folderID, inbox) << "listed back at once";
    // The archive's answer arrives after the undo; the worker then stops before the next item
    // (its pass ends).
    pauseWorker(Date::distantFuture());
    lane.release();
    ASSERT_TRUE(awaitUntil([&] {
      return !itemIn(OutboxState::inFlight) &&
             core.isolated([&](const ActorMutex::Held& held) { return !runtime->outboxTask(held); });
    }));
    ASSERT_EQ(peer.onServer("Archive", "opened").size(), 1u);
    EXPECT_EQ(peer.stored("opened").fields.folderID, inbox)
        << "the row stays where the user put it while the move back waits";
    pauseWorker(std::nullopt);
    peer.settle();
    break;
  }
  case Undo::whileAFetchWaitsAndTheMoveBackIsQueued:
  case Undo::whileAFetchWaitsAndTheMoveBackIsOnItsWay: {
    AsyncGate::Guard fetchLane = runtime->gate(IMAPLane::fetch).acquireGuard();
    std::thread fetch([&] {
      try {
        core.read().fetchAndStoreBody(id, std::nullopt);
      } catch (...) {
        // Gone from where it looked; what the store keeps is checked below.
      }
    });
    ASSERT_TRUE(awaitUntil([&] { return runtime->gate(IMAPLane::fetch).waiterCount() == 1; }));
    engine.archive({id});
    peer.settle();
    ASSERT_EQ(peer.onServer("Archive", "opened").size(), 1u);
    AsyncGate::Guard syncLane;
    if (c.undo == Undo::whileAFetchWaitsAndTheMoveBackIsQueued) {
      pauseWorker(Date::distantFuture());
      engine.move({id}, inbox);
    } else {
      syncLane = runtime->gate(IMAPLane::sync).acquireGuard();
      engine.move({id}, inbox);
      ASSERT_TRUE(awaitUntil([&] { return itemIn(OutboxState::inFlight); }));
    }
    fetchLane.release();
    fetch.join();
    syncLane.release();
    pauseWorker(std::nullopt);
    peer.settle();
    break;
  }
  }

  EXPECT_TRUE(store.items(peer.account).empty());
  EXPECT_TRUE(peer.onServer("Archive", "opened").empty());
  const auto copies = peer.onServer("INBOX", "opened");
  ASSERT_EQ(copies.size(), 1u);
  const auto rows = store.messages(peer.account, peer.internetID("opened"));
  ASSERT_EQ(rows.size(), 1u) << "the store keeps the message";
  EXPECT_EQ(rows.front().fields.folderID, inbox);
  EXPECT_EQ(rows.front().localState, MessageLocalState::synced);
  EXPECT_EQ(rows.front().fields.uid, std::optional<IMAPUID>(IMAPUID(copies.front().uid)))
      << "bound to the server's copy";
  if (c.undo == Undo::afterAReadMarkWhileTheMoveIsOnItsWay) {
    EXPECT_NE(copies.front().flags.find("\\Seen"), std::string::npos) << copies.front().flags;
    EXPECT_TRUE(rows.front().fields.flags.isSeen());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Undos, MoveUndoRacePeerTest,
    ::testing::Values(UndoRace{"whileTheMoveIsOnItsWay", "u1", Undo::whileTheMoveIsOnItsWay},
                      UndoRace{"afterAReadMarkWhileTheMoveIsOnItsWay", "u2",
                               Undo::afterAReadMarkWhileTheMoveIsOnItsWay},
                      UndoRace{"whileAFetchWaitsAndTheMoveBackIsQueued", "u3",
                               Undo::whileAFetchWaitsAndTheMoveBackIsQueued},
                      UndoRace{"whileAFetchWaitsAndTheMoveBackIsOnItsWay", "u4",
                               Undo::whileAFetchWaitsAndTheMoveBackIsOnItsWay}),
    [](const ::testing::TestParamInfo<UndoRace>& info) { return std::string(info.param.name); });

} // namespace zarodido::move_undo_race_peer
