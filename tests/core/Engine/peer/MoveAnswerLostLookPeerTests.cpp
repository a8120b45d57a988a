// Probes of the look that places a move (or a delete into Trash) whose answer was lost, with
// something happening at the moment of the look: the app restarted while the look's answer is
// awaited (or before the look ran; also on a server without MOVE), the destination renumbered (a
// new UIDVALIDITY, or rebuilt so that its old UIDs name other messages; also just after the look,
// beside another message with the same Message-ID), the source renumbered, another client
// changing the flags of the moved copy or moving it on, another client putting a look-alike of
// the message into the destination (an exact copy that nothing tells apart, carrying a keyword
// only this test reads), and the user acting while the look waits. Each with and without a
// Message-ID, with a follow-up queued behind the move (a read mark, a flag, a delete, an undo).
// Against Dovecot with the answers swapped inside TLS (tests/support/EngineFaultyAnswers.h).
// Each case ends with a sync of every folder and checks the server and the store: every message
// held once where the user last put it, one row per server copy bound to its UID, flags as the
// server has them, nothing left in the outbox, the folders counting what the server holds, and a
// follow-up never done to another message (where nothing tells the message from its look-alike,
// it may be left undone if the app is told).

#include "support/EngineFaultyAnswers.h"
#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"
#include "support/MoveAnswerLostProbe.h"
#include "support/ServerCopies.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace zarodido::move_answer_lost_look_peer {

using testsupport::awaitUntil;
using testsupport::EngineServers;
using testsupport::FaultyAnswers;
using testsupport::OutboxPeer;

enum class First { archive, delete_ };

/// What happens as the look selects the destination (the first SELECT of it after the move
/// went out), before that command reaches the server.
enum class AtLook {
  nothing,
  /// The look's SELECT gets no answer; the app is quit and launched again meanwhile.
  restart,
  /// The destination gets another UIDVALIDITY (its UIDs stay).
  renumber,
  /// The destination is made anew: another UIDVALIDITY, and its messages put back in the
  /// reverse order, so that the UIDs the store knows name other messages.
  rebuild,
  /// Another client flags the moved copy.
  flagsCopy,
  /// Another client marks the moved copy read.
  seesCopy,
  /// Another client moves the look-alike (kept in "Other") into the destination.
  movesLookAlikeIn,
  /// The look's SELECT gets no answer until the read times out; the user acts meanwhile.
  hangs,
  /// Another client moves the moved copy on, from the destination to "Other".
  movesCopyOn,
  /// The source (INBOX) gets another UIDVALIDITY.
  renumbersSource,
  /// As restart, the destination given another UIDVALIDITY as well.
  restartRenumbered,
  /// Nothing at the look; the destination gets another UIDVALIDITY as it is next selected
  /// (for the follow-up), the look having bound the message.
  renumberAfterLook,
};

enum class Before {
  nothing,
  /// Another client moves the look-alike into the destination just before the move reaches
  /// the server (the look-alike has the lower UID there).
  lookAlikeIn,
  /// The move's answer never comes; the app is quit and launched again once the server holds
  /// the moved copy (the look never ran).
  restartAwaitingAnswer,
};

enum class Then {
  nothing,
  markRead,
  star,
  /// The user deletes the archived message (a move from the destination to Trash).
  deleteIt,
  /// Undo once the first attempt ended (after the launch, with a restart).
  undo,
};

struct Msg {
  std::string subject;
  bool withID = true;
  /// Whose Message-ID it carries ("" for its own).
  std::string idOf = "";
};

struct Case {
  const char* name;
  const char* user;
  std::vector<Msg> inbox;
  std::vector<Msg> destinationBefore;
  First first;
  const char* completion;
  Before before;
  AtLook atLook;
  Then then;
  /// Where each subject's own copies are at the end, and how many there are.
  std::map<std::string, std::string> endsIn;
  /// Whether alpha's own copy ends read / flagged on the server.
  std::optional<bool> seen = std::nullopt;
  std::optional<bool> flagged = std::nullopt;
  /// Whether there is a look-alike of alpha (an exact copy, kept in "Other" at the start).
  bool lookAlike = false;
  /// Whether the follow-up is given while the look waits for its answer (AtLook::hangs).
  bool duringLook = false;
  /// On a server without MOVE, whose move is a COPY (the command faulted), a STORE and an
  /// EXPUNGE.
  bool noMove = false;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

constexpr const char* refused = "$T NO [SERVERBUG] internal error";
constexpr const char* garbled = "$T ZZZ garbled beyond reading";
constexpr const char* dropped = "* BYE shutting down";
/// In place of a tagged completion: an untagged line, after which nothing comes.
constexpr const char* silent = "* OK still working";

const char* const mailboxes[] = {"INBOX", "Archive", "Trash", "Other"};
/// The keyword the look-alike carries: only this test reads it.
const std::string lookAlikeKeyword = "$LookAlike";

class MoveAnswerLostLookPeerTest : public ::testing::TestWithParam<Case> {
protected:
  // Each server is started on first use: a process that runs one case (as the test runner
  // does) starts only the one that case needs.
  static EngineServers& serversFor(const Case& c) {
    if (c.noMove) {
      if (!noMove_)
        noMove_ = new EngineServers(6, testsupport::DovecotHarness::hidingCapabilities({"MOVE"}));
      return *noMove_;
    }
    if (!full_) full_ = new EngineServers(46);
    return *full_;
  }
  static void TearDownTestSuite() {
    delete full_;
    delete noMove_;
    full_ = noMove_ = servers_ = nullptr;
  }
  static EngineServers* full_;
  static EngineServers* noMove_;
  static EngineServers* servers_;

  using Copy = testsupport::ServerCopy;
  static std::vector<Copy> onServer(const std::string& user, const std::string& mailbox,
                                    const std::string& subject) {
    return testsupport::serverCopies(servers_->dovecot(), user, mailbox, subject);
  }
  static bool isLookAlike(const Copy& copy) {
    return copy.flags.find(lookAlikeKeyword) != std::string::npos;
  }
};

EngineServers* MoveAnswerLostLookPeerTest::full_ = nullptr;
EngineServers* MoveAnswerLostLookPeerTest::noMove_ = nullptr;
EngineServers* MoveAnswerLostLookPeerTest::servers_ = nullptr;

std::string messageText(const OutboxPeer& peer, const Msg& m) {
  std::string text = "From: Ann <ann@example.test>\r\nTo: someone@example.test\r\nSubject: " +
                     m.subject + "\r\n";
  if (m.withID)
    text += "Message-ID: <" + peer.messageID(m.idOf.empty() ? m.subject : m.idOf) + ">\r\n";
  return text + "Date: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\nHello there, " + m.subject + ".\r\n";
}

TEST_P(MoveAnswerLostLookPeerTest, EveryMessageIsHeldOnceWhereTheUserLastPutIt) {
  const Case& c = GetParam();
  servers_ = &serversFor(c);
  const std::string user = c.user;
  auto& dovecot = servers_->dovecot();
  dovecot.doveadm({"mailbox", "create", "-u", user, "Archive"});
  dovecot.doveadm({"mailbox", "create", "-u", user, "Other"});
  const std::string destination = c.first == First::archive ? "Archive" : "Trash";

  auto moveSeen = std::make_shared<std::atomic<bool>>(false);
  auto lookSeen = std::make_shared<std::atomic<bool>>(false);
  auto afterLookSeen = std::make_shared<std::atomic<bool>>(false);
  const AtLook atLook = c.atLook;
  const Before before = c.before;
  // The move's answer (its first UID MOVE, or UID COPY), and the side effects at the look.
  const std::string moving = c.noMove ? " UID COPY " : " UID MOVE ";
  auto answers = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [=](const std::string& command) {
        if (command.find(moving) != std::string::npos) {
          if (moveSeen->exchange(true)) return false;
          if (before == Before::lookAlikeIn)
            servers_->dovecot().doveadm({"move", "-u", user, destination, "mailbox", "Other", "all"});
          return true;
        }
        if (!moveSeen->load() || afterLookSeen->load()) return false;
        if (command.find(" SELECT ") == std::string::npos ||
            command.find(destination) == std::string::npos)
          return false;
        if (lookSeen->exchange(true)) {
          if (atLook == AtLook::renumberAfterLook && !afterLookSeen->exchange(true))
            servers_->dovecot().setUIDValidity(user, destination, 4545);
          return false;
        }
        auto& server = servers_->dovecot();
        switch (atLook) {
        case AtLook::nothing:
        case AtLook::restart:
        case AtLook::hangs:
        case AtLook::renumberAfterLook:
          break;
        case AtLook::movesCopyOn:
          server.doveadm({"move", "-u", user, "Other", "mailbox", destination, "subject", "alpha"});
          break;
        case AtLook::renumbersSource:
          server.setUIDValidity(user, "INBOX", 4343);
          break;
        case AtLook::renumber:
        case AtLook::restartRenumbered:
          server.setUIDValidity(user, destination, 4242);
          break;
        case AtLook::rebuild: {
          server.doveadm({"mailbox", "rename", "-u", user, destination, "Rebuilt"});
          server.doveadm({"mailbox", "create", "-u", user, destination});
          std::vector<std::string> uids;
          std::istringstream lines(server.doveadm(
              {"-f", "flow", "fetch", "-u", user, "uid", "mailbox", "Rebuilt", "all"}));
          for (std::string line; std::getline(lines, line);)
            if (line.find("uid=") != std::string::npos) uids.push_back(line.substr(line.find("uid=") + 4));
          for (auto uid = uids.rbegin(); uid != uids.rend(); ++uid) {
            std::string value = *uid;
            while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
            server.doveadm({"move", "-u", user, destination, "mailbox", "Rebuilt", "uid", value});
          }
          server.doveadm({"mailbox", "delete", "-u", user, "Rebuilt"});
          break;
        }
        case AtLook::flagsCopy:
          server.doveadm({"flags", "add", "-u", user, "\\Flagged", "mailbox", destination, "all"});
          break;
        case AtLook::seesCopy:
          server.doveadm({"flags", "add", "-u", user, "\\Seen", "mailbox", destination, "all"});
          break;
        case AtLook::movesLookAlikeIn:
          server.doveadm({"move", "-u", user, destination, "mailbox", "Other", "all"});
          break;
        }
        return false;
      },
      [faults = c.completion != nullptr](int n) { return faults && n == 1; },
      c.before == Before::restartAwaitingAnswer ? dropped : (c.completion ? c.completion : ""),
      // After its BYE the server ends the connection; awaiting the answer at the restart, it
      // stays open (the answer never comes) until the app quits.
      true, c.completion == dropped && c.before != Before::restartAwaitingAnswer});
  // The look's SELECT, left unanswered while the app restarts; while the user acts, until the
  // follow-up is queued, and then the connection ends.
  auto lookSeenForHang = std::make_shared<std::atomic<bool>>(false);
  auto hang = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [=](const std::string& command) {
        if ((atLook != AtLook::restart && atLook != AtLook::hangs &&
             atLook != AtLook::restartRenumbered) ||
            !moveSeen->load())
          return false;
        if (command.find(" SELECT ") == std::string::npos ||
            command.find(destination) == std::string::npos)
          return false;
        return !lookSeenForHang->exchange(true);
      },
      [](int n) { return n == 1; }, silent, true, false, c.duringLook});
  OutboxPeer peer(*servers_, user, testsupport::noBackgroundBodies(),
                  [answers, hang](std::shared_ptr<const ByteStreamFactory> inner) {
                    return testsupport::faultyStreams(
                        testsupport::faultyStreams(std::move(inner), answers), hang);
                  });

  for (const Msg& m : c.inbox) servers_->deliver(user, messageText(peer, m));
  for (const Msg& m : c.destinationBefore) servers_->deliver(user, messageText(peer, m), destination);
  if (c.lookAlike) {
    // An exact copy (same bytes, same internal date) that only the keyword tells apart.
    dovecot.doveadm({"copy", "-u", user, "Other", "mailbox", "INBOX", "subject", "alpha"});
    dovecot.doveadm({"flags", "add", "-u", user, lookAlikeKeyword, "mailbox", "Other", "all"});
  }
  peer.start();
  const auto engine = [&]() -> DefaultMailEngine& { return *peer.harness.engine; };
  const auto core = [&]() -> EngineCore& { return peer.harness.engine->core(); };
  const auto store = [&]() -> SQLiteMailStore& { return *peer.harness.store; };
  auto runtime = core().runtime(peer.account);
  std::vector<std::string> told;
  auto events = engine().events();
  const auto drainEvents = [&] {
    while (auto event = events->tryNext())
      if (const auto* error = event->as<EngineEvent::SyncError>())
        told.push_back((std::ostringstream() << error->error).str());
  };

  const auto rowsIn = [&](const std::vector<std::string>& boxes, const std::string& subject) {
    return testsupport::rowsBySubject(peer, boxes, subject);
  };
  const auto rowsOf = [&](const std::string& subject) {
    return rowsIn({"INBOX", "Archive", "Trash", "Other"}, subject);
  };
  std::vector<MessageID> ids;
  for (const Msg& m : c.inbox)
    for (const StoredMessage& row : rowsIn({"INBOX"}, m.subject)) ids.push_back(row.id);
  ASSERT_EQ(ids.size(), c.inbox.size());
  drainEvents();
  told.clear();

  const auto inFlight = [&] {
    for (const OutboxItem& item : store().items(peer.account))
      if (item.state == OutboxState::inFlight) return true;
    return false;
  };
  const bool hangsAtLook = c.atLook == AtLook::restart || c.atLook == AtLook::hangs ||
                           c.atLook == AtLook::restartRenumbered;
  const bool restarts = c.atLook == AtLook::restart || c.atLook == AtLook::restartRenumbered ||
                        c.before == Before::restartAwaitingAnswer;
  {
    AsyncGate::Guard lane = runtime->gate(IMAPLane::sync).acquireGuard();
    if (c.first == First::archive) {
      engine().archive(ids);
    } else {
      engine().delete_(ids);
    }
    ASSERT_TRUE(awaitUntil(inFlight));
    if (!c.duringLook) {
      if (c.then == Then::markRead) engine().markRead(ids, true);
      if (c.then == Then::star) engine().setStarred(ids, true);
      if (c.then == Then::deleteIt) engine().delete_(ids);
    }
  }
  if (c.duringLook) {
    ASSERT_TRUE(awaitUntil([&] { return lookSeenForHang->load(); })) << "the look never ran";
    if (c.then == Then::markRead) engine().markRead(ids, true);
    if (c.then == Then::star) engine().setStarred(ids, true);
    if (c.then == Then::deleteIt) engine().delete_(ids);
    if (c.then == Then::undo) engine().move(ids, peer.folder("INBOX").id);
    hang->release();
  }
  if (restarts) {
    if (hangsAtLook) {
      ASSERT_TRUE(awaitUntil([&] { return lookSeenForHang->load(); })) << "the look never ran";
    } else {
      ASSERT_TRUE(awaitUntil([&] { return !onServer(user, destination, "alpha").empty(); }));
    }
    drainEvents();
    runtime.reset();
    events.reset();
    peer.harness.restart();
    events = engine().events();
    engine().start();
    peer.settle();
  }
  if (c.then == Then::undo && !c.duringLook) {
    ASSERT_TRUE(awaitUntil([&] { return !inFlight(); }));
    peer.settle();
    engine().move(ids, peer.folder("INBOX").id);
  }
  peer.settle();
  for (int round = 0; round < 10 && !store().items(peer.account).empty(); ++round) {
    peer.harness.clock->advance(30);
    peer.settle();
  }
  if (c.completion) {
    EXPECT_GE(answers->faulted(), 1) << answers->matched() << " matched";
  }
  if (hangsAtLook) {
    EXPECT_EQ(hang->faulted(), 1);
  }
  if (c.atLook != AtLook::nothing && c.atLook != AtLook::restart && c.atLook != AtLook::hangs) {
    EXPECT_TRUE(lookSeen->load()) << "the destination was never selected after the move";
  }

  std::ostringstream endState;
  for (const OutboxItem& item : store().items(peer.account)) {
    static const char* const kinds[] = {"setFlags", "move", "delete", "send", "saveDraft"};
    const std::string left = std::string(kinds[static_cast<int>(item.operation.kind())]) + " " +
                             std::string(toString(item.state)) + " after " +
                             std::to_string(item.attemptCount) + " attempts, last error: " +
                             (item.lastError ? (std::ostringstream() << *item.lastError).str()
                                             : std::string("none"));
    ADD_FAILURE() << "left in the outbox: " << left;
    endState << "outbox: " << left << "; ";
  }
  core().sync().syncAndWait(peer.account, SyncScope::allFolders());
  drainEvents();

  std::set<std::string> subjects;
  for (const auto& [subject, where] : c.endsIn) subjects.insert(subject);
  for (const Msg& m : c.destinationBefore) subjects.insert(m.subject);
  for (const std::string& subject : subjects) {
    endState << subject << ":" << testsupport::subjectState(peer, dovecot, user, subject) << "; ";
  }
  for (const auto& folder : engine().folders(std::nullopt))
    if (folder.totalCount) endState << "listed " << folder.path << " " << folder.totalCount << "; ";
  for (const std::string& error : told) endState << "told: " << error << "; ";
  std::cout << "END STATE " << c.name << ": " << endState.str() << std::endl;

  // Every server copy of every subject has one row bound to it, with the server's flags.
  int64_t held = 0;
  for (const std::string& subject : subjects) {
    SCOPED_TRACE(subject);
    const auto rows = rowsOf(subject);
    std::size_t copies = 0;
    for (const char* mailbox : mailboxes) {
      for (const Copy& copy : onServer(user, mailbox, subject)) {
        ++copies;
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const StoredMessage& r) {
          return r.fields.folderID == peer.folder(mailbox).id &&
                 r.fields.uid == std::optional<IMAPUID>(IMAPUID(copy.uid));
        });
        if (row == rows.end()) {
          ADD_FAILURE() << "no row bound to the server's copy " << mailbox << "#" << copy.uid;
          continue;
        }
        EXPECT_EQ(row->fields.flags.isSeen(), copy.flags.find("\\Seen") != std::string::npos)
            << mailbox << "#" << copy.uid << " " << copy.flags;
        EXPECT_EQ(row->fields.flags.isFlagged(), copy.flags.find("\\Flagged") != std::string::npos)
            << mailbox << "#" << copy.uid << " " << copy.flags;
      }
    }
    EXPECT_EQ(rows.size(), copies) << "rows in the store";
    held += static_cast<int64_t>(copies);
  }
  int64_t counted = 0;
  for (const auto& folder : engine().folders(std::nullopt)) counted += folder.totalCount;
  EXPECT_EQ(counted, held) << "messages the engine's folders count";

  // Where the user last put each message: its own copy, once.
  for (const auto& [subject, where] : c.endsIn) {
    SCOPED_TRACE(subject);
    std::vector<std::pair<std::string, Copy>> own;
    for (const char* mailbox : mailboxes)
      for (const Copy& copy : onServer(user, mailbox, subject))
        if (!isLookAlike(copy)) own.emplace_back(mailbox, copy);
    ASSERT_EQ(own.size(), where.empty() ? 0u : 1u) << "own copies on the server";
    if (where.empty()) continue;
    const bool seen = own.front().second.flags.find("\\Seen") != std::string::npos;
    const bool flagged = own.front().second.flags.find("\\Flagged") != std::string::npos;
    // Where nothing tells the message from its look-alike, what followed the move may be left
    // undone, and the app told so.
    const bool notApplied = (c.then == Then::markRead && !seen) ||
                            (c.then == Then::star && !flagged) ||
                            ((c.then == Then::undo || c.then == Then::deleteIt) &&
                             where != destination) ||
                            c.then == Then::nothing;
    if (c.lookAlike && subject == "alpha" && !told.empty() && own.front().first == destination &&
        notApplied) {
      std::cout << "NOT DONE AND TOLD " << c.name << std::endl;
      continue;
    }
    EXPECT_EQ(own.front().first, where) << "where its own copy is";
    if (subject.ends_with("-dup")) {
      // Another message with alpha's Message-ID: nothing the user did was for it.
      EXPECT_FALSE(seen) << "the other message read";
      EXPECT_FALSE(flagged) << "the other message flagged";
      continue;
    }
    if (c.seen) {
      EXPECT_EQ(seen, *c.seen) << "read on the server";
    }
    if (c.flagged) {
      EXPECT_EQ(flagged, *c.flagged) << "flagged on the server";
    }
  }
  // A follow-up is never done to the look-alike: it stays where the other client put it, as it
  // was.
  if (c.lookAlike) {
    std::vector<std::pair<std::string, Copy>> lookAlikes;
    for (const char* mailbox : mailboxes)
      for (const Copy& copy : onServer(user, mailbox, "alpha"))
        if (isLookAlike(copy)) lookAlikes.emplace_back(mailbox, copy);
    ASSERT_EQ(lookAlikes.size(), 1u) << "look-alikes on the server";
    const bool putByOther = c.before == Before::lookAlikeIn || c.atLook == AtLook::movesLookAlikeIn;
    EXPECT_EQ(lookAlikes.front().first, putByOther ? destination : std::string("Other"))
        << "where the look-alike is";
    EXPECT_EQ(lookAlikes.front().second.flags.find("\\Seen"), std::string::npos)
        << "the look-alike read";
    EXPECT_EQ(lookAlikes.front().second.flags.find("\\Flagged"), std::string::npos)
        << "the look-alike flagged";
  }
}

const Msg alpha{"alpha"};
const Msg alphaBare{"alpha", false};
const Msg beta{"beta"};
const Msg betaBare{"beta", false};
const Msg gammaBare{"gamma", false};
const Msg delta{"delta"};

using B = Before;
using L = AtLook;
using T = Then;

INSTANTIATE_TEST_SUITE_P(
    Looks, MoveAnswerLostLookPeerTest,
    ::testing::Values(
        // 1. The app restarts while the look's answer is awaited.
        Case{"restartAtLookWithIDReadMark", "u1", {alpha}, {}, First::archive, garbled, B::nothing,
             L::restart, T::markRead, {{"alpha", "Archive"}}, true},
        Case{"restartAtLookBareReadMark", "u2", {alphaBare}, {}, First::archive, garbled,
             B::nothing, L::restart, T::markRead, {{"alpha", "Archive"}}, true},
        Case{"restartAtLookWithIDStar", "u3", {alpha, delta}, {}, First::archive, refused,
             B::nothing, L::restart, T::star, {{"alpha", "Archive"}, {"delta", "Archive"}},
             false, true},
        Case{"restartAtLookBareDelete", "u4", {alphaBare}, {}, First::archive, garbled, B::nothing,
             L::restart, T::deleteIt, {{"alpha", "Trash"}}},
        Case{"restartAtLookWithIDUndo", "u5", {alpha}, {}, First::archive, garbled, B::nothing,
             L::restart, T::undo, {{"alpha", "INBOX"}}},
        Case{"restartAtLookBareUndo", "u6", {alphaBare, betaBare}, {}, First::archive, refused,
             B::nothing, L::restart, T::undo, {{"alpha", "INBOX"}, {"beta", "INBOX"}}},
        Case{"restartAtLookBareTrashReadMark", "u7", {alphaBare}, {}, First::delete_, garbled,
             B::nothing, L::restart, T::markRead, {{"alpha", "Trash"}}, true},
        // The look never ran: the move's answer awaited at the quit.
        Case{"restartAwaitingAnswerBareReadMark", "u8", {alphaBare}, {}, First::archive, dropped,
             B::restartAwaitingAnswer, L::nothing, T::markRead, {{"alpha", "Archive"}}, true},
        Case{"restartAwaitingAnswerWithIDDelete", "u9", {alpha}, {}, First::archive, dropped,
             B::restartAwaitingAnswer, L::nothing, T::deleteIt, {{"alpha", "Trash"}}},
        Case{"restartAwaitingAnswerBareStar", "u10", {alphaBare}, {betaBare}, First::archive,
             dropped, B::restartAwaitingAnswer, L::nothing, T::star, {{"alpha", "Archive"}},
             std::nullopt, true},
        // ... with a look-alike the other client put in the destination just before the move (or,
        // in the last, as the destination is first selected after it).
        Case{"restartAtLookLookAlikeFirstWithIDReadMark", "u11", {alpha}, {}, First::archive,
             garbled, B::lookAlikeIn, L::restart, T::markRead, {{"alpha", "Archive"}}, true,
             std::nullopt, true},
        Case{"restartAtLookLookAlikeFirstBareReadMark", "u12", {alphaBare}, {}, First::archive,
             garbled, B::lookAlikeIn, L::restart, T::markRead, {{"alpha", "Archive"}}, true,
             std::nullopt, true},
        Case{"restartAwaitingAnswerLookAlikeLaterWithIDUndo", "u13", {alpha}, {}, First::archive,
             dropped, B::restartAwaitingAnswer, L::movesLookAlikeIn, T::undo, {{"alpha", "INBOX"}},
             std::nullopt, std::nullopt, true},
        // 2. The destination renumbered during the look.
        Case{"renumberedWithIDReadMark", "u14", {alpha}, {beta}, First::archive, garbled,
             B::nothing, L::renumber, T::markRead, {{"alpha", "Archive"}}, true},
        Case{"renumberedBareReadMark", "u15", {alphaBare}, {betaBare}, First::archive, dropped,
             B::nothing, L::renumber, T::markRead, {{"alpha", "Archive"}}, true},
        Case{"rebuiltWithIDReadMark", "u16", {alpha}, {beta, delta}, First::archive, garbled,
             B::nothing, L::rebuild, T::markRead, {{"alpha", "Archive"}}, true},
        Case{"rebuiltBareStar", "u17", {alphaBare}, {betaBare, gammaBare}, First::archive, refused,
             B::nothing, L::rebuild, T::star, {{"alpha", "Archive"}}, false, true},
        Case{"rebuiltWithIDUndo", "u18", {alpha}, {beta, delta}, First::archive, garbled,
             B::nothing, L::rebuild, T::undo, {{"alpha", "INBOX"}}},
        Case{"rebuiltBareDelete", "u19", {alphaBare}, {betaBare}, First::archive, dropped,
             B::nothing, L::rebuild, T::deleteIt, {{"alpha", "Trash"}}},
        Case{"trashRenumberedBareReadMark", "u20", {alphaBare}, {betaBare}, First::delete_,
             garbled, B::nothing, L::renumber, T::markRead, {{"alpha", "Trash"}}, true},
        Case{"rebuiltWithLookAlikeFirstWithIDReadMark", "u21", {alpha}, {beta}, First::archive,
             garbled, B::lookAlikeIn, L::rebuild, T::markRead, {{"alpha", "Archive"}}, true,
             std::nullopt, true},
        // 3. Another client changes the moved copy's flags during the look.
        Case{"otherFlagsCopyWithIDReadMark", "u22", {alpha}, {}, First::archive, garbled,
             B::nothing, L::flagsCopy, T::markRead, {{"alpha", "Archive"}}, true, true},
        Case{"otherFlagsCopyBareReadMark", "u23", {alphaBare}, {}, First::archive, dropped,
             B::nothing, L::flagsCopy, T::markRead, {{"alpha", "Archive"}}, true, true},
        Case{"otherSeesCopyBareStar", "u24", {alphaBare}, {}, First::archive, refused, B::nothing,
             L::seesCopy, T::star, {{"alpha", "Archive"}}, true, true},
        Case{"otherSeesCopyWithIDUndo", "u25", {alpha}, {}, First::archive, garbled, B::nothing,
             L::seesCopy, T::undo, {{"alpha", "INBOX"}}, true},
        // ... or moves a look-alike into the destination during the look.
        Case{"lookAlikeMovedInWithIDReadMark", "u26", {alpha}, {}, First::archive, garbled,
             B::nothing, L::movesLookAlikeIn, T::markRead, {{"alpha", "Archive"}}, true,
             std::nullopt, true},
        Case{"lookAlikeMovedInBareReadMark", "u27", {alphaBare}, {}, First::archive, dropped,
             B::nothing, L::movesLookAlikeIn, T::markRead, {{"alpha", "Archive"}}, true,
             std::nullopt, true},
        Case{"lookAlikeMovedInBareUndo", "u28", {alphaBare}, {}, First::archive, refused,
             B::nothing, L::movesLookAlikeIn, T::undo, {{"alpha", "INBOX"}}, std::nullopt,
             std::nullopt, true},
        Case{"lookAlikeMovedInWithIDDelete", "u29", {alpha}, {}, First::archive, garbled,
             B::nothing, L::movesLookAlikeIn, T::deleteIt, {{"alpha", "Trash"}}, std::nullopt,
             std::nullopt, true},
        Case{"lookAlikeMovedInTrashBareStar", "u30", {alphaBare}, {}, First::delete_, garbled,
             B::nothing, L::movesLookAlikeIn, T::star, {{"alpha", "Trash"}}, std::nullopt, true,
             true},
        // 4. A look-alike put in before the move, no restart: the look must not take it.
        Case{"lookAlikeFirstBareStar", "u31", {alphaBare}, {}, First::archive, garbled,
             B::lookAlikeIn, L::nothing, T::star, {{"alpha", "Archive"}}, std::nullopt, true, true},
        Case{"lookAlikeFirstWithIDUndo", "u32", {alpha}, {}, First::archive, dropped,
             B::lookAlikeIn, L::nothing, T::undo, {{"alpha", "INBOX"}}, std::nullopt,
             std::nullopt, true},
        // A group, a look-alike of one of its messages moved in during the look: the other
        // message is placed.
        Case{"groupLookAlikeMovedInWithIDReadMark", "u33", {alpha, beta}, {}, First::archive,
             garbled, B::nothing, L::movesLookAlikeIn, T::markRead,
             {{"alpha", "Archive"}, {"beta", "Archive"}}, true, std::nullopt, true},
        // The user acts while the look waits for its answer.
        Case{"undoDuringLookWithID", "u34", {alpha}, {}, First::archive, garbled, B::nothing,
             L::hangs, T::undo, {{"alpha", "INBOX"}}, std::nullopt, std::nullopt, false, true},
        Case{"undoDuringLookBare", "u35", {alphaBare}, {betaBare}, First::archive, refused,
             B::nothing, L::hangs, T::undo, {{"alpha", "INBOX"}}, std::nullopt, std::nullopt,
             false, true},
        Case{"readMarkDuringLookBare", "u36", {alphaBare}, {}, First::archive, garbled, B::nothing,
             L::hangs, T::markRead, {{"alpha", "Archive"}}, true, std::nullopt, false, true},
        Case{"deleteDuringLookWithID", "u37", {alpha}, {}, First::archive, garbled, B::nothing,
             L::hangs, T::deleteIt, {{"alpha", "Trash"}}, std::nullopt, std::nullopt, false, true},
        // Another client moves the moved copy on during the look: held once, in "Other".
        Case{"copyMovedOnWithIDReadMark", "u38", {alpha}, {}, First::archive, garbled, B::nothing,
             L::movesCopyOn, T::markRead, {{"alpha", "Other"}}},
        // The source renumbered during the look, the message without a Message-ID.
        Case{"sourceRenumberedBareReadMark", "u39", {alphaBare}, {}, First::archive, garbled,
             B::nothing, L::renumbersSource, T::markRead, {{"alpha", "Archive"}}, true},
        Case{"sourceRenumberedBareUndo", "u40", {alphaBare}, {}, First::archive, dropped,
             B::nothing, L::renumbersSource, T::undo, {{"alpha", "INBOX"}}},
        // The app restarts at the look, the destination renumbered meanwhile.
        Case{"restartRenumberedBareReadMark", "u41", {alphaBare}, {betaBare}, First::archive,
             garbled, B::nothing, L::restartRenumbered, T::markRead, {{"alpha", "Archive"}}, true},
        Case{"restartRenumberedWithIDUndo", "u42", {alpha}, {beta}, First::archive, garbled,
             B::nothing, L::restartRenumbered, T::undo, {{"alpha", "INBOX"}}},
        // A server without MOVE: the COPY's answer lost and the app restarts, at the look or
        // before it: the message must not be copied twice, nor left in the source.
        Case{"noMoveRestartAtLookWithIDReadMark", "u1", {alpha}, {}, First::archive, garbled,
             B::nothing, L::restart, T::markRead, {{"alpha", "Archive"}}, true, std::nullopt,
             false, false, true},
        Case{"noMoveRestartAtLookBareDelete", "u2", {alphaBare}, {}, First::archive, refused,
             B::nothing, L::restart, T::deleteIt, {{"alpha", "Trash"}}, std::nullopt,
             std::nullopt, false, false, true},
        Case{"noMoveRestartAwaitingAnswerWithIDUndo", "u3", {alpha}, {}, First::archive, dropped,
             B::restartAwaitingAnswer, L::nothing, T::undo, {{"alpha", "INBOX"}}, std::nullopt,
             std::nullopt, false, false, true},
        Case{"noMoveRestartAwaitingAnswerBareReadMark", "u4", {alphaBare}, {}, First::archive,
             dropped, B::restartAwaitingAnswer, L::nothing, T::markRead, {{"alpha", "Archive"}},
             true, std::nullopt, false, false, true},
        // The look binds the message beside another with its Message-ID that the store holds
        // there; the destination renumbered before the follow-up runs: the follow-up must not be
        // done to the other message.
        Case{"renumberedAfterLookDupHeldReadMark", "u43", {alpha},
             {Msg{"alpha-dup", true, "alpha"}}, First::archive, garbled, B::nothing,
             L::renumberAfterLook, T::markRead, {{"alpha", "Archive"}, {"alpha-dup", "Archive"}},
             true},
        Case{"renumberedAfterLookDupHeldUndo", "u44", {alpha}, {Msg{"alpha-dup", true, "alpha"}},
             First::archive, dropped, B::nothing, L::renumberAfterLook, T::undo,
             {{"alpha", "INBOX"}, {"alpha-dup", "Archive"}}},
        Case{"renumberedAfterLookDupHeldStar", "u45", {alpha}, {Msg{"alpha-dup", true, "alpha"}},
             First::archive, refused, B::nothing, L::renumberAfterLook, T::star,
             {{"alpha", "Archive"}, {"alpha-dup", "Archive"}}, std::nullopt, true},
        // The same with the move's answer heard (no fault): whether the lost answer matters.
        // (The renumbering at the first select of the destination after the move: the read
        // mark's.)
        Case{"renumberedAfterMoveDupHeldReadMarkNoFault", "u46", {alpha},
             {Msg{"alpha-dup", true, "alpha"}}, First::archive, nullptr, B::nothing, L::renumber,
             T::markRead, {{"alpha", "Archive"}, {"alpha-dup", "Archive"}}, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace zarodido::move_answer_lost_look_peer
