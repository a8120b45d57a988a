// A delete of a message whose row has no UID yet (its archive ended without naming the copy's
// UID), in a folder the server did not renumber, against Dovecot: the message is found there by
// its Message-ID, beside another message with the same Message-ID ("alpha-other") whose row the
// store holds there, bound to its copy or moved in without a UID yet (its move ended the same
// way). A copy another row holds is that row's message; a row without a UID may be any copy with
// its Message-ID. The delete is done where one copy alone is left for the message, and otherwise
// done to none of them, the app told so: never to the other message, and the app never told a
// message is gone that is still on the server.

#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"
#include "support/ServerCopies.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zarodido::namesake_beside_unbound_row_peer {

using testsupport::EngineServers;
using testsupport::OutboxPeer;

struct Case {
  const char* name;
  const char* user;
  /// Whether alpha's archive moved its copy on the server before it ended.
  bool alphaArchived;
  /// Whether alpha-other's row in the archive is bound to its copy (else moved in without a UID).
  bool otherBound;
  /// Where alpha is at the end, and whether the app is told the delete was not done.
  const char* alphaEndsIn;
  bool toldApart;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class NamesakeBesideUnboundRowPeerTest : public ::testing::TestWithParam<Case> {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(4); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static EngineServers* servers_;
};

EngineServers* NamesakeBesideUnboundRowPeerTest::servers_ = nullptr;

TEST_P(NamesakeBesideUnboundRowPeerTest, TheDeleteIsNeverDoneToTheOtherMessage) {
  const Case& c = GetParam();
  const std::string user = c.user;
  auto& dovecot = servers_->dovecot();
  dovecot.doveadm({"mailbox", "create", "-u", user, "Archive"});
  dovecot.doveadm({"mailbox", "create", "-u", user, "Other"});
  OutboxPeer peer(*servers_, user, testsupport::noBackgroundBodies());
  servers_->deliver(user, testsupport::plainMessage("alpha-other", peer.messageID("alpha")));
  dovecot.doveadm({"move", "-u", user, c.otherBound ? "Archive" : "Other", "mailbox", "INBOX",
                   "subject", "alpha-other"});
  servers_->deliver(user, testsupport::plainMessage("alpha", peer.messageID("alpha")));
  peer.start();
  DefaultMailEngine& engine = *peer.harness.engine;
  auto& store = *peer.harness.store;
  auto events = engine.events();
  while (events->tryNext()) {
  }
  const auto rowOf = [&](const std::string& mailbox, const std::string& subject) {
    for (const LocalUIDEntry& entry : store.localEntries(peer.folder(mailbox).id, std::nullopt))
      if (store.message(entry.id)->fields.subject == subject) return entry.id;
    ADD_FAILURE() << "no row of " << subject << " in " << mailbox;
    return MessageID(0);
  };
  const MessageID alpha = rowOf("INBOX", "alpha");
  const MessageID other = rowOf(c.otherBound ? "Archive" : "Other", "alpha-other");
  // The move of the message queued last, marked as taken by the outbox.
  const auto claimMoveOf = [&](const MessageID& id) {
    for (const OutboxItem& item : store.items(peer.account)) {
      const auto* move = item.operation.as<OutboxOperation::Move>();
      if (move && move->target.messageID == id && store.markInFlight(item.id)) return item.id;
    }
    ADD_FAILURE() << "no queued move";
    return OutboxItemID("");
  };

  // While the account is paused the outbox does no server work: the attempts are played here.
  const auto runtime = engine.core().runtime(peer.account);
  const auto pause = [&](std::optional<Date> until) {
    engine.core().isolated([&](const ActorMutex::Held& held) { runtime->pausedUntil(held) = until; });
  };
  pause(peer.harness.clock->now().addingTimeInterval(24 * 60 * 60));
  // A pass of the outbox begun before the pause has ended once this returns.
  engine.core().outbox().drainOutbox(peer.account, std::nullopt);
  engine.move({alpha}, peer.folder("Archive").id);
  const OutboxItemID archive = claimMoveOf(alpha);
  std::optional<OutboxItemID> otherMove;
  if (!c.otherBound) {
    engine.move({other}, peer.folder("Archive").id);
    otherMove = claimMoveOf(other);
  }
  // Queued while the archive is on its way: the reference has no UID.
  engine.delete_({alpha});
  // The attempts end, the server's answers having named no UID: the rows stay without one.
  if (c.alphaArchived)
    dovecot.doveadm({"move", "-u", user, "Archive", "mailbox", "INBOX", "subject", "alpha"});
  store.complete(archive);
  if (otherMove) {
    dovecot.doveadm({"move", "-u", user, "Archive", "mailbox", "Other", "subject", "alpha-other"});
    store.complete(*otherMove);
  }
  ASSERT_FALSE(store.message(alpha)->fields.uid.has_value());
  pause(std::nullopt);
  peer.settle();
  EXPECT_TRUE(store.items(peer.account).empty()) << "left in the outbox";
  engine.core().sync().syncAndWait(peer.account, SyncScope::allFolders());
  std::ostringstream told;
  while (auto event = events->tryNext())
    if (const auto* error = event->as<EngineEvent::SyncError>()) told << error->error << "; ";

  const auto copies = [&](const std::string& mailbox, const std::string& subject) {
    return testsupport::serverCopies(dovecot, user, mailbox, subject);
  };
  EXPECT_EQ(copies("Archive", "alpha-other").size(), 1u) << "the other message moved";
  for (const char* mailbox : {"INBOX", "Archive", "Trash", "Other"}) {
    SCOPED_TRACE(mailbox);
    EXPECT_EQ(copies(mailbox, "alpha").size(), std::string(mailbox) == c.alphaEndsIn ? 1u : 0u);
  }
  EXPECT_EQ(told.str().find("cannot be told apart") != std::string::npos, c.toldApart)
      << told.str();
  EXPECT_EQ(told.str().find("no longer on the server"), std::string::npos) << told.str();
  // Each row of the folders the delete acts between is bound to a copy of its own message.
  for (const char* mailbox : {"Archive", "Trash"}) {
    SCOPED_TRACE(mailbox);
    std::size_t rows = 0;
    for (const LocalUIDEntry& entry : store.localEntries(peer.folder(mailbox).id, std::nullopt)) {
      ++rows;
      const std::string subject = store.message(entry.id)->fields.subject;
      bool matched = false;
      for (const auto& copy : copies(mailbox, subject))
        matched = matched || copy.uid == entry.uid.rawValue();
      EXPECT_TRUE(matched) << subject << " bound to #" << entry.uid.rawValue();
    }
    EXPECT_EQ(rows, copies(mailbox, "alpha").size() + copies(mailbox, "alpha-other").size());
  }
  if (!c.toldApart) {
    const std::optional<StoredMessage> row = store.message(alpha);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->fields.folderID, peer.folder(c.alphaEndsIn).id);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Namesakes, NamesakeBesideUnboundRowPeerTest,
    ::testing::Values(
        // The one copy there is the other message's: left alone.
        Case{"theOneCopyIsTheUnboundRowsMessage", "u1", false, false, "INBOX", true},
        Case{"theOneCopyIsTheBoundRowsMessage", "u2", false, true, "INBOX", true},
        // The other message's copy is its row's: alpha's is the one left.
        Case{"oneCopyLeftBesideTheBoundRow", "u3", true, true, "Trash", false},
        // Either copy may be alpha's.
        Case{"twoCopiesBesideTheUnboundRow", "u4", true, false, "Archive", true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace zarodido::namesake_beside_unbound_row_peer
