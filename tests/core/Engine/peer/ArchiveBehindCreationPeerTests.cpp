// An archive that first creates the account's missing archive folder waits on the server; meanwhile
// the message's row may go: another client has the INBOX renumbered and the folder's sync resets
// it (its copies listed anew under other rows, or not yet), or another client expunges the
// message. Against Dovecot, the archive's wait held on its lane: the message is archived where its
// copy is found again by its Message-ID, and one found nowhere makes the archive fail, never pass
// for done.

#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <thread>

namespace zarodido::archive_behind_creation_peer {

using testsupport::EngineServers;
using testsupport::OutboxPeer;

enum class Meanwhile {
  /// The INBOX renumbered, its sync's reset made and the folder filled again.
  renumberedAndListedAgain,
  /// The INBOX renumbered and reset, its copies not yet listed again (the sync's step between).
  renumberedNotYetListed,
  /// The message expunged by another client, and the INBOX synced.
  expunged,
};

struct Case {
  const char* name;
  const char* user;
  Meanwhile meanwhile;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ArchiveBehindCreationPeerTest : public ::testing::TestWithParam<Case> {
protected:
  static EngineServers& servers() { return servers_.get(3); }
  static void TearDownTestSuite() { servers_.clear(); }
  inline static testsupport::ServersOnFirstUse servers_;
};

TEST_P(ArchiveBehindCreationPeerTest, TheMessageIsArchivedWhereItIsFoundAgainOrTheArchiveFails) {
  const Case& c = GetParam();
  const std::string user = c.user;
  auto& dovecot = servers().dovecot();
  OutboxPeer peer(servers(), user, testsupport::noBackgroundBodies());
  servers().deliver(user, testsupport::plainMessageText("alpha", peer.messageID("alpha")));
  servers().deliver(user, testsupport::plainMessageText("beta", peer.messageID("beta")));
  peer.start();
  const MessageID alpha = peer.local("alpha");
  const FolderID inbox = peer.folder("INBOX").id;
  ASSERT_EQ(peer.harness.store->message(alpha)->fields.folderID, inbox);

  std::exception_ptr failure;
  {
    // The archive waits on its lane to create the folder while the row goes.
    auto runtime = peer.harness.engine->core().runtime(peer.account);
    AsyncGate& lane = runtime->gate(IMAPLane::fetch);
    std::optional<AsyncGate::Guard> held(lane.acquireGuard());
    std::thread archiving([&] {
      try {
        peer.harness.engine->archive({alpha});
      } catch (...) {
        failure = std::current_exception();
      }
    });
    const bool waiting = testsupport::awaitUntil([&] { return lane.waiterCount() > 0; });
    if (waiting) {
      switch (c.meanwhile) {
      case Meanwhile::renumberedAndListedAgain:
        dovecot.setUIDValidity(user, "INBOX", 4711);
        peer.harness.engine->core().sync().syncAndWait(peer.account, SyncScope::folder(inbox));
        break;
      case Meanwhile::renumberedNotYetListed:
        dovecot.setUIDValidity(user, "INBOX", 4711);
        peer.harness.store->resetFolder(inbox, UIDValidity(4711));
        break;
      case Meanwhile::expunged:
        dovecot.doveadm({"expunge", "-u", user, "mailbox", "INBOX", "header", "Message-ID",
                         "<" + peer.messageID("alpha") + ">"});
        peer.harness.engine->core().sync().syncAndWait(peer.account, SyncScope::folder(inbox));
        break;
      }
      EXPECT_FALSE(peer.harness.store->message(alpha)) << "the row is still there";
    }
    held.reset();
    archiving.join();
    ASSERT_TRUE(waiting) << "the archive never waited on the server";
  }
  peer.settle();
  EXPECT_TRUE(peer.harness.store->items(peer.account).empty()) << "left in the outbox";
  peer.harness.engine->core().sync().syncAndWait(peer.account, SyncScope::allFolders());

  EXPECT_TRUE(peer.onServer("Archive", "beta").empty()) << "beta archived";
  EXPECT_EQ(peer.onServer("INBOX", "beta").size(), 1u);
  if (c.meanwhile == Meanwhile::expunged) {
    // Nothing was archived: the caller hears so.
    ASSERT_TRUE(failure) << "the archive passed for done";
    try {
      std::rethrow_exception(failure);
    } catch (const MailError& error) {
      const auto* storage = error.as<MailError::Storage>();
      EXPECT_TRUE(storage && storage->kind == StorageFailureKind::notFound) << error;
    }
    EXPECT_TRUE(peer.onServer("Archive", "alpha").empty());
    EXPECT_TRUE(peer.harness.store->messages(peer.account, peer.internetID("alpha")).empty());
    return;
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const MailError& error) {
      ADD_FAILURE() << "the archive failed: " << error;
    }
  }
  EXPECT_TRUE(peer.onServer("INBOX", "alpha").empty()) << "alpha stayed in the INBOX";
  EXPECT_EQ(peer.onServer("Archive", "alpha").size(), 1u);
  const auto rows = peer.harness.store->messages(peer.account, peer.internetID("alpha"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().fields.folderID, peer.folder("Archive").id);
  EXPECT_EQ(rows.front().localState, MessageLocalState::synced);
}

INSTANTIATE_TEST_SUITE_P(
    Meanwhile, ArchiveBehindCreationPeerTest,
    ::testing::Values(Case{"renumberedAndListedAgain", "u1", Meanwhile::renumberedAndListedAgain},
                      Case{"renumberedNotYetListed", "u2", Meanwhile::renumberedNotYetListed},
                      Case{"expunged", "u3", Meanwhile::expunged}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace zarodido::archive_behind_creation_peer
