// A move whose answer is heard (its COPYUID names the new UID) from a destination the server
// renumbered after the store last saw it (a new UIDVALIDITY, given as the move goes out), against
// Dovecot: an archive, a delete into Trash and an undo back into the inbox, with and without a
// Message-ID, beside a message the store already holds there, each with a read mark queued behind
// it. The moved row must be bound under the destination's new numbering: bound beside the old
// UIDVALIDITY, the next sync of the destination resets it and drops the row (the app sees the
// message go and come back as another) and what was queued for it. At the end the row the user
// acted on is still there, bound to the server's copy, read where the user marked it, every other
// message held once with one row, nothing queued, and the app told of nothing undone or gone.

#include "support/EngineFaultyAnswers.h"
#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"
#include "support/MoveAnswerLostProbe.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zarodido::move_heard_renumbered_peer {

using testsupport::awaitUntil;
using testsupport::EngineServers;
using testsupport::FaultyAnswers;
using testsupport::OutboxPeer;
using testsupport::ProbeEnd;

enum class First { archive, delete_, undo };

struct Case {
  const char* name;
  const char* user;
  First first;
  bool withID;
  /// A message the store holds in the destination before the move.
  bool destinationHeld = false;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class MoveHeardRenumberedPeerTest : public ::testing::TestWithParam<Case> {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(8); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static EngineServers* servers_;
};

EngineServers* MoveHeardRenumberedPeerTest::servers_ = nullptr;

std::string messageText(const OutboxPeer& peer, const std::string& subject, bool withID) {
  std::string text = "From: Ann <ann@example.test>\r\nTo: someone@example.test\r\nSubject: " +
                     subject + "\r\n";
  if (withID) text += "Message-ID: <" + peer.messageID(subject) + ">\r\n";
  return text + "Date: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\nHello there, " + subject + ".\r\n";
}

TEST_P(MoveHeardRenumberedPeerTest, TheMovedRowIsBoundUnderTheDestinationsNewNumbering) {
  const Case& c = GetParam();
  const std::string user = c.user;
  auto& dovecot = servers_->dovecot();
  dovecot.doveadm({"mailbox", "create", "-u", user, "Archive"});
  dovecot.doveadm({"mailbox", "create", "-u", user, "Other"});
  const std::string destination =
      c.first == First::delete_ ? "Trash" : c.first == First::undo ? "INBOX" : "Archive";
  // The move whose destination is renumbered: the undo is the second UID MOVE (the archive
  // before it goes as usual). Nothing is faulted; the server's answer reaches the client whole.
  const int renumberedMove = c.first == First::undo ? 2 : 1;
  auto answers = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [](const std::string& command) { return command.find(" UID MOVE ") != std::string::npos; },
      [=](int n) {
        if (n == renumberedMove) servers_->dovecot().setUIDValidity(user, destination, 4711);
        return false;
      },
      ""});
  OutboxPeer peer(*servers_, user, testsupport::noBackgroundBodies(),
                  [answers](std::shared_ptr<const ByteStreamFactory> inner) {
                    return testsupport::faultyStreams(std::move(inner), answers);
                  });
  servers_->deliver(user, messageText(peer, "alpha", c.withID));
  servers_->deliver(user, messageText(peer, "beta", c.withID));
  if (c.destinationHeld) {
    servers_->deliver(user, messageText(peer, "kept", c.withID));
    if (destination != "INBOX")
      dovecot.doveadm({"move", "-u", user, destination, "mailbox", "INBOX", "subject", "kept"});
  }
  peer.start();
  DefaultMailEngine& engine = *peer.harness.engine;
  auto events = engine.events();
  while (events->tryNext()) {
  }
  const auto alphaRows = testsupport::rowsBySubject(peer, {"INBOX"}, "alpha");
  ASSERT_EQ(alphaRows.size(), 1u);
  const MessageID alpha = alphaRows.front().id;

  if (c.first == First::undo) {
    engine.archive({alpha});
    peer.settle();
    ASSERT_EQ(peer.harness.store->message(alpha)->fields.folderID, peer.folder("Archive").id);
    // The move back, with the read mark queued behind it.
    const auto runtime = engine.core().runtime(peer.account);
    AsyncGate::Guard lane = runtime->gate(IMAPLane::sync).acquireGuard();
    engine.move({alpha}, peer.folder("INBOX").id);
    ASSERT_TRUE(awaitUntil([&] { return testsupport::outboxInFlight(peer); }));
    engine.markRead({alpha}, true);
  } else {
    testsupport::startHeldMove(peer, {alpha}, c.first == First::delete_, true);
  }
  peer.settle();
  EXPECT_EQ(answers->matched(), renumberedMove) << "moves sent";

  std::vector<ProbeEnd> ends = {{"alpha", destination, 1, true}, {"beta", "INBOX", 1, false}};
  if (c.destinationHeld) ends.push_back({"kept", destination, 1, false});
  testsupport::checkProbeEnd(peer, dovecot, user, c.name, ends, {});
  std::ostringstream told;
  while (auto event = events->tryNext())
    if (const auto* error = event->as<EngineEvent::SyncError>()) told << error->error << "; ";
  EXPECT_EQ(told.str().find("cannot be told apart"), std::string::npos) << told.str();
  EXPECT_EQ(told.str().find("no longer on the server"), std::string::npos) << told.str();
  // The row the user acted on is the one the store keeps: not dropped and listed anew.
  const std::optional<StoredMessage> row = peer.harness.store->message(alpha);
  ASSERT_TRUE(row.has_value()) << "the moved row was dropped; " << told.str();
  EXPECT_EQ(row->fields.folderID, peer.folder(destination).id);
  const auto copies = testsupport::serverCopies(dovecot, user, destination, "alpha");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(row->fields.uid, std::optional<IMAPUID>(IMAPUID(copies.front().uid)));
}

INSTANTIATE_TEST_SUITE_P(
    Heard, MoveHeardRenumberedPeerTest,
    ::testing::Values(Case{"archive", "u1", First::archive, true},
                      Case{"bareArchive", "u2", First::archive, false},
                      Case{"archiveBesideAHeldMessage", "u3", First::archive, true, true},
                      Case{"deleteIntoTrash", "u4", First::delete_, true},
                      Case{"bareDeleteIntoTrash", "u5", First::delete_, false, true},
                      Case{"undoIntoTheInbox", "u6", First::undo, true},
                      Case{"bareUndoIntoTheInbox", "u7", First::undo, false, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace zarodido::move_heard_renumbered_peer
