// Probes of a move (or a delete into Trash) whose answer is lost, in shapes beyond those of
// MoveAnswerLostShapesPeerTests: a server without MOVE (the move is a COPY, a STORE and an
// EXPUNGE, any of whose answers may be lost), a group of messages with and without Message-IDs,
// twins without a Message-ID, a message another client moves away first while the destination
// holds a message with its Message-ID, such a message arriving in the destination at the moment
// of the lookup, the source's UIDVALIDITY changed during the lookup, and the undo's own answer
// lost as well. Against Dovecot with the answers swapped inside TLS
// (tests/support/EngineFaultyAnswers.h). Each case ends with a sync of every folder and checks the
// server and the store by subject: every message held where the user last put it, one row per
// server copy bound to its UID, flags as the server has them, nothing left in the outbox.

#include "support/EngineFaultyAnswers.h"
#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"
#include "support/ServerCopies.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace zarodido::move_answer_lost_attack_peer {

using testsupport::awaitUntil;
using testsupport::EngineServers;
using testsupport::FaultyAnswers;
using testsupport::OutboxPeer;
using testsupport::plainMessage;

enum class First { archive, delete_ };

enum class Server { full, noMove, moveOnly };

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
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

constexpr const char* refused = "$T NO [SERVERBUG] internal error";
constexpr const char* garbled = "$T ZZZ garbled beyond reading";
constexpr const char* dropped = "* BYE shutting down";

const char* const mailboxes[] = {"INBOX", "Archive", "Trash", "Other"};

std::string messageText(const OutboxPeer& peer, const Msg& m) {
  const std::string date = m.date.empty() ? "Tue, 5 Mar 2024 10:00:00 +0000" : m.date;
  std::string text = "From: Ann <ann@example.test>\r\nTo: someone@example.test\r\nSubject: " +
                     m.subject + "\r\n";
  if (!m.id.empty()) text += "Message-ID: <" + peer.messageID(m.id) + ">\r\n";
  return text + "Date: " + date + "\r\n\r\nHello there.\r\n";
}

class MoveAnswerLostAttackPeerTest : public ::testing::TestWithParam<Case> {
protected:
  static void SetUpTestSuite() {
    full_ = new EngineServers(20);
    noMove_ = new EngineServers(8, testsupport::DovecotHarness::hidingCapabilities({"MOVE"}));
    moveOnly_ = new EngineServers(4, testsupport::DovecotHarness::hidingCapabilities({"UIDPLUS"}));
  }
  static void TearDownTestSuite() {
    delete full_;
    delete noMove_;
    delete moveOnly_;
    full_ = noMove_ = moveOnly_ = nullptr;
  }
  static EngineServers* full_;
  static EngineServers* noMove_;
  static EngineServers* moveOnly_;
  static EngineServers* servers_;

  using Copy = testsupport::ServerCopy;
  static std::vector<Copy> onServer(const std::string& user, const std::string& mailbox,
                                    const std::string& subject) {
    return testsupport::serverCopies(servers_->dovecot(), user, mailbox, subject);
  }
};

EngineServers* MoveAnswerLostAttackPeerTest::full_ = nullptr;
EngineServers* MoveAnswerLostAttackPeerTest::noMove_ = nullptr;
EngineServers* MoveAnswerLostAttackPeerTest::moveOnly_ = nullptr;
EngineServers* MoveAnswerLostAttackPeerTest::servers_ = nullptr;

TEST_P(MoveAnswerLostAttackPeerTest, EveryMessageIsHeldOnceWhereTheUserLastPutIt) {
  const Case& c = GetParam();
  servers_ = c.server == Server::full ? full_ : c.server == Server::noMove ? noMove_ : moveOnly_;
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
  auto answers = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [=](const std::string& command) {
        const bool deletedStore = faultOn == " UID STORE " &&
                                  command.find("\\Deleted") == std::string::npos;
        const bool moving = command.find(" UID MOVE ") != std::string::npos ||
                            command.find(" UID COPY ") != std::string::npos;
        if (moving && !commandSeen->exchange(true) && other == Other::movesAlphaAwayFirst)
          servers_->dovecot().doveadm(
              {"move", "-u", user, "Other", "mailbox", "INBOX", "subject", "alpha"});
        if (command.find(faultOn) != std::string::npos && !deletedStore) return true;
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
        }
        return false;
      },
      [numbers](int n) { return numbers.contains(n); }, c.completion, true});
  OutboxPeer peer(*servers_, user, testsupport::noBackgroundBodies(),
                  [answers](std::shared_ptr<const ByteStreamFactory> inner) {
                    return testsupport::faultyStreams(std::move(inner), answers);
                  });
  *late = plainMessage("alpha-late", peer.messageID("alpha"));
  *bareTwin = messageText(peer, Msg{"alpha", ""});

  for (const Msg& m : c.inbox) servers_->deliver(user, messageText(peer, m));
  for (const Msg& m : c.destinationBefore) servers_->deliver(user, messageText(peer, m), destination);
  peer.start();
  const auto engine = [&]() -> DefaultMailEngine& { return *peer.harness.engine; };
  const auto core = [&]() -> EngineCore& { return peer.harness.engine->core(); };
  const auto store = [&]() -> SQLiteMailStore& { return *peer.harness.store; };
  auto runtime = core().runtime(peer.account);

  const auto rowsIn = [&](const std::vector<std::string>& boxes, const std::string& subject) {
    std::vector<StoredMessage> rows;
    for (const std::string& mailbox : boxes) {
      std::vector<MessageID> ids;
      for (const LocalUIDEntry& entry : store().localEntries(peer.folder(mailbox).id, std::nullopt))
        ids.push_back(entry.id);
      for (const StoredMessage& row : store().messages(ids))
        if (row.fields.subject == subject) rows.push_back(row);
    }
    return rows;
  };
  const auto rowsOf = [&](const std::string& subject) {
    return rowsIn({"INBOX", "Archive", "Trash", "Other"}, subject);
  };
  std::vector<MessageID> ids;
  std::set<std::string> named;
  for (const Msg& m : c.inbox) {
    if (!named.insert(m.subject).second) continue;
    for (const StoredMessage& row : rowsIn({"INBOX"}, m.subject)) ids.push_back(row.id);
  }
  ASSERT_EQ(ids.size(), c.inbox.size());

  const auto inFlight = [&] {
    for (const OutboxItem& item : store().items(peer.account))
      if (item.state == OutboxState::inFlight) return true;
    return false;
  };
  {
    AsyncGate::Guard lane = runtime->gate(IMAPLane::sync).acquireGuard();
    if (c.first == First::archive) {
      engine().archive(ids);
    } else {
      engine().delete_(ids);
    }
    ASSERT_TRUE(awaitUntil(inFlight));
    if (c.then == Then::markRead) engine().markRead(ids, true);
  }
  if (c.then == Then::undo) {
    ASSERT_TRUE(awaitUntil([&] { return !inFlight(); }));
    peer.settle();
    engine().move(ids, peer.folder("INBOX").id);
  }
  peer.settle();
  // settle advances the clock to the earliest due item, which may be one that waits behind a
  // later-due one: let the real clock's time pass as well.
  for (int round = 0; round < 10 && !store().items(peer.account).empty(); ++round) {
    peer.harness.clock->advance(30);
    peer.settle();
  }
  if (!c.faultNumbers.empty()) {
    EXPECT_GE(answers->faulted(), 1) << answers->matched() << " matched";
  }

  std::ostringstream endState;
  for (const OutboxItem& item : store().items(peer.account)) {
    static const char* const kinds[] = {"setFlags", "move", "delete", "send", "saveDraft"};
    const std::string left = std::string(kinds[static_cast<int>(item.operation.kind())]) + " " +
                             std::string(toString(item.state)) + " after " +
                             std::to_string(item.attemptCount) + " attempts, due in " +
                             std::to_string(static_cast<int64_t>(
                                 item.notBefore.timeIntervalSince(peer.harness.clock->now()))) +
                             " s, last error: " +
                             (item.lastError ? (std::ostringstream() << *item.lastError).str()
                                             : std::string("none"));
    ADD_FAILURE() << "left in the outbox: " << left;
    endState << "outbox: " << left << "; ";
  }
  core().sync().syncAndWait(peer.account, SyncScope::allFolders());

  std::map<std::string, std::string> expected = c.endsIn;
  for (const auto& [subject, where] : expected) {
    endState << subject << ":";
    for (const char* mailbox : mailboxes)
      for (const Copy& copy : onServer(user, mailbox, subject))
        endState << " server " << mailbox << "#" << copy.uid << "[" << copy.flags << "]";
    for (const StoredMessage& row : rowsOf(subject)) {
      std::string folderPath = "?";
      for (const char* mailbox : mailboxes)
        if (peer.folder(mailbox).id == row.fields.folderID) folderPath = mailbox;
      endState << " row " << folderPath << "#"
               << (row.fields.uid ? std::to_string(row.fields.uid->rawValue()) : "-")
               << (row.fields.flags.isSeen() ? "[seen]" : "")
               << (row.fields.flags.isFlagged() ? "[flagged]" : "");
    }
    endState << "; ";
  }
  for (const auto& folder : engine().folders(std::nullopt))
    if (folder.totalCount) endState << "listed " << folder.path << " " << folder.totalCount << "; ";
  std::cout << "END STATE " << c.name << ": " << endState.str() << std::endl;

  int64_t held = 0;
  for (const auto& [subject, where] : expected) {
    const int wanted = where.empty() ? 0 : (c.copies.contains(subject) ? c.copies.at(subject) : 1);
    held += wanted;
    int copies = 0;
    for (const char* mailbox : mailboxes)
      copies += static_cast<int>(onServer(user, mailbox, subject).size());
    const auto rows = rowsOf(subject);
    SCOPED_TRACE(subject);
    EXPECT_EQ(copies, wanted) << "copies on the server";
    if (where.empty()) {
      EXPECT_TRUE(rows.empty()) << "rows in the store";
      continue;
    }
    const auto there = onServer(user, where, subject);
    ASSERT_EQ(there.size(), static_cast<std::size_t>(wanted)) << "copies in " << where;
    EXPECT_EQ(rows.size(), there.size()) << "rows in the store";
    for (const Copy& copy : there) {
      const auto row = std::find_if(rows.begin(), rows.end(), [&](const StoredMessage& r) {
        return r.fields.folderID == peer.folder(where).id &&
               r.fields.uid == std::optional<IMAPUID>(IMAPUID(copy.uid));
      });
      ASSERT_NE(row, rows.end()) << "a row bound to the server's copy #" << copy.uid;
      const bool serverSeen = copy.flags.find("\\Seen") != std::string::npos;
      EXPECT_EQ(row->fields.flags.isSeen(), serverSeen) << copy.flags;
      if (auto seen = c.seen.find(subject); seen != c.seen.end()) {
        EXPECT_EQ(serverSeen, seen->second) << "read on the server";
      }
    }
  }
  int64_t counted = 0;
  for (const auto& folder : engine().folders(std::nullopt)) counted += folder.totalCount;
  EXPECT_EQ(counted, held) << "messages the engine's folders count";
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
        // A copy with alpha's Message-ID arrives in the destination as the lookup looks: two
        // copies may be the message, neither is bound, and what follows is not done (the app
        // hears it) rather than done to the other message.
        Case{"twinArrivesAtLookupWithReadMark", "u6", Server::full, {alpha}, {}, First::archive,
             moveCmd, {1}, dropped, Other::deliversTwinAtLookup, Then::markRead,
             {{"alpha", "Archive"}, {"alpha-late", "Archive"}}, {},
             {{"alpha", false}, {"alpha-late", false}}},
        Case{"twinArrivesAtLookupThenUndo", "u7", Server::full, {alpha}, {}, First::archive,
             moveCmd, {1}, garbled, Other::deliversTwinAtLookup, Then::undo,
             {{"alpha", "Archive"}, {"alpha-late", "Archive"}}},
        // The source renumbered during the lookup.
        Case{"sourceRenumberedWithIDReadMark", "u8", Server::full, {alpha}, {}, First::archive,
             moveCmd, {1}, dropped, Other::renumbersSourceAtLookup, Then::markRead,
             {{"alpha", "Archive"}}, {}, {{"alpha", true}}},
        Case{"sourceRenumberedWithoutIDReadMark", "u9", Server::full, {alphaBare}, {},
             First::archive, moveCmd, {1}, dropped, Other::renumbersSourceAtLookup,
             Then::markRead, {{"alpha", "Archive"}}, {}, {{"alpha", true}}},
        // The undo's own answer lost as well.
        Case{"undoLostToo", "u10", Server::full, {alpha}, {}, First::archive, moveCmd, {1, 2},
             garbled, Other::nothing, Then::undo, {{"alpha", "INBOX"}}},
        Case{"undoLostTooWithoutID", "u11", Server::full, {alphaBare}, {}, First::archive,
             moveCmd, {1, 2}, dropped, Other::nothing, Then::undo, {{"alpha", "INBOX"}}},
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
        // Two messages with one Message-ID archived together, the answer lost: each copy may be
        // either message, so neither is bound and what follows is not done (the app hears it).
        Case{"groupSameIDPairDroppedWithReadMark", "u13", Server::full, {alpha, alphaDup}, {},
             First::archive, moveCmd, {1}, dropped, Other::nothing, Then::markRead,
             {{"alpha", "Archive"}, {"alpha-dup", "Archive"}}, {},
             {{"alpha", false}, {"alpha-dup", false}}},
        Case{"groupSameIDPairGarbledThenUndo", "u14", Server::full, {alpha, alphaDup}, {},
             First::archive, moveCmd, {1}, garbled, Other::nothing, Then::undo,
             {{"alpha", "Archive"}, {"alpha-dup", "Archive"}}},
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
