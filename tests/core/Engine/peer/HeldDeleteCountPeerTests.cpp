// A delete for good (of a message in Trash) held on its way while the folder's syncs go on,
// against Dovecot: the answers of the flag commands are lost (a BYE and the connection's end, the
// server having carried the command out), so the delete and a read mark queued behind it wait
// out their back-off across several syncs of Trash. The deleted message's row is hidden while the
// server still holds the message at its UID; the sync compares what the store holds with the
// server's count, and a folder that never counts right is started over, its rows dropped with
// what is queued for them and fetched again. The end: the deleted message gone from the server
// and the store, never listed again meanwhile; the other messages' rows kept (never fetched
// anew), the read mark done; nothing left in the outbox. On a server without UIDPLUS a delete
// marks the message \Deleted and leaves its expunge to the server (an expunge of the whole folder
// would take other clients' marked messages too): the row stays hidden for as long as the server
// holds the message, across every sync.

#include "support/EngineFaultyAnswers.h"
#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"
#include "support/MoveAnswerLostProbe.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"

#include <gtest/gtest.h>

#include <atomic>

namespace zarodido::held_delete_count_peer {

using testsupport::EngineServers;
using testsupport::FaultyAnswers;
using testsupport::OutboxPeer;
using testsupport::ProbeEnd;

struct Case {
  const char* name;
  const char* user;
  /// How many syncs of every folder run while the delete waits.
  int syncs;
  /// Whether a read mark of another message in Trash is queued behind the delete.
  bool markRead;
  /// Whether the server lists UIDPLUS (else the delete's answers go through: it is done, the
  /// message marked and left on the server).
  bool uidPlus = true;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class HeldDeleteCountPeerTest : public ::testing::TestWithParam<Case> {
protected:
  static EngineServers& serversFor(const Case& c) {
    return servers_.get(
        8, c.uidPlus ? "" : testsupport::DovecotHarness::hidingCapabilities({"UIDPLUS"}));
  }
  static void TearDownTestSuite() { servers_.clear(); }
  static testsupport::ServersOnFirstUse servers_;
};

testsupport::ServersOnFirstUse HeldDeleteCountPeerTest::servers_;

TEST_P(HeldDeleteCountPeerTest, TheFolderIsNeverStartedOver) {
  const Case& c = GetParam();
  const std::string user = c.user;
  EngineServers& servers = serversFor(c);
  auto& dovecot = servers.dovecot();
  // The probe's end check reads these mailboxes.
  dovecot.doveadm({"mailbox", "create", "-u", user, "Archive"});
  dovecot.doveadm({"mailbox", "create", "-u", user, "Other"});
  auto open = std::make_shared<std::atomic<bool>>(!c.uidPlus);
  auto answers = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [](const std::string& command) { return command.find(" UID STORE ") != std::string::npos; },
      [open](int) { return !open->load(); }, "* BYE shutting down", true, true, false});
  OutboxPeer peer(servers, user, testsupport::noBackgroundBodies(),
                  [answers](std::shared_ptr<const ByteStreamFactory> inner) {
                    return testsupport::faultyStreams(std::move(inner), answers);
                  });
  const std::vector<std::string> subjects = {"alpha", "beta", "gamma"};
  for (const std::string& subject : subjects)
    servers.deliver(user, testsupport::plainMessage(subject, peer.messageID(subject)), "Trash");
  peer.start();
  DefaultMailEngine& engine = *peer.harness.engine;
  const FolderID trash = peer.folder("Trash").id;
  ASSERT_EQ(peer.harness.store->folder(trash)->role, FolderRole::trash);
  const MessageID alpha = peer.local("alpha");
  const MessageID beta = peer.local("beta");
  const MessageID gamma = peer.local("gamma");
  auto events = engine.events();
  while (events->tryNext()) {
  }

  engine.delete_({alpha});
  if (c.markRead) engine.markRead({beta}, true);
  // One turn of the outbox: each command's answer lost, each item waits out its back-off (the
  // virtual clock stays where it is until the syncs are done).
  engine.core().outbox().drainOutbox(peer.account, std::nullopt);
  const std::size_t waiting = c.uidPlus ? (c.markRead ? 2u : 1u) : 0u;
  if (c.uidPlus) {
    ASSERT_GE(answers->faulted(), 1) << "the delete's answer was not lost";
  }
  ASSERT_EQ(peer.harness.store->items(peer.account).size(), waiting)
      << "the delete (and the read mark) wait out their back-off";

  for (int sync = 0; sync < c.syncs; ++sync) {
    engine.core().sync().syncAndWait(peer.account, SyncScope::allFolders());
    SCOPED_TRACE("after sync " + std::to_string(sync + 1));
    const std::optional<StoredMessage> deleted = peer.harness.store->message(alpha);
    EXPECT_TRUE(deleted && deleted->localState == MessageLocalState::pendingDelete)
        << "the deleted message's row was dropped, or is no longer hidden";
    for (const StoredMessage& row : testsupport::rowsBySubject(peer, {"Trash"}, "alpha"))
      EXPECT_EQ(row.id, alpha) << "the deleted message fetched again";
    EXPECT_TRUE(peer.harness.store->message(beta)) << "beta's row was dropped";
    EXPECT_TRUE(peer.harness.store->message(gamma)) << "gamma's row was dropped";
    EXPECT_EQ(peer.folder("Trash").totalCount, 2) << "messages listed in Trash";
    EXPECT_EQ(peer.harness.store->items(peer.account).size(), waiting) << "items queued";
  }
  if (!c.uidPlus) {
    // The server holds the message, marked, where the row names it; the row stays hidden.
    const auto copies = testsupport::serverCopies(dovecot, user, "Trash", "alpha");
    ASSERT_EQ(copies.size(), 1u) << "alpha's copies in Trash";
    EXPECT_NE(copies.front().flags.find("\\Deleted"), std::string::npos) << copies.front().flags;
    const std::optional<StoredMessage> row = peer.harness.store->message(alpha);
    ASSERT_TRUE(row) << "alpha's row";
    EXPECT_EQ(row->fields.uid, std::optional<IMAPUID>(IMAPUID(copies.front().uid)));
    for (auto event = events->tryNext(); event; event = events->tryNext())
      if (const auto* failure = event->as<EngineEvent::SyncError>()) ADD_FAILURE() << failure->error;
    return;
  }

  open->store(true);
  peer.settle();
  EXPECT_TRUE(peer.harness.store->message(beta)) << "beta's row was dropped";
  EXPECT_TRUE(peer.harness.store->message(gamma)) << "gamma's row was dropped";
  testsupport::checkProbeEnd(
      peer, dovecot, user, c.name,
      {ProbeEnd{"alpha", "", 0},
       ProbeEnd{"beta", "Trash", 1, c.markRead ? std::optional<bool>(true) : std::nullopt},
       ProbeEnd{"gamma", "Trash", 1, false}},
      {events.get(), false});
}

INSTANTIATE_TEST_SUITE_P(
    OutboxDeletes, HeldDeleteCountPeerTest,
    ::testing::Values(Case{"deleteHeldTwoSyncs", "u1", 2, false},
                      Case{"deleteHeldThreeSyncsReadMark", "u2", 3, true},
                      Case{"deleteWithoutUIDPlusThreeSyncs", "u3", 3, false, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace zarodido::held_delete_count_peer
