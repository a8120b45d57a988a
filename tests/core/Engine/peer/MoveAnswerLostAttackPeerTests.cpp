// Probes of a move (or a delete into Trash) whose answer is lost, in shapes beyond those of
// MoveAnswerLostShapesPeerTests: a server without MOVE (the move is a COPY, a STORE and an
// EXPUNGE, any of whose answers may be lost), a group of messages with and without Message-IDs,
// twins without a Message-ID, a message another client moves away first while the destination
// holds a message with its Message-ID, such a message arriving in the destination at the moment
// of the lookup, the source's or the destination's UIDVALIDITY changed during the lookup, a
// lookup that fails twice (also with every folder synced before the next attempt), and the
// undo's own answer lost as well (also with a sync of INBOX storing the undo's copy before the
// undo's lookup). Against Dovecot with the answers swapped inside TLS
// (tests/support/EngineFaultyAnswers.h). Each case ends with a sync of every folder and checks the
// server and the store by subject: every message held where the user last put it, one row per
// server copy bound to its UID, flags as the server has them, nothing left in the outbox.

#include "support/EngineFaultyAnswers.h"
#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"
#include "support/MoveAnswerLostProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace zarodido::move_answer_lost_attack_peer {

using testsupport::awaitUntil;
using testsupport::EngineServers;
using testsupport::FaultyAnswers;
using testsupport::OutboxPeer;
using testsupport::plainMessage;

enum class First { archive, delete_ };

enum class Server { full, noMove, moveOnly, noIdle };

/// What another client does while the move is on its way.
enum class Other {
  nothing,
  /// Moves alpha from INBOX to "Other" just before the move reaches the server (the server's
  /// move then finds nothing to move).
  movesAlphaAwayFirst,
  /// Delivers "alpha-late" (alpha's Message-ID) into the destination as the lookup selects it.
  deliversTwinAtLookup,
  /// Delivers a copy of alpha without a Message-ID (same size, dates and subject) into the
  /// destination as the lookup selects it.
  deliversBareTwinAtLookup,
  /// Changes INBOX's UIDVALIDITY as the lookup selects the destination.
  renumbersSourceAtLookup,
  /// Changes the destination's UIDVALIDITY as the lookup selects it.
  renumbersDestinationAtLookup,
  /// The first two searches after the command get the faulted answer too: the lookup after the
  /// lost answer and its second try both fail, and the next attempt starts afresh.
  looksFailTwice,
  /// A sync of INBOX waits on the lane as the undo's command goes out: handed the lane before the
  /// undo's lookup, it stores the copy the undo made as a row of its own.
  syncsInboxBeforeUndoLook,
};

enum class Then {
  nothing,
  markRead,
  /// Undo once the first attempt ended (as the app hands it over).
  undo,
};

struct Msg {
  std::string subject;
  /// The Message-ID's name (OutboxPeer::messageID), empty for none.
  std::string id;
  /// The Date header ("" for the plain one).
  std::string date = "";
};

struct Case {
  const char* name;
  const char* user;
  Server server;
  std::vector<Msg> inbox;
  /// Messages in the destination before the engine starts (held by the store).
  std::vector<Msg> destinationBefore;
  First first;
  /// The command whose answers are faulted (a substring of its line) and which of its matches.
  std::string faultOn;
  std::set<int> faultNumbers;
  const char* completion;
  Other other;
  Then then;
  /// Where each subject is at the end ("" for nowhere) and how many copies it has there.
  std::map<std::string, std::string> endsIn;
  std::map<std::string, int> copies = {};
  std::map<std::string, bool> seen = {};
  /// Whether every folder is synced once the first attempt ended, before the next: the sync
  /// lists the copy the first attempt made as a message of its own row.
  bool syncBeforeRetry = false;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

constexpr const char* refused = "$T NO [SERVERBUG] internal error";
constexpr const char* garbled = "$T ZZZ garbled beyond reading";
constexpr const char* dropped = "* BYE shutting down";

std::string messageText(const OutboxPeer& peer, const Msg& m) {
  const std::string date = m.date.empty() ? "Tue, 5 Mar 2024 10:00:00 +0000" : m.date;
  std::string text = "From: Ann <ann@example.test>\r\nTo: someone@example.test\r\nSubject: " +
                     m.subject + "\r\n";
  if (!m.id.empty()) text += "Message-ID: <" + peer.messageID(m.id) + ">\r\n";
  return text + "Date: " + date + "\r\n\r\nHello there.\r\n";
}

class MoveAnswerLostAttackPeerTest : public ::testing::TestWithParam<Case> {
protected:
  // Each server is started on first use: a process that runs one case (as the test runner
  // does) starts only the one that case needs.
  static EngineServers& serversFor(Server server) {
    switch (server) {
    case Server::full:
      if (!full_) full_ = new EngineServers(20);
      return *full_;
    case Server::noMove:
      if (!noMove_)
        noMove_ = new EngineServers(13, testsupport::DovecotHarness::hidingCapabilities({"MOVE"}));
      return *noMove_;
    case Server::moveOnly:
      break;
    case Server::noIdle:
      // No push: no sync runs but those the case starts.
      if (!noIdle_) noIdle_ = new EngineServers(4, testsupport::DovecotHarness::hidingCapabilities({"IDLE"}));
      return *noIdle_;
    }
    if (!moveOnly_)
      moveOnly_ = new EngineServers(4, testsupport::DovecotHarness::hidingCapabilities({"UIDPLUS"}));
    return *moveOnly_;
  }
  static void TearDownTestSuite() {
    delete full_;
    delete noMove_;
    delete moveOnly_;
    delete noIdle_;
    full_ = noMove_ = moveOnly_ = noIdle_ = servers_ = nullptr;
  }
  static EngineServers* full_;
  static EngineServers* noMove_;
  static EngineServers* moveOnly_;
  static EngineServers* noIdle_;
  static EngineServers* servers_;
};

EngineServers* MoveAnswerLostAttackPeerTest::full_ = nullptr;
EngineServers* MoveAnswerLostAttackPeerTest::noMove_ = nullptr;
EngineServers* MoveAnswerLostAttackPeerTest::moveOnly_ = nullptr;
EngineServers* MoveAnswerLostAttackPeerTest::noIdle_ = nullptr;
EngineServers* MoveAnswerLostAttackPeerTest::servers_ = nullptr;

TEST_P(MoveAnswerLostAttackPeerTest, EveryMessageIsHeldOnceWhereTheUserLastPutIt) {
  const Case& c = GetParam();
  servers_ = &serversFor(c.server);
  const std::string user = c.user;
  auto& dovecot = servers_->dovecot();
  dovecot.doveadm({"mailbox", "create", "-u", user, "Archive"});
  dovecot.doveadm({"mailbox", "create", "-u", user, "Other"});
  const std::string destination = c.first == First::archive ? "Archive" : "Trash";

  auto commandSeen = std::make_shared<std::atomic<bool>>(false);
  auto lookupDone = std::make_shared<std::atomic<bool>>(false);
  const Other other = c.other;
  const std::string faultOn = c.faultOn;
  const std::set<int> numbers = c.faultNumbers;
  auto late = std::make_shared<std::string>();
  auto bareTwin = std::make_shared<std::string>();
  auto searchesFaulted = std::make_shared<std::atomic<int>>(0);
  // While the test's own sync between attempts runs, nothing is faulted: the faults are the
  // move's and its looks', and a sync whose answer is lost waits out its retry on the virtual
  // clock, which nothing moves on then.
  auto testSyncing = std::make_shared<std::atomic<bool>>(false);
  // The account's sync lane, once the engine runs.
  auto lane = std::make_shared<std::atomic<AsyncGate*>>(nullptr);
  auto answers = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [=](const std::string& command) {
        if (testSyncing->load()) return false;
        const bool deletedStore = faultOn == " UID STORE " &&
                                  command.find("\\Deleted") == std::string::npos;
        const bool moving = command.find(" UID MOVE ") != std::string::npos ||
                            command.find(" UID COPY ") != std::string::npos;
        if (other == Other::syncsInboxBeforeUndoLook && command.find(" UID MOVE ") != std::string::npos &&
            command.find("\"INBOX\"") != std::string::npos)
          awaitUntil([&] { return lane->load()->waiterCount() >= 1; });
        if (moving && !commandSeen->exchange(true) && other == Other::movesAlphaAwayFirst)
          servers_->dovecot().doveadm(
              {"move", "-u", user, "Other", "mailbox", "INBOX", "subject", "alpha"});
        if (command.find(faultOn) != std::string::npos && !deletedStore) return true;
        if (other == Other::looksFailTwice && commandSeen->load() &&
            command.find(" UID SEARCH ") != std::string::npos && searchesFaulted->fetch_add(1) < 2)
          return true;
        if (!commandSeen->load() || lookupDone->load()) return false;
        if (command.find(" SELECT ") != std::string::npos &&
            command.find(destination) != std::string::npos) {
          if (lookupDone->exchange(true)) return false;
          if (other == Other::deliversTwinAtLookup)
            servers_->dovecot().deliver(user, destination, *late);
          if (other == Other::deliversBareTwinAtLookup)
            servers_->dovecot().deliver(user, destination, *bareTwin);
          if (other == Other::renumbersSourceAtLookup)
            servers_->dovecot().doveadm(
                {"mailbox", "update", "-u", user, "--uid-validity", "777", "INBOX"});
          if (other == Other::renumbersDestinationAtLookup)
            servers_->dovecot().doveadm(
                {"mailbox", "update", "-u", user, "--uid-validity", "778", destination});
        }
        return false;
      },
      // After its BYE the server ends the connection.
      [numbers](int n) { return numbers.contains(n); }, c.completion, true,
      std::string(c.completion) == dropped});
  OutboxPeer peer(*servers_, user, testsupport::noBackgroundBodies(),
                  [answers](std::shared_ptr<const ByteStreamFactory> inner) {
                    return testsupport::faultyStreams(std::move(inner), answers);
                  });
  *late = plainMessage("alpha-late", peer.messageID("alpha"));
  *bareTwin = messageText(peer, Msg{"alpha", ""});

  for (const Msg& m : c.inbox) servers_->deliver(user, messageText(peer, m));
  for (const Msg& m : c.destinationBefore) servers_->deliver(user, messageText(peer, m), destination);
  peer.start();
  DefaultMailEngine& engine = *peer.harness.engine;
  const auto events = engine.events();
  const auto runtime = engine.core().runtime(peer.account);
  lane->store(&runtime->gate(IMAPLane::sync));

  std::vector<MessageID> ids;
  std::set<std::string> named;
  for (const Msg& m : c.inbox) {
    if (!named.insert(m.subject).second) continue;
    for (const StoredMessage& row : testsupport::rowsBySubject(peer, {"INBOX"}, m.subject))
      ids.push_back(row.id);
  }
  ASSERT_EQ(ids.size(), c.inbox.size());

  ASSERT_NO_FATAL_FAILURE(testsupport::startHeldMove(peer, ids, c.first == First::delete_,
                                                     c.then == Then::markRead));
  if (c.syncBeforeRetry) {
    ASSERT_TRUE(awaitUntil([&] { return !testsupport::outboxInFlight(peer); }));
    testSyncing->store(true);
    engine.core().sync().syncAndWait(peer.account, SyncScope::allFolders());
    testSyncing->store(false);
    // What the case is about: the first attempt's copy listed as a row of its own.
    const auto listed = testsupport::rowsBySubject(peer, {destination}, c.inbox.front().subject);
    ASSERT_TRUE(std::any_of(listed.begin(), listed.end(),
                            [](const StoredMessage& row) { return row.fields.uid.has_value(); }))
        << "the sync listed no copy in " << destination;
  }
  if (c.then == Then::undo) {
    ASSERT_TRUE(awaitUntil([&] { return !testsupport::outboxInFlight(peer); }));
    peer.settle();
    if (c.other == Other::syncsInboxBeforeUndoLook) {
      // The sync takes the lane first for its folder list, then the undo's command; the sync's
      // look at INBOX then waits behind the command (see the rule), ahead of the undo's lookup.
      AsyncGate::Guard held = lane->load()->acquireGuard();
      const auto progress =
          engine.core().sync().sync(peer.account, SyncScope::folder(peer.folder("INBOX").id));
      ASSERT_TRUE(awaitUntil([&] { return lane->load()->waiterCount() >= 1; }));
      engine.move(ids, peer.folder("INBOX").id);
      ASSERT_TRUE(awaitUntil([&] { return lane->load()->waiterCount() >= 2; }));
      held.release();
      while (progress->next()) {
      }
    } else {
      engine.move(ids, peer.folder("INBOX").id);
    }
  }
  peer.settle();
  // settle advances the clock to the earliest due item, which may be one that waits behind a
  // later-due one: let the real clock's time pass as well.
  for (int round = 0; round < 10 && !peer.harness.store->items(peer.account).empty(); ++round) {
    peer.harness.clock->advance(30);
    peer.settle();
  }
  if (!c.faultNumbers.empty()) {
    EXPECT_GE(answers->faulted(), 1) << answers->matched() << " matched";
  }

  std::vector<testsupport::ProbeEnd> ends;
  for (const auto& [subject, where] : c.endsIn) {
    testsupport::ProbeEnd& end = ends.emplace_back(testsupport::ProbeEnd{subject, where});
    if (auto copies = c.copies.find(subject); copies != c.copies.end()) end.copies = copies->second;
    if (auto seen = c.seen.find(subject); seen != c.seen.end()) end.seen = seen->second;
  }
  testsupport::checkProbeEnd(peer, dovecot, user, c.name, ends,
                             {events.get(), c.other == Other::movesAlphaAwayFirst});
}

const std::string moveCmd = " UID MOVE ";
const std::string copyCmd = " UID COPY ";
const std::string storeCmd = " UID STORE ";
const std::string expungeCmd = " UID EXPUNGE ";

const Msg alpha{"alpha", "alpha"};
const Msg alphaBare{"alpha", ""};
const Msg betaBare{"beta", ""};
const Msg gammaBare{"gamma", "", "Wed, 6 Mar 2024 10:00:00 +0000"};
const Msg delta{"delta", "delta"};
const Msg twin{"twin", ""};
const Msg alphaDup{"alpha-dup", "alpha"};

INSTANTIATE_TEST_SUITE_P(
    Attacks, MoveAnswerLostAttackPeerTest,
    ::testing::Values(
        // A server without MOVE: the COPY's answer lost; the source copy must not stay beside
        // the archived one.
        Case{"noMoveCopyLostWithID", "u1", Server::noMove, {alpha}, {}, First::archive, copyCmd,
             {1}, garbled, Other::nothing, Then::nothing, {{"alpha", "Archive"}}},
        Case{"noMoveCopyLostWithoutID", "u2", Server::noMove, {alphaBare}, {}, First::archive,
             copyCmd, {1}, dropped, Other::nothing, Then::nothing, {{"alpha", "Archive"}}},
        Case{"noMoveCopyLostThenUndo", "u3", Server::noMove, {alpha}, {}, First::archive, copyCmd,
             {1}, refused, Other::nothing, Then::undo, {{"alpha", "INBOX"}}},
        Case{"noMoveStoreLost", "u4", Server::noMove, {alpha}, {}, First::archive, storeCmd, {1},
             garbled, Other::nothing, Then::nothing, {{"alpha", "Archive"}}},
        Case{"noMoveExpungeLostDelete", "u5", Server::noMove, {alphaBare}, {}, First::delete_,
             expungeCmd, {1}, dropped, Other::nothing, Then::markRead, {{"alpha", "Trash"}}, {},
             {{"alpha", true}}},
        // A group: with and without Message-IDs, read marks behind it.
        Case{"groupMixedDroppedWithReadMark", "u1", Server::full, {alpha, betaBare, gammaBare, delta},
             {}, First::archive, moveCmd, {1}, dropped, Other::nothing, Then::markRead,
             {{"alpha", "Archive"}, {"beta", "Archive"}, {"gamma", "Archive"}, {"delta", "Archive"}},
             {}, {{"alpha", true}, {"beta", true}, {"gamma", true}, {"delta", true}}},
        Case{"groupMixedGarbledThenUndo", "u2", Server::full, {alpha, betaBare, gammaBare, delta},
             {}, First::archive, moveCmd, {1}, garbled, Other::nothing, Then::undo,
             {{"alpha", "INBOX"}, {"beta", "INBOX"}, {"gamma", "INBOX"}, {"delta", "INBOX"}}},
        // Two identical messages without Message-ID archived together: both held, two rows.
        Case{"groupTwinsDropped", "u3", Server::full, {twin, twin, alpha}, {}, First::archive,
             moveCmd, {1}, dropped, Other::nothing, Then::nothing,
             {{"twin", "Archive"}, {"alpha", "Archive"}}, {{"twin", 2}}},
        // A twin without Message-ID already in the destination (held by the store).
        Case{"bareTwinHeldInDestination", "u4", Server::full, {alphaBare}, {alphaBare},
             First::archive, moveCmd, {1}, garbled, Other::nothing, Then::markRead,
             {{"alpha", "Archive"}}, {{"alpha", 2}}},
        // Another client moved alpha away first; the destination holds alpha-dup with alpha's
        // Message-ID. The row must not be bound to alpha-dup.
        Case{"movedAwayFirstDupInDestination", "u5", Server::full, {alpha}, {alphaDup},
             First::archive, moveCmd, {1}, refused, Other::movesAlphaAwayFirst, Then::markRead,
             {{"alpha", "Other"}, {"alpha-dup", "Archive"}}, {}, {{"alpha-dup", false}}},
        // Another message with alpha's Message-ID arrives in the destination as the lookup
        // looks: two copies carry it, and only alpha's own fits its stored row (subject, size,
        // date), so alpha is bound and what follows is done to it, never to the other message.
        Case{"twinArrivesAtLookupWithReadMark", "u6", Server::full, {alpha}, {}, First::archive,
             moveCmd, {1}, dropped, Other::deliversTwinAtLookup, Then::markRead,
             {{"alpha", "Archive"}, {"alpha-late", "Archive"}}, {},
             {{"alpha", true}, {"alpha-late", false}}},
        Case{"twinArrivesAtLookupThenUndo", "u7", Server::full, {alpha}, {}, First::archive,
             moveCmd, {1}, garbled, Other::deliversTwinAtLookup, Then::undo,
             {{"alpha", "INBOX"}, {"alpha-late", "Archive"}}},
        // The source renumbered during the lookup.
        Case{"sourceRenumberedWithIDReadMark", "u8", Server::full, {alpha}, {}, First::archive,
             moveCmd, {1}, dropped, Other::renumbersSourceAtLookup, Then::markRead,
             {{"alpha", "Archive"}}, {}, {{"alpha", true}}},
        Case{"sourceRenumberedWithoutIDReadMark", "u9", Server::full, {alphaBare}, {},
             First::archive, moveCmd, {1}, dropped, Other::renumbersSourceAtLookup,
             Then::markRead, {{"alpha", "Archive"}}, {}, {{"alpha", true}}},
        // The destination renumbered during the lookup: the copy is bound under the new
        // numbering, and the read mark behind it is done there.
        Case{"destinationRenumberedWithIDReadMark", "u16", Server::full, {alpha, delta}, {delta},
             First::archive, moveCmd, {1}, garbled, Other::renumbersDestinationAtLookup,
             Then::markRead, {{"alpha", "Archive"}, {"delta", "Archive"}}, {{"delta", 2}},
             {{"alpha", true}}},
        Case{"destinationRenumberedWithoutIDReadMark", "u17", Server::full, {alphaBare}, {},
             First::archive, moveCmd, {1}, dropped, Other::renumbersDestinationAtLookup,
             Then::markRead, {{"alpha", "Archive"}}, {}, {{"alpha", true}}},
        Case{"trashRenumberedWithoutIDReadMark", "u18", Server::full, {alphaBare}, {},
             First::delete_, moveCmd, {1}, refused, Other::renumbersDestinationAtLookup,
             Then::markRead, {{"alpha", "Trash"}}, {}, {{"alpha", true}}},
        // The undo's own answer lost as well.
        Case{"undoLostToo", "u10", Server::full, {alpha}, {}, First::archive, moveCmd, {1, 2},
             garbled, Other::nothing, Then::undo, {{"alpha", "INBOX"}}},
        Case{"undoLostTooWithoutID", "u11", Server::full, {alphaBare}, {}, First::archive,
             moveCmd, {1, 2}, dropped, Other::nothing, Then::undo, {{"alpha", "INBOX"}}},
        // A sync of INBOX stores the undo's copy before the undo's lookup looks: the copy is the
        // message's still, and the app is not told it is gone.
        Case{"undoLostTooInboxSyncedFirst", "u1", Server::noIdle, {alpha}, {}, First::archive,
             moveCmd, {1, 2}, garbled, Other::syncsInboxBeforeUndoLook, Then::undo,
             {{"alpha", "INBOX"}}},
        Case{"undoLostTooInboxSyncedFirstWithoutID", "u2", Server::noIdle, {alphaBare}, {},
             First::archive, moveCmd, {1, 2}, dropped, Other::syncsInboxBeforeUndoLook, Then::undo,
             {{"alpha", "INBOX"}}},
        Case{"deleteUndoLostTooWithoutID", "u12", Server::full, {alphaBare, delta}, {},
             First::delete_, moveCmd, {1, 2}, refused, Other::nothing, Then::undo,
             {{"alpha", "INBOX"}, {"delta", "INBOX"}}},
        // A twin without Message-ID arrives as the lookup looks: two copies fit, neither is
        // bound, the read mark is not done (the app hears it).
        Case{"bareTwinArrivesAtLookupWithReadMark", "u15", Server::full, {alphaBare}, {},
             First::archive, moveCmd, {1}, garbled, Other::deliversBareTwinAtLookup,
             Then::markRead, {{"alpha", "Archive"}}, {{"alpha", 2}}},
        Case{"noMoveDeleteCopyLost", "u6", Server::noMove, {alpha}, {}, First::delete_, copyCmd,
             {1}, refused, Other::nothing, Then::nothing, {{"alpha", "Trash"}}},
        // On a server without MOVE the COPY's answer is lost and both lookups fail: the next
        // attempt must not copy again.
        Case{"noMoveCopyAndLooksLostWithoutID", "u7", Server::noMove, {alphaBare}, {},
             First::archive, copyCmd, {1, 2, 3}, dropped, Other::looksFailTwice, Then::markRead,
             {{"alpha", "Archive"}}, {}, {{"alpha", true}}},
        Case{"noMoveDeleteCopyAndLooksLost", "u8", Server::noMove, {alpha}, {}, First::delete_,
             copyCmd, {1, 2, 3}, dropped, Other::looksFailTwice, Then::nothing,
             {{"alpha", "Trash"}}},
        // ... the looks answered with a NO or a garbled line: the move is tried again, not
        // failed for good (its row put back in the source, the copy left in the destination).
        Case{"noMoveCopyAndLooksRefusedWithID", "u9", Server::noMove, {alpha}, {},
             First::archive, copyCmd, {1, 2, 3}, refused, Other::looksFailTwice, Then::markRead,
             {{"alpha", "Archive"}}, {}, {{"alpha", true}}},
        Case{"noMoveCopyAndLooksGarbledWithoutID", "u10", Server::noMove, {alphaBare}, {},
             First::archive, copyCmd, {1, 2, 3}, garbled, Other::looksFailTwice, Then::markRead,
             {{"alpha", "Archive"}}, {}, {{"alpha", true}}},
        // ... and every folder synced before the next attempt, which lists the copy as a row of
        // its own: the next attempt takes that copy for the message's (one row, the read mark
        // done to it) and finishes the move, never copying again.
        Case{"noMoveCopyAndLooksGarbledSyncedWithID", "u11", Server::noMove, {alpha}, {},
             First::archive, copyCmd, {1, 2, 3}, garbled, Other::looksFailTwice, Then::markRead,
             {{"alpha", "Archive"}}, {}, {{"alpha", true}}, true},
        Case{"noMoveDeleteCopyAndLooksRefusedSyncedWithoutID", "u12", Server::noMove, {alphaBare},
             {}, First::delete_, copyCmd, {1, 2, 3}, refused, Other::looksFailTwice,
             Then::nothing, {{"alpha", "Trash"}}, {}, {}, true},
        Case{"noMoveCopyAndLooksRefusedSyncedThenUndo", "u13", Server::noMove, {alpha}, {},
             First::archive, copyCmd, {1, 2, 3}, refused, Other::looksFailTwice, Then::undo,
             {{"alpha", "INBOX"}}, {}, {}, true},
        // A server with MOVE, the same: the copy the sync listed is the message's.
        Case{"moveAndLooksGarbledSyncedWithID", "u19", Server::full, {alpha}, {}, First::archive,
             moveCmd, {1, 2, 3}, garbled, Other::looksFailTwice, Then::markRead,
             {{"alpha", "Archive"}}, {}, {{"alpha", true}}, true},
        Case{"moveAndLooksRefusedSyncedWithoutID", "u20", Server::full, {alphaBare}, {},
             First::archive, moveCmd, {1, 2, 3}, refused, Other::looksFailTwice, Then::markRead,
             {{"alpha", "Archive"}}, {}, {{"alpha", true}}, true},
        // Two messages with one Message-ID archived together, the answer lost: each copy carries
        // the Message-ID of both, and each fits one message's stored row alone (subject, size),
        // so each is bound to its own and what follows is done to both.
        Case{"groupSameIDPairDroppedWithReadMark", "u13", Server::full, {alpha, alphaDup}, {},
             First::archive, moveCmd, {1}, dropped, Other::nothing, Then::markRead,
             {{"alpha", "Archive"}, {"alpha-dup", "Archive"}}, {},
             {{"alpha", true}, {"alpha-dup", true}}},
        Case{"groupSameIDPairGarbledThenUndo", "u14", Server::full, {alpha, alphaDup}, {},
             First::archive, moveCmd, {1}, garbled, Other::nothing, Then::undo,
             {{"alpha", "INBOX"}, {"alpha-dup", "INBOX"}}},
        // A server with MOVE but without UIDPLUS names no new UIDs: every move is placed by the
        // lookup, with no answer lost.
        Case{"moveOnlySameIDPairNoFault", "u1", Server::moveOnly, {alpha, alphaDup}, {},
             First::archive, "NEVER MATCHES", {}, dropped, Other::nothing, Then::markRead,
             {{"alpha", "Archive"}, {"alpha-dup", "Archive"}}, {},
             {{"alpha", true}, {"alpha-dup", true}}},
        Case{"moveOnlyDupHeldInDestinationNoFaultThenUndo", "u2", Server::moveOnly, {alpha},
             {alphaDup}, First::archive, "NEVER MATCHES", {}, dropped, Other::nothing, Then::undo,
             {{"alpha", "INBOX"}, {"alpha-dup", "Archive"}}},
        Case{"moveOnlyTwinArrivesAtLookupNoFault", "u3", Server::moveOnly, {alpha}, {},
             First::archive, "NEVER MATCHES", {}, dropped, Other::deliversTwinAtLookup,
             Then::markRead, {{"alpha", "Archive"}, {"alpha-late", "Archive"}}, {},
             {{"alpha", true}, {"alpha-late", false}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace zarodido::move_answer_lost_attack_peer
