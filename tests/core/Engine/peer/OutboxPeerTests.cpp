// The local-first mailbox actions against Dovecot: each change shows locally at once and on the
// server once the outbox has run, on a server with MOVE and UIDPLUS, on one without MOVE (copy,
// flag and UID EXPUNGE), on one with MOVE alone (no COPYUID names the moved copies: they are
// found where they went) and on one with neither (moves fail for good and are undone locally);
// archiving into the role folder, All Mail or a created "Archive" (also when it already exists on
// the server); a queued move that finds its message by Message-ID after the mailbox's UIDVALIDITY
// changed, leaving alone a message whose header only contains that Message-ID.

#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"

#include <gtest/gtest.h>

namespace zarodido::outbox_peer {

using testsupport::EngineHarness;
using testsupport::EngineServers;
using testsupport::OutboxPeer;
using testsupport::plainMessage;

/// What the server's capabilities allow.
struct Expectations {
  bool moves;     // MOVE or UIDPLUS: moves and deletes to Trash reach the server
  bool expunges;  // UIDPLUS: a delete in Trash removes the message for good
};

class OutboxPeerTest : public ::testing::TestWithParam<int> {
protected:
  // Each server is started on first use: a process that runs one case (as the test runner
  // does) starts only the one that case needs.
  static EngineServers& serversFor(int server) {
    EngineServers*& servers = servers_[server];
    if (!servers) {
      switch (server) {
      case 0:
        servers = new EngineServers(8);
        break;
      case 1:
        servers = new EngineServers(4, testsupport::DovecotHarness::hidingCapabilities({"MOVE"}));
        break;
      case 2:
        servers = new EngineServers(
            4, testsupport::DovecotHarness::hidingCapabilities({"MOVE", "UIDPLUS"}));
        break;
      default:
        servers = new EngineServers(4, testsupport::DovecotHarness::hidingCapabilities({"UIDPLUS"}));
        break;
      }
    }
    return *servers;
  }
  static void TearDownTestSuite() {
    for (EngineServers*& servers : servers_) {
      delete servers;
      servers = nullptr;
    }
  }
  static EngineServers* servers_[4];
};

EngineServers* OutboxPeerTest::servers_[4] = {nullptr, nullptr, nullptr, nullptr};

TEST_P(OutboxPeerTest, ActionsShowAtOnceAndReachTheServerThroughTheOutbox) {
  const Expectations expect[] = {{true, true}, {true, true}, {false, false}, {true, false}};
  const Expectations e = expect[GetParam()];
  EngineServers& servers = serversFor(GetParam());
  OutboxPeer peer(servers, "u1");
  for (const char* name : {"read", "star", "moved", "trashed"})
    servers.deliver("u1", plainMessage(name, peer.messageID(name)));
  peer.start();
  const FolderSummary projects =
      peer.harness.engine->createFolder(peer.account, "Projects", std::nullopt);

  // Offline, the worker takes nothing: what shows at once is the local side alone (a server
  // without MOVE would otherwise undo the move before it is looked at).
  peer.harness.reachability->set(false);
  peer.harness.engine->markRead({peer.local("read")}, true);
  peer.harness.engine->setStarred({peer.local("star")}, true);
  peer.harness.engine->move({peer.local("moved")}, projects.id);
  peer.harness.engine->delete_({peer.local("trashed")});
  // Locally at once.
  EXPECT_TRUE(peer.stored("read").fields.flags.isSeen());
  EXPECT_TRUE(peer.stored("star").fields.flags.isFlagged());
  EXPECT_EQ(peer.stored("moved").fields.folderID, projects.id);
  EXPECT_EQ(peer.stored("trashed").fields.folderID, peer.folder("Trash").id);

  peer.harness.reachability->set(true);
  peer.settle();
  EXPECT_NE(peer.onServer("INBOX", "read").at(0).flags.find("\\Seen"), std::string::npos);
  EXPECT_NE(peer.onServer("INBOX", "star").at(0).flags.find("\\Flagged"), std::string::npos);
  EXPECT_EQ(peer.onServer("Projects", "moved").size(), e.moves ? 1u : 0u);
  EXPECT_EQ(peer.onServer("INBOX", "moved").size(), e.moves ? 0u : 1u);
  EXPECT_EQ(peer.onServer("Trash", "trashed").size(), e.moves ? 1u : 0u);
  if (e.moves) {
    // The moved rows carry their new server UIDs.
    EXPECT_EQ(peer.stored("moved").fields.uid,
              IMAPUID(peer.onServer("Projects", "moved").at(0).uid));
    EXPECT_EQ(peer.stored("moved").localState, MessageLocalState::synced);
    EXPECT_TRUE(peer.harness.store->items(peer.account).empty());
  } else {
    // Neither MOVE nor UIDPLUS: the moves failed for good and the messages are back in the inbox.
    EXPECT_EQ(peer.stored("moved").fields.folderID, peer.folder("INBOX").id);
    EXPECT_EQ(peer.stored("trashed").localState, MessageLocalState::synced);
    for (const OutboxItem& item : peer.harness.store->items(peer.account)) {
      EXPECT_EQ(item.state, OutboxState::failed);
      EXPECT_EQ(item.lastError, MailError::unsupportedCapability("MOVE"));
    }
    return;
  }

  // Deleting from Trash is for good: expunged with UIDPLUS, else only flagged deleted.
  peer.harness.engine->delete_({peer.local("trashed")});
  EXPECT_EQ(peer.stored("trashed").localState, MessageLocalState::pendingDelete);
  peer.settle();
  const auto left = peer.onServer("Trash", "trashed");
  if (e.expunges) {
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(peer.harness.store->messages(peer.account, peer.internetID("trashed")).empty());
  } else {
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left.at(0).flags.find("\\Deleted"), std::string::npos);
  }
}

TEST_P(OutboxPeerTest, AMoveOfAMessageAnotherClientTookAwayLeavesNoRowBehind) {
  EngineServers& servers = serversFor(GetParam());
  OutboxPeer peer(servers, "u2");
  servers.dovecot().doveadm({"mailbox", "create", "-u", "u2", "Other"});
  servers.deliver("u2", plainMessage("taken", peer.messageID("taken")));
  peer.start();
  const FolderSummary projects =
      peer.harness.engine->createFolder(peer.account, "Projects", std::nullopt);
  const MessageID taken = peer.local("taken");
  servers.dovecot().doveadm({"move", "-u", "u2", "Other", "mailbox", "INBOX", "all"});

  // The server's move finds nothing to move and says so by naming no copy (or, without
  // UIDPLUS, nothing at all): the row must not stay in Projects bound to no copy. On a server
  // with neither MOVE nor UIDPLUS, where the move cannot be sent, the message is gone from the
  // inbox all the same: nothing is left to fail.
  peer.harness.engine->move({taken}, projects.id);
  peer.settle();
  EXPECT_TRUE(peer.harness.store->items(peer.account).empty());
  EXPECT_TRUE(peer.harness.store->localEntries(projects.id, std::nullopt).empty());
  peer.harness.engine->core().sync().syncAndWait(peer.account, SyncScope::allFolders());
  const auto rows = peer.harness.store->messages(peer.account, peer.internetID("taken"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().fields.folderID, peer.folder("Other").id);
  EXPECT_EQ(rows.front().fields.uid, IMAPUID(peer.onServer("Other", "taken").at(0).uid));
}

std::string serverKind(const ::testing::TestParamInfo<int>& info) {
  static const char* const names[] = {"MoveAndUIDPlus", "UIDPlusOnly", "Neither", "MoveOnly"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(ServerKinds, OutboxPeerTest, ::testing::Values(0, 1, 2, 3), serverKind);

class OutboxArchivePeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(6); }
  static void TearDownTestSuite() { delete servers_; }
  static EngineServers* servers_;
};

EngineServers* OutboxArchivePeerTest::servers_ = nullptr;

TEST_F(OutboxArchivePeerTest, ArchivesIntoTheRoleFolderAllMailOrACreatedArchive) {
  struct Case {
    const char* user;
    const char* before; // a folder made on the server before the first sync
    const char* later;  // one made after it, unknown to the store
    const char* target;
  };
  for (const Case& c : {Case{"u1", "Archives", nullptr, "Archives"},
                        Case{"u2", "All Mail", nullptr, "All Mail"},
                        Case{"u3", nullptr, nullptr, "Archive"},
                        Case{"u4", nullptr, "Archive", "Archive"}}) {
    OutboxPeer peer(*servers_, c.user);
    if (c.before) servers_->dovecot().doveadm({"mailbox", "create", "-u", c.user, c.before});
    servers_->deliver(c.user, plainMessage("Keep", peer.messageID("keep")));
    peer.start();
    if (c.later) servers_->dovecot().doveadm({"mailbox", "create", "-u", c.user, c.later});
    peer.harness.engine->archive({peer.local("keep")});
    EXPECT_EQ(peer.stored("keep").fields.folderID, peer.folder(c.target).id) << c.user;
    peer.settle();
    EXPECT_EQ(peer.onServer(c.target, "keep").size(), 1u) << c.user;
    EXPECT_TRUE(peer.onServer("INBOX", "keep").empty()) << c.user;
  }
}

TEST_F(OutboxArchivePeerTest, AQueuedMoveFindsItsMessageByMessageIDAfterAUIDValidityChange) {
  OutboxPeer peer(*servers_, "u5");
  // A message whose Message-ID header text contains the target's (a header search matches it),
  // ahead of the target.
  servers_->deliver("u5",
                    "From: x@example.test\r\nSubject: Decoy\r\nMessage-ID: <decoy@example.test> <" +
                        peer.messageID("target") + ">\r\n\r\nDecoy.\r\n");
  servers_->deliver("u5", plainMessage("Target", peer.messageID("target")));
  peer.start();
  const FolderSummary later =
      peer.harness.engine->createFolder(peer.account, "Later", std::nullopt);
  peer.harness.reachability->set(false); // the move waits in the outbox
  peer.harness.engine->move({peer.local("target")}, later.id);
  servers_->dovecot().setUIDValidity("u5", "INBOX", 777);
  peer.harness.reachability->set(true);
  peer.settle();
  EXPECT_EQ(peer.onServer("Later", "target").size(), 1u);
  // Only the decoy is left in the inbox.
  const std::string inbox = servers_->dovecot().doveadm(
      {"-f", "flow", "fetch", "-u", "u5", "hdr.message-id", "mailbox", "INBOX", "all"});
  EXPECT_NE(inbox.find("decoy@example.test"), std::string::npos) << inbox;
  EXPECT_TRUE(peer.harness.store->items(peer.account).empty());
}

} // namespace zarodido::outbox_peer
