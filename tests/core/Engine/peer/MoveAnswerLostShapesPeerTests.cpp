// A move (or a delete into Trash) whose answer is lost, in shapes beside the plain one of
// MoveAnswerLostPeerTests: a group of which the server could move only some messages (another
// client took one away first), a destination already holding another message with the same
// Message-ID, a message without a Message-ID header (found among the destination's new copies by
// what the store knows of it; with a second copy beside it that nothing tells apart, bound to
// neither and the read mark behind it not done), a delete into Trash then undone, a copy
// another client expunges from the destination before the lookup, and a lookup whose own answer
// is lost too. Against Dovecot with the answers swapped inside TLS
// (tests/support/EngineFaultyAnswers.h). Each case ends with a sync of every folder and checks the
// server and the store by subject: every message held where the user last put it (or gone where
// another client expunged it), one row per server copy bound to its UID, flags as the server has
// them, and nothing left in the outbox.

#include "support/EngineFaultyAnswers.h"
#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"
#include "support/MoveAnswerLostProbe.h"

#include <gtest/gtest.h>

#include <map>

namespace zarodido::move_answer_lost_shapes_peer {

using testsupport::awaitUntil;
using testsupport::EngineServers;
using testsupport::FaultyAnswers;
using testsupport::OutboxPeer;
using testsupport::plainMessage;

enum class First { archive, delete_ };

enum class Start {
  /// Three messages archived at once; another client moves the second to "Other" first, so the
  /// server's move takes only the other two.
  partMovedAwayFirst,
  /// "Archive" already holds another message (subject "alpha-dup", \Flagged) with alpha's
  /// Message-ID.
  duplicateInDestination,
  /// Alpha has no Message-ID header.
  noMessageID,
  /// As noMessageID, and another client copies alpha into the destination just before the move
  /// reaches the server: the destination then holds two copies nothing tells apart.
  copiedAlongsideFirst,
  /// Another client expunges the destination's copy as the lookup selects it.
  expungedInDestinationAtLookup,
  /// The lookup's search gets the same faulted answer as the move.
  lookupFailsToo,
  plain,
};

enum class Then {
  nothing,
  undo,
  markRead,
  /// The app quits while the move's answer is awaited (after the server moved it), is launched
  /// again, and the user then undoes the move.
  quitThenUndo,
  /// As quitThenUndo, with a read mark queued behind the move before the quit and no undo.
  markReadThenQuit,
};

struct Shape {
  const char* name;
  const char* user;
  Start setup;
  First first;
  const char* completion;
  Then then;
  /// Where each subject is at the end ("" for nowhere), and whether it is read.
  std::map<std::string, std::string> endsIn;
  std::map<std::string, bool> seen = {};
  /// How many copies the server holds of each subject at the end where endsIn says.
  int copies = 1;
};

void PrintTo(const Shape& c, std::ostream* out) { *out << c.name; }

constexpr const char* unavailable = "$T NO [UNAVAILABLE] try later";
constexpr const char* refused = "$T NO [SERVERBUG] internal error";
constexpr const char* garbled = "$T ZZZ garbled beyond reading";
/// After it the server ends the connection; while the app quits, nothing more comes (the
/// answer is still awaited at the quit).
constexpr const char* dropped = "* BYE shutting down";

class MoveAnswerLostShapesPeerTest : public ::testing::TestWithParam<Shape> {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(25); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  static EngineServers* servers_;
};

EngineServers* MoveAnswerLostShapesPeerTest::servers_ = nullptr;

TEST_P(MoveAnswerLostShapesPeerTest, EveryMessageIsHeldOnceWhereTheUserLastPutIt) {
  const Shape& c = GetParam();
  const std::string user = c.user;
  auto& dovecot = servers_->dovecot();
  dovecot.doveadm({"mailbox", "create", "-u", user, "Archive"});
  dovecot.doveadm({"mailbox", "create", "-u", user, "Other"});

  // The move's UID MOVE (the first) is faulted; with lookupFailsToo, the lookup's UID SEARCH
  // after it too. With expungedInDestinationAtLookup, the lookup's SELECT of the destination
  // first has another client expunge what it holds (before the command reaches the server).
  auto moveSeen = std::make_shared<std::atomic<bool>>(false);
  const std::string destination = c.first == First::archive ? "Archive" : "Trash";
  const Start setup = c.setup;
  auto answers = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [moveSeen, setup, user, destination](const std::string& command) {
        if (command.find(" UID MOVE ") != std::string::npos) {
          if (moveSeen->exchange(true)) return false;
          if (setup == Start::copiedAlongsideFirst)
            servers_->dovecot().doveadm({"copy", "-u", user, destination, "mailbox", "INBOX", "all"});
          return true;
        }
        if (!moveSeen->load()) return false;
        if (setup == Start::expungedInDestinationAtLookup &&
            command.find(" SELECT ") != std::string::npos &&
            command.find(destination) != std::string::npos) {
          servers_->dovecot().doveadm({"expunge", "-u", user, "mailbox", destination, "all"});
          return false;
        }
        // The lookup's search by Message-ID only: a sync's search (say, the inbox sync that the
        // move's expunge brings) would otherwise take the fault and retry on the virtual clock.
        return setup == Start::lookupFailsToo &&
               command.find(" UID SEARCH ") != std::string::npos &&
               command.find(" HEADER Message-ID ") != std::string::npos;
      },
      [setup](int n) { return n == 1 || (setup == Start::lookupFailsToo && n == 2); },
      c.completion, true,
      std::string(c.completion) == dropped && c.then != Then::quitThenUndo &&
          c.then != Then::markReadThenQuit});
  OutboxPeer peer(*servers_, user, testsupport::noBackgroundBodies(),
                  [answers](std::shared_ptr<const ByteStreamFactory> inner) {
                    return testsupport::faultyStreams(std::move(inner), answers);
                  });

  std::vector<std::string> subjects = {"alpha"};
  if (c.setup == Start::partMovedAwayFirst) subjects = {"alpha", "beta", "gamma"};
  for (const std::string& subject : subjects) {
    if ((c.setup == Start::noMessageID || c.setup == Start::copiedAlongsideFirst) &&
        subject == "alpha") {
      servers_->deliver(user, "From: Ann <ann@example.test>\r\nTo: someone@example.test\r\n"
                              "Subject: alpha\r\nDate: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\n"
                              "No Message-ID here.\r\n");
    } else {
      servers_->deliver(user, plainMessage(subject, peer.messageID(subject)));
    }
  }
  if (c.setup == Start::duplicateInDestination) {
    servers_->deliver(user, plainMessage("alpha-dup", peer.messageID("alpha")), "Archive");
    dovecot.doveadm({"flags", "add", "-u", user, "\\Flagged", "mailbox", "Archive", "all"});
  }
  peer.start();
  // Looked up on each use: a restart replaces the engine and the store.
  const auto engine = [&]() -> DefaultMailEngine& { return *peer.harness.engine; };
  auto runtime = engine().core().runtime(peer.account);
  const auto events = engine().events();

  std::vector<MessageID> ids;
  for (const std::string& subject : subjects) {
    const auto rows = testsupport::rowsBySubject(peer, testsupport::probeMailboxes(), subject);
    ASSERT_EQ(rows.size(), 1u) << subject;
    ids.push_back(rows.front().id);
  }
  if (c.setup == Start::partMovedAwayFirst)
    dovecot.doveadm({"move", "-u", user, "Other", "mailbox", "INBOX", "subject", "beta"});

  ASSERT_NO_FATAL_FAILURE(
      testsupport::startHeldMove(peer, ids, c.first == First::delete_,
                                 c.then == Then::markRead || c.then == Then::markReadThenQuit));
  if (c.then == Then::quitThenUndo || c.then == Then::markReadThenQuit) {
    ASSERT_TRUE(awaitUntil([&] {
      return !testsupport::serverCopies(dovecot, user, destination, "alpha").empty();
    }));
    runtime.reset();
    peer.harness.restart();
    engine().start();
    peer.settle();
    if (c.then == Then::quitThenUndo) engine().move(ids, peer.folder("INBOX").id);
  }
  if (c.then == Then::undo) {
    // As the app: the undo is handed over once the first move's attempt has ended.
    ASSERT_TRUE(awaitUntil([&] { return !testsupport::outboxInFlight(peer); }));
    peer.settle();
    engine().move(ids, peer.folder("INBOX").id);
  }
  peer.settle();
  EXPECT_GE(answers->faulted(), c.setup == Start::lookupFailsToo ? 2 : 1)
      << answers->matched() << " matched";

  std::vector<testsupport::ProbeEnd> ends;
  for (const auto& [subject, where] : c.endsIn) {
    testsupport::ProbeEnd& end = ends.emplace_back(testsupport::ProbeEnd{subject, where, c.copies});
    if (auto seen = c.seen.find(subject); seen != c.seen.end()) end.seen = seen->second;
  }
  if (c.setup == Start::duplicateInDestination) {
    testsupport::ProbeEnd dup{"alpha-dup", "Archive"};
    if (auto seen = c.seen.find("alpha-dup"); seen != c.seen.end()) dup.seen = seen->second;
    ends.push_back(dup);
  }
  // A restart replaces the engine, and the channel with it: what the new one told is not seen.
  const bool restarted = c.then == Then::quitThenUndo || c.then == Then::markReadThenQuit;
  testsupport::checkProbeEnd(
      peer, dovecot, user, c.name, ends,
      {restarted ? nullptr : events.get(),
       c.setup == Start::partMovedAwayFirst || c.setup == Start::expungedInDestinationAtLookup});
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, MoveAnswerLostShapesPeerTest,
    ::testing::Values(
        Shape{"partMovedAwayDropped", "u1", Start::partMovedAwayFirst, First::archive, dropped,
              Then::nothing, {{"alpha", "Archive"}, {"beta", "Other"}, {"gamma", "Archive"}}},
        Shape{"partMovedAwayRefused", "u2", Start::partMovedAwayFirst, First::archive, refused,
              Then::nothing, {{"alpha", "Archive"}, {"beta", "Other"}, {"gamma", "Archive"}}},
        Shape{"partMovedAwayGarbledThenUndone", "u3", Start::partMovedAwayFirst, First::archive,
              garbled, Then::undo, {{"alpha", "INBOX"}, {"beta", "Other"}, {"gamma", "INBOX"}}},
        Shape{"partMovedAwayDroppedWithAReadMark", "u4", Start::partMovedAwayFirst, First::archive,
              dropped, Then::markRead, {{"alpha", "Archive"}, {"beta", "Other"}, {"gamma", "Archive"}},
              {{"alpha", true}, {"gamma", true}}},
        Shape{"duplicateInDestinationGarbledThenUndone", "u5", Start::duplicateInDestination,
              First::archive, garbled, Then::undo, {{"alpha", "INBOX"}}},
        Shape{"duplicateInDestinationDroppedWithAReadMark", "u6", Start::duplicateInDestination,
              First::archive, dropped, Then::markRead, {{"alpha", "Archive"}},
              {{"alpha", true}, {"alpha-dup", false}}},
        Shape{"duplicateInDestinationRefusedThenUndone", "u7", Start::duplicateInDestination,
              First::archive, refused, Then::undo, {{"alpha", "INBOX"}}},
        Shape{"noMessageIDDroppedThenUndone", "u8", Start::noMessageID, First::archive, dropped,
              Then::undo, {{"alpha", "INBOX"}}},
        Shape{"noMessageIDRefusedThenUndone", "u9", Start::noMessageID, First::archive, refused,
              Then::undo, {{"alpha", "INBOX"}}},
        Shape{"noMessageIDGarbledWithAReadMark", "u10", Start::noMessageID, First::archive, garbled,
              Then::markRead, {{"alpha", "Archive"}}, {{"alpha", true}}},
        Shape{"noMessageIDDropped", "u11", Start::noMessageID, First::archive, dropped,
              Then::nothing, {{"alpha", "Archive"}}},
        Shape{"deleteGarbledThenUndone", "u12", Start::plain, First::delete_, garbled, Then::undo,
              {{"alpha", "INBOX"}}},
        Shape{"deleteDroppedThenUndone", "u13", Start::plain, First::delete_, dropped, Then::undo,
              {{"alpha", "INBOX"}}},
        Shape{"deleteRefusedThenUndone", "u14", Start::plain, First::delete_, refused, Then::undo,
              {{"alpha", "INBOX"}}},
        Shape{"deleteUnavailableThenUndone", "u15", Start::plain, First::delete_, unavailable,
              Then::undo, {{"alpha", "INBOX"}}},
        Shape{"expungedInDestinationDropped", "u16", Start::expungedInDestinationAtLookup,
              First::archive, dropped, Then::nothing, {{"alpha", ""}}},
        Shape{"expungedInDestinationGarbledThenUndone", "u17", Start::expungedInDestinationAtLookup,
              First::archive, garbled, Then::undo, {{"alpha", ""}}},
        Shape{"expungedInTrashRefused", "u18", Start::expungedInDestinationAtLookup,
              First::delete_, refused, Then::nothing, {{"alpha", ""}}},
        Shape{"lookupFailsTooDroppedThenUndone", "u19", Start::lookupFailsToo, First::archive,
              dropped, Then::undo, {{"alpha", "INBOX"}}},
        Shape{"lookupFailsTooRefusedThenUndone", "u20", Start::lookupFailsToo, First::archive,
              refused, Then::undo, {{"alpha", "INBOX"}}},
        Shape{"lookupFailsTooGarbledWithAReadMark", "u21", Start::lookupFailsToo, First::archive,
              garbled, Then::markRead, {{"alpha", "Archive"}}, {{"alpha", true}}},
        Shape{"lookupFailsTooDroppedOnADelete", "u22", Start::lookupFailsToo, First::delete_,
              dropped, Then::nothing, {{"alpha", "Trash"}}},
        Shape{"quitWhileDroppedThenUndone", "u23", Start::plain, First::archive, dropped,
              Then::quitThenUndo, {{"alpha", "INBOX"}}},
        Shape{"quitWhileDroppedWithAReadMark", "u24", Start::partMovedAwayFirst, First::archive,
              dropped, Then::markReadThenQuit,
              {{"alpha", "Archive"}, {"beta", "Other"}, {"gamma", "Archive"}},
              {{"alpha", true}, {"gamma", true}}},
        // Two copies nothing tells apart: neither is taken for the one the user moved, so the
        // read mark is put on neither (the app hears that it was not done).
        Shape{"copiedAlongsideGarbledWithAReadMark", "u25", Start::copiedAlongsideFirst,
              First::archive, garbled, Then::markRead, {{"alpha", "Archive"}}, {{"alpha", false}},
              2}),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

} // namespace zarodido::move_answer_lost_shapes_peer
