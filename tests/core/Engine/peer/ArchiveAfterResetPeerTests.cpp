// An archive (or a delete into the Trash, or for good) queued for an INBOX message, and before it
// runs another client has the INBOX renumbered: the folder's reset clears the item's UID, and its
// sync lists the server's copies anew, the message's own among them under a row of its own (a row
// moved away, or gone with the reset where it waited for its expunge, is matched by UID alone).
// Against Dovecot, the move queued to be tried later: the one copy with the message's Message-ID
// is the message's, moved (or expunged), and listed once; two copies sharing it are refused as
// before, neither moved. The move takes the copy only because the reset cleared
// its UID: one row alone holding the copy is otherwise another message sharing the Message-ID
// (see NamesakeBesideUnboundRowPeerTests).

#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>

namespace zarodido::archive_after_reset_peer {

using testsupport::EngineServers;
using testsupport::OutboxPeer;

struct Case {
  const char* name;
  const char* user;
  bool deletion;     // into the Trash, else archived
  bool twinMessage;  // another message shares alpha's Message-ID
  bool forGood = false; // deleted for good (its row waits in the INBOX and goes with the reset)
  // Before the renumbering another client expunges alpha and puts in the INBOX another message
  // with alpha's Message-ID (the list's copy of a message the user got directly, another text):
  // the one copy the sync lists anew with the key is not the user's message.
  bool replaced = false;
  // Once the sync lists the INBOX anew, before the move runs, the user marks the row it listed
  // for the message read (it shows in the INBOX beside the row archived).
  bool readsAnew = false;
  // beta moved (or deleted) in the same act as alpha.
  bool group = false;
  // How many times the INBOX is renumbered and synced before the move runs.
  int resets = 1;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ArchiveAfterResetPeerTest : public ::testing::TestWithParam<Case> {
protected:
  static EngineServers& servers() { return servers_.get(4); }
  static void TearDownTestSuite() { servers_.clear(); }
  inline static testsupport::ServersOnFirstUse servers_;
};

TEST_P(ArchiveAfterResetPeerTest, TheMoveTakesTheOneCopyListedAnew) {
  const Case& c = GetParam();
  const std::string user = c.user;
  auto& dovecot = servers().dovecot();
  OutboxPeer peer(servers(), user, testsupport::noBackgroundBodies());
  for (const char* folder : {"Archive", "Trash"})
    dovecot.doveadm({"mailbox", "create", "-u", user, folder});
  servers().deliver(user, testsupport::plainMessageText("alpha", peer.messageID("alpha")));
  if (c.twinMessage)
    servers().deliver(user, testsupport::plainMessageText("alpha", peer.messageID("alpha")) + "Another body.\r\n");
  servers().deliver(user, testsupport::plainMessageText("beta", peer.messageID("beta")));
  peer.start();
  const MessageID alpha = peer.local("alpha");
  const FolderID inbox = peer.folder("INBOX").id;
  auto& engine = peer.harness.engine;
  // The move as the user's archive or delete queues it, its attempt waiting (owed by the last
  // launch, or backing off after a failed try).
  const FolderID landingID = peer.folder(c.deletion ? "Trash" : "Archive").id;
  const Date now = peer.harness.clock->now();
  std::vector<MessageID> acted = {alpha};
  if (c.group) acted.push_back(peer.local("beta"));
  std::vector<OutboxOperation> operations;
  for (const MessageID& id : acted) {
    const StoredMessage row = *peer.harness.store->message(id);
    const OutboxMessageRef target{id, inbox, row.fields.uid, row.fields.threading.messageID};
    operations.push_back(c.forGood ? OutboxOperation::delete_(target, true)
                                   : OutboxOperation::move(target, landingID));
  }
  peer.harness.store->mutateLocally(peer.account,
                                    c.forGood ? LocalMutation::markPendingDelete(acted)
                                              : LocalMutation::relocate(acted, landingID),
                                    operations, now.addingTimeInterval(600), now);
  if (c.replaced) {
    dovecot.doveadm({"expunge", "-u", user, "mailbox", "INBOX", "header", "Message-ID",
                     "<" + peer.messageID("alpha") + ">"});
    servers().deliver(user, testsupport::plainMessageText("alpha", peer.messageID("alpha")) +
                                "The list's footer, another text.\r\n");
  }
  // Another client renumbers the INBOX; its sync resets it and lists it anew before the move.
  for (int reset = 0; reset < c.resets; ++reset) {
    dovecot.setUIDValidity(user, "INBOX", 4711 + reset);
    engine->core().sync().syncAndWait(peer.account, SyncScope::folder(inbox));
  }
  if (c.readsAnew) {
    std::vector<MessageID> listed;
    for (const StoredMessage& one :
         peer.harness.store->messages(peer.account, peer.internetID("alpha")))
      if (one.id != alpha) listed.push_back(one.id);
    ASSERT_EQ(listed.size(), 1u) << "the sync listed no row anew";
    engine->markRead(listed, true);
  }
  peer.harness.clock->advance(600);
  peer.settle();
  EXPECT_TRUE(peer.harness.store->items(peer.account).empty()) << "left in the outbox";
  engine->core().sync().syncAndWait(peer.account, SyncScope::allFolders());

  const std::string landing = c.deletion ? "Trash" : "Archive";
  if (c.group) {
    // Each of the two as alpha alone.
    for (const char* name : {"alpha", "beta"}) {
      SCOPED_TRACE(name);
      const auto rows = peer.harness.store->messages(peer.account, peer.internetID(name));
      if (c.forGood) {
        // Not deleted, as alpha alone: listed again, once, where the server holds it.
        EXPECT_EQ(peer.onServer("INBOX", name).size(), 1u);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.front().fields.folderID, inbox);
        continue;
      }
      EXPECT_TRUE(peer.onServer("INBOX", name).empty()) << "stayed in the INBOX";
      EXPECT_EQ(peer.onServer(landing, name).size(), 1u);
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows.front().fields.folderID, peer.folder(landing).id);
      EXPECT_TRUE(rows.front().fields.uid.has_value());
    }
    return;
  }
  EXPECT_EQ(peer.onServer("INBOX", "beta").size(), 1u);
  if (c.readsAnew) {
    // Held once, read, with one row bound to it, wherever it ends.
    const auto rows = peer.harness.store->messages(peer.account, peer.internetID("alpha"));
    for (const StoredMessage& one : rows) {
      std::cout << "row " << one.id << " folder " << one.fields.folderID << " uid ";
      if (one.fields.uid) std::cout << *one.fields.uid;
      std::cout << "\n";
    }
    const auto inInbox = peer.onServer("INBOX", "alpha");
    const auto landed = peer.onServer(landing, "alpha");
    std::cout << "server INBOX " << inInbox.size() << " " << landing << " " << landed.size()
              << "\n";
    EXPECT_EQ(inInbox.size() + landed.size(), 1u) << "copies on the server";
    for (const auto& copy : inInbox.empty() ? landed : inInbox)
      EXPECT_NE(copy.flags.find("\\Seen"), std::string::npos) << "the read mark: " << copy.flags;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows.front().fields.flags.isSeen()) << "the row's read mark";
    EXPECT_TRUE(rows.front().fields.uid.has_value());
    return;
  }
  if (c.replaced) {
    // The user's message is gone; the other client's stays where it put it, untouched.
    const auto rows = peer.harness.store->messages(peer.account, peer.internetID("alpha"));
    for (const StoredMessage& one : rows) {
      std::cout << "row " << one.id << " folder " << one.fields.folderID << " size "
                << one.fields.size << " uid ";
      if (one.fields.uid) std::cout << *one.fields.uid;
      std::cout << "\n";
    }
    EXPECT_EQ(peer.onServer("INBOX", "alpha").size(), 1u) << "the other message was taken";
    EXPECT_TRUE(peer.onServer(landing, "alpha").empty()) << "the other message was moved";
    return;
  }
  if (c.twinMessage) {
    // Nothing tells the two apart: neither is moved.
    EXPECT_EQ(peer.onServer("INBOX", "alpha").size(), 2u);
    EXPECT_TRUE(peer.onServer(landing, "alpha").empty());
    return;
  }
  const auto rows = peer.harness.store->messages(peer.account, peer.internetID("alpha"));
  if (c.forGood) {
    // Its row went with the reset: nothing tells the copy listed anew from another message that
    // shares the Message-ID (one another client put there after removing alpha), so the copy is
    // not deleted. The message is listed again, once, where the server holds it.
    EXPECT_EQ(peer.onServer("INBOX", "alpha").size(), 1u);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().fields.folderID, inbox);
    EXPECT_EQ(rows.front().localState, MessageLocalState::synced);
    return;
  }
  EXPECT_TRUE(peer.onServer("INBOX", "alpha").empty()) << "alpha stayed in the INBOX";
  EXPECT_EQ(peer.onServer(landing, "alpha").size(), 1u);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().id, alpha);
  EXPECT_EQ(rows.front().fields.folderID, peer.folder(landing).id);
  EXPECT_EQ(rows.front().localState, MessageLocalState::synced);
}

INSTANTIATE_TEST_SUITE_P(
    Twins, ArchiveAfterResetPeerTest, ::testing::Values(Case{"twinsRefused", "u3", false, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Replaced, ArchiveAfterResetPeerTest,
    ::testing::Values(Case{"archive", "u1", false, false, false, true},
                      Case{"deleteIntoTrash", "u2", true, false, false, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The delete for good whose row went with the reset has nothing left to tell the user's message
// from another sharing its Message-ID (the moves compare the copy with their row): it never takes
// the other client's message for the one copy, which stays in the INBOX.
INSTANTIATE_TEST_SUITE_P(
    ReplacedForGood, ArchiveAfterResetPeerTest,
    ::testing::Values(Case{"deleteForGood", "u3", true, false, true, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ReadAnew, ArchiveAfterResetPeerTest,
    ::testing::Values(Case{"archive", "u1", false, false, false, false, true},
                      Case{"deleteIntoTrash", "u2", true, false, false, false, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Shapes, ArchiveAfterResetPeerTest,
    ::testing::Values(Case{.name = "groupArchive", .user = "u1", .deletion = false,
                           .twinMessage = false, .group = true},
                      Case{.name = "groupDeleteForGood", .user = "u2", .deletion = true,
                           .twinMessage = false, .forGood = true, .group = true},
                      Case{.name = "archiveAcrossTwoResets", .user = "u3", .deletion = false,
                           .twinMessage = false, .resets = 2},
                      Case{.name = "deleteForGoodAcrossTwoResets", .user = "u4", .deletion = true,
                           .twinMessage = false, .forGood = true, .resets = 2}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Moves, ArchiveAfterResetPeerTest,
                         ::testing::Values(Case{"archive", "u1", false, false},
                                           Case{"deleteIntoTrash", "u2", true, false},
                                           Case{"deleteForGood", "u4", true, false, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

} // namespace zarodido::archive_after_reset_peer
