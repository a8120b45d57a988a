// Probes of the local-first actions, the move's look and the discard as they meet: acts on the
// rows of one conversation in quick turns while the first move's answer is lost; a discard still
// pending when the app quits and starts again; an undo and a move on while the discard of the
// same message's move is pending; a move finished on a copy of the bytes on a server that
// refuses to give the copy its flags at first, or whose connection is cut once the source's
// message is expunged. Against Dovecot, the answers swapped inside TLS.
// Each ends with the end check of MoveAnswerLostProbe.h: each message held once where the user
// last put it, its row bound to the server's copy with the server's flags, nothing left in the
// outbox, and the app never told a message is gone.

#include "support/EngineFakes.h"
#include "support/EngineFaultyAnswers.h"
#include "support/EngineHarness.h"
#include "support/EngineOutboxPeer.h"
#include "support/MoveAnswerLostProbe.h"
#include "support/ServerCopies.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

namespace zarodido::move_break5_peer {

using testsupport::awaitOrEnd;
using testsupport::awaitUntil;
using testsupport::EngineServers;
using testsupport::FaultyAnswers;
using testsupport::garbledAnswer;
using testsupport::OutboxPeer;
using testsupport::refusedAnswer;
using testsupport::ProbeEnd;

enum class Shape {
  /// With the sync lane held: archive the three, undo (move back), star alpha, archive m101,
  /// mark all read, delete m102, move alpha to Other. The first move's answer lost.
  quickTurnsOnConversation,
  /// alpha archived with the lane held, its item (in flight) discarded, the app quitting and
  /// starting again as soon as the lane is let go.
  discardPendingRestart,
  /// alpha archived with the lane held, its item (in flight) discarded, then moved back and on
  /// to Other before the lane is let go.
  undoAndMoveOnWhileDiscardPending,
  /// alpha (flagged) archived on a server without MOVE, the copy's answer lost; the first three
  /// STOREs of flags other than \Deleted refused.
  takenCopyFlagsRefused,
  /// Two threads archive and move back the three, and mark them, 15 turns each, while a third
  /// syncs every folder; then the three are moved to Other and marked read.
  concurrentActionsWhileSyncing,
  /// Each of the three archived as its own item with the lane held (the first in flight), then
  /// every item discarded while a sync of every folder waits on the lane: before the group's
  /// command is written, or (discardOnceSent) once it is, the command held there meanwhile.
  discardManyWhileSyncing,
  /// alpha archived on a server without MOVE, the copy's answer lost, what is queued behind it
  /// queued with the lane held; the connection of the look that finishes the move drops at a
  /// chosen command (the Case's cut), or hangs there while the app quits and starts again.
  copyFinishCut,
  /// alpha archived with the lane held, moved again while the archive is in flight, then moved
  /// a third time (see Turns): while the archive is still in flight, or (firstKeptBack) once it
  /// is back in the queue, its command kept from the server and its answer lost.
  threeMovesOfOne,
  /// A sync's own writes beside the user's acts (see BesideSync).
  syncBesideActs,
};

/// What undoAndMoveOnWhileDiscardPending does after the move back: move on to Other, nothing, or
/// delete.
enum class AfterUndo { moveOn, nothing, deletion };

/// threeMovesOfOne: alpha's second and third moves after the archive; or (back, other) one move
/// after it, made once the archive is back in the queue; or (purge) alpha deleted into Trash, then
/// deleted from there once that move is back in the queue.
enum class Turns { backThenArchive, otherThenBack, backThenOther, back, other, purge };

/// syncBesideActs: what happens once a sync of INBOX has sent its read of the folder's changes
/// (m102 marked read elsewhere so that there are some): another client expunges alpha, the
/// user archives it (and, with ...AndBack, moves it back), the sync then removing what vanished;
/// or (syncAsMoveGoesOut) a sync of every folder is begun as alpha's archive goes out, to list
/// the archive's new copy while the move binds the row to it.
enum class BesideSync { archiveVanished, archiveAndBackVanished, syncAsMoveGoesOut };

struct Case {
  const char* name;
  const char* user;
  Shape shape;
  bool noMove = false;
  /// Whether the first move command's answer is lost (garbled).
  bool garbled = true;
  /// Whether a read mark is queued behind the move (takenCopyFlagsRefused).
  bool markRead = true;
  /// discardManyWhileSyncing: the discards made once the group's command has been written.
  bool discardOnceSent = false;
  /// undoAndMoveOnWhileDiscardPending: what follows the move back.
  AfterUndo afterUndo = AfterUndo::moveOn;
  /// takenCopyFlagsRefused: the STOREs of flags other than \Deleted that are faulted, by number
  /// from 1 (the copy's flags are the first, the read mark's the next), and how.
  int storesFrom = 1;
  int storesTo = 3;
  enum class StoreFault { refused, dropped, garbled } storeFault = StoreFault::refused;
  /// Whether the faulted STOREs are kept from the server (else it carries them out, their
  /// answers lost), and whether the read mark then ends failed and told.
  bool storesWithheld = false;
  bool markFails = false;
  /// Whether another client takes the star off the move's copy as the look begins (the copy
  /// then owes the message's flags), and whether it marks the message read once the read mark
  /// failed (the failure then settled by the next sync).
  bool copyUnstarred = false;
  bool readElsewhere = false;
  /// Whether the user takes the star off behind the move, with the read mark.
  bool unstarBehind = false;
  /// copyFinishCut: the connection drops at the commands that hold `cutAt` (those numbered from
  /// cutFrom to cutTo, counted once a command holding `cutAfter` went out, when set), kept from
  /// the server or carried out; or (cutRestart) it hangs at the first until the app has quit
  /// and started again.
  const char* cutAt = nullptr;
  const char* cutAfter = nullptr;
  int cutFrom = 1;
  int cutTo = 1;
  bool cutWithheld = false;
  bool cutRestart = false;
  /// copyFinishCut: whether alpha is starred before the move; whether the user stars it behind
  /// the move; a flag another client puts on the move's copy as the look begins.
  bool starredBefore = true;
  bool starBehind = false;
  const char* copyGains = nullptr;
  /// copyFinishCut: how many of the looks' first searches drop the connection (two fail the
  /// first attempt's look: what is queued behind then runs before the move's next attempt).
  int lookCuts = 0;
  /// threeMovesOfOne: the moves after the archive, and whether the third comes once the archive
  /// is back in the queue (its command kept from the server, its answer lost).
  Turns turns = Turns::backThenArchive;
  bool firstKeptBack = false;
  /// threeMovesOfOne: whether the look after the archive's lost answer is lost as well (its
  /// first two searches' connections dropped), the archive then back in the queue.
  bool lookLost = false;
  /// syncBesideActs: which.
  BesideSync besideSync = BesideSync::archiveVanished;
  /// undoAndMoveOnWhileDiscardPending: alpha is in the Trash from the start, archived from there
  /// and moved back there by the undo, so that the delete after it is one for good (an expunge).
  bool startsInTrash = false;
  /// copyFinishCut with cutRestart: whether the user moves alpha on to Other at the next start,
  /// before the archive is tried again (the lane held).
  bool moveOnAfterRestart = false;
};

/// What runs as a command goes out (set once the engine is up; the streams read it meanwhile).
struct CommandHook {
  std::mutex mutex;
  std::function<void(const std::string&)> run;
  void operator()(const std::string& command) {
    std::function<void(const std::string&)> now;
    {
      std::lock_guard lock(mutex);
      now = run;
    }
    if (now) now(command);
  }
  void set(std::function<void(const std::string&)> next) {
    std::lock_guard lock(mutex);
    run = std::move(next);
  }
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class MoveBreak5PeerTest : public testsupport::MoveProbeTest<Case> {};

/// A message of the conversation begun by alpha (m101 and m102 answer it).
std::string conversationText(const OutboxPeer& peer, const std::string& subject) {
  std::string text = "From: Ann <ann@example.test>\r\nTo: someone@example.test\r\nSubject: " +
                     subject + "\r\nMessage-ID: <" + peer.messageID(subject) + ">\r\n";
  if (subject != "alpha")
    text += "In-Reply-To: <" + peer.messageID("alpha") + ">\r\nReferences: <" +
            peer.messageID("alpha") + ">\r\n";
  return text + "Date: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\nHello there, " + subject + ".\r\n";
}

/// Where the server holds the subject (the one mailbox of its copies; "" for none or several).
std::string heldIn(const testsupport::DovecotHarness& dovecot, const std::string& user,
                   const std::string& subject) {
  std::string where;
  int copies = 0;
  for (const std::string& mailbox : testsupport::probeMailboxes()) {
    const int here = static_cast<int>(testsupport::serverCopies(dovecot, user, mailbox, subject).size());
    if (here) where = mailbox;
    copies += here;
  }
  return copies == 1 ? where : "";
}

/// Holds the first move command written until the test lets it go (when armed): the test then
/// acts while the command is out, before the server has it.
struct CommandHold {
  const bool armed;
  std::atomic<bool> seen = false;
  testsupport::Signal reached;
  testsupport::Signal letGo;
  void written() {
    if (!armed || seen.exchange(true)) return;
    reached.open();
    letGo.wait();
  }
};

TEST_P(MoveBreak5PeerTest, EveryMessageIsHeldOnceWhereTheUserLastPutIt) {
  const Case& c = GetParam();
  EngineServers& servers = serversFor(c);
  const std::string user = c.user;
  auto& dovecot = servers.dovecot();
  dovecot.doveadm({"mailbox", "create", "-u", user, "Archive"});
  dovecot.doveadm({"mailbox", "create", "-u", user, "Other"});
  const std::string moving = c.noMove ? " UID COPY " : " UID MOVE ";
  auto hold = std::make_shared<CommandHold>(c.discardOnceSent);
  auto answers = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [moving, hold](const std::string& command) {
        const bool matches = command.find(moving) != std::string::npos;
        if (matches) hold->written();
        return matches;
      },
      [garbled = c.garbled](int n) { return garbled && n == 1; }, garbledAnswer, true, false,
      false, c.firstKeptBack});
  auto stores = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [refuses = c.shape == Shape::takenCopyFlagsRefused || c.shape == Shape::copyFinishCut](
          const std::string& command) {
        return refuses && command.find(" UID STORE ") != std::string::npos &&
               command.find("\\Deleted") == std::string::npos;
      },
      [&c](int n) { return n >= c.storesFrom && n <= c.storesTo; },
      c.storeFault == Case::StoreFault::refused   ? refusedAnswer
      : c.storeFault == Case::StoreFault::garbled ? garbledAnswer
                                                  : "* BYE going away",
      true, c.storeFault == Case::StoreFault::dropped, false, c.storesWithheld});
  auto unstarring = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [&c, &dovecot, user, done = std::make_shared<std::atomic<bool>>(false)](
          const std::string& command) {
        if ((c.copyUnstarred || c.copyGains) &&
            command.find("HEADER Message-ID") != std::string::npos && !done->exchange(true)) {
          if (c.copyUnstarred)
            dovecot.doveadm({"flags", "remove", "-u", user, "\\Flagged", "mailbox", "Archive",
                             "subject", "alpha"});
          if (c.copyGains)
            dovecot.doveadm({"flags", "add", "-u", user, c.copyGains, "mailbox", "Archive",
                             "subject", "alpha"});
        }
        return false;
      },
      [](int) { return false; }, "", false, false, false});
  auto cut = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [&c, after = std::make_shared<std::atomic<bool>>(false)](const std::string& command) {
        if (c.shape != Shape::copyFinishCut || !c.cutAt) return false;
        const bool matches = (!c.cutAfter || after->load()) &&
                             command.find(c.cutAt) != std::string::npos;
        if (c.cutAfter && command.find(c.cutAfter) != std::string::npos) *after = true;
        return matches;
      },
      [&c](int n) { return n >= c.cutFrom && n <= c.cutTo; }, "* BYE going away", true,
      !c.cutRestart, c.cutRestart, c.cutWithheld});
  auto lookCut = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [&c](const std::string& command) {
        return c.shape == Shape::copyFinishCut &&
               command.find("HEADER Message-ID") != std::string::npos;
      },
      [&c](int n) { return n <= c.lookCuts; }, "* BYE going away", true, true, false, true});
  auto looks = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [lost = c.lookLost](const std::string& command) {
        return lost && command.find("HEADER Message-ID") != std::string::npos;
      },
      [](int n) { return n <= 2; }, "* BYE going away", true, true, false});
  auto hook = std::make_shared<CommandHook>();
  auto hooked = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [hook](const std::string& command) {
        (*hook)(command);
        return false;
      },
      [](int) { return false; }, "", false, false, false});
  OutboxPeer peer(servers, user, testsupport::noBackgroundBodies(),
                  [answers, stores, unstarring, cut, lookCut, looks,
                   hooked](std::shared_ptr<const ByteStreamFactory> inner) {
                    return testsupport::faultyStreams(
                        testsupport::faultyStreams(
                            testsupport::faultyStreams(
                                testsupport::faultyStreams(
                                    testsupport::faultyStreams(
                                        testsupport::faultyStreams(
                                            testsupport::faultyStreams(std::move(inner), answers),
                                            stores),
                                        unstarring),
                                    cut),
                                lookCut),
                            looks),
                        hooked);
                  });
  const std::vector<std::string> subjects = {"alpha", "m101", "m102"};
  for (const std::string& subject : subjects)
    servers.deliver(user, conversationText(peer, subject));
  if (c.startsInTrash)
    dovecot.doveadm({"move", "-u", user, "Trash", "mailbox", "INBOX", "subject", "alpha"});
  if (c.shape == Shape::takenCopyFlagsRefused ||
      (c.shape == Shape::copyFinishCut && c.starredBefore))
    dovecot.doveadm({"flags", "add", "-u", user, "\\Flagged", "mailbox", "INBOX", "subject",
                     "alpha"});
  peer.start();
  DefaultMailEngine& engine = *peer.harness.engine;
  auto runtime = engine.core().runtime(peer.account);
  std::vector<MessageID> ids;
  for (const std::string& subject : subjects)
    for (const StoredMessage& row : testsupport::rowsBySubject(peer, {"INBOX", "Trash"}, subject))
      ids.push_back(row.id);
  ASSERT_EQ(ids.size(), 3u);
  auto events = engine.events();
  while (events->tryNext()) {
  }
  auto told = engine.events(); // what the app hears of failures (the end check reads events)
  const FolderID inbox = peer.folder("INBOX").id;
  const FolderID other = peer.folder("Other").id;

  // Where each subject should end, and whether read / starred there (nullopt: not checked).
  std::vector<std::string> where = {"Archive", "Archive", "Archive"};
  std::optional<bool> seen;
  // Which of them the user deleted for good: held nowhere (an empty `where` else leaves it open).
  std::vector<bool> deletedForGood(subjects.size(), false);
  std::string restartNote;
  // Whether the app may rightly be told a message is gone (another client expunged it).
  bool goneAllowed = false;
  std::vector<int> copies = {1, 1, 1};
  // What the user is told of the discards (discardManyWhileSyncing and
  // undoAndMoveOnWhileDiscardPending).
  std::shared_ptr<Channel<EngineEvent>> tells = engine.events();
  switch (c.shape) {
  case Shape::quickTurnsOnConversation: {
    AsyncGate::Guard lane = runtime->gate(IMAPLane::sync).acquireGuard();
    engine.archive(ids);
    ASSERT_TRUE(awaitUntil([&] { return testsupport::outboxInFlight(peer); }));
    engine.move(ids, inbox);
    engine.setStarred({ids[0]}, true);
    engine.archive({ids[1]});
    engine.markRead(ids, true);
    engine.delete_({ids[2]});
    engine.move({ids[0]}, other);
    where = {"Other", "Archive", "Trash"};
    seen = true;
    // Before any answer, each row shows where the user last put it (m101 archived again while
    // its first move is on its way, not back in INBOX).
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::optional<StoredMessage> row = peer.harness.store->message(ids[i]);
      ASSERT_TRUE(row.has_value()) << subjects[i];
      EXPECT_EQ(row->fields.folderID, peer.folder(where[i]).id)
          << subjects[i] << " is not shown where the user put it";
    }
    break;
  }
  case Shape::discardPendingRestart:
  case Shape::undoAndMoveOnWhileDiscardPending: {
    {
      AsyncGate::Guard lane = runtime->gate(IMAPLane::sync).acquireGuard();
      engine.archive({ids[0]});
      ASSERT_TRUE(awaitUntil([&] { return testsupport::outboxInFlight(peer); }));
      const std::vector<OutboxItem> items = peer.harness.store->items(peer.account);
      ASSERT_EQ(items.size(), 1u);
      try {
        engine.discardOutboxItem(items.front().id);
      } catch (const MailError& error) {
        ADD_FAILURE() << "the discard refused: " << error;
      }
      if (c.shape == Shape::undoAndMoveOnWhileDiscardPending) {
        engine.move({ids[0]}, c.startsInTrash ? peer.folder("Trash").id : inbox);
        if (c.afterUndo == AfterUndo::moveOn) engine.move({ids[0]}, other);
        if (c.afterUndo == AfterUndo::deletion) engine.delete_({ids[0]});
      }
    }
    if (c.shape == Shape::discardPendingRestart) {
      runtime.reset();
      events.reset();
      peer.harness.restart();
      events = peer.harness.engine->events();
      peer.harness.engine->start();
      where = {"", "INBOX", "INBOX"};
    } else {
      where = {"Other", "INBOX", "INBOX"};
      if (c.afterUndo == AfterUndo::nothing) where[0] = c.startsInTrash ? "Trash" : "INBOX";
      if (c.afterUndo == AfterUndo::deletion) where[0] = c.startsInTrash ? "" : "Trash";
      deletedForGood[0] = c.startsInTrash && c.afterUndo == AfterUndo::deletion;
    }
    break;
  }
  case Shape::takenCopyFlagsRefused: {
    if (c.unstarBehind) {
      AsyncGate::Guard lane = runtime->gate(IMAPLane::sync).acquireGuard();
      engine.archive({ids[0]});
      ASSERT_TRUE(awaitUntil([&] { return testsupport::outboxInFlight(peer); }));
      engine.markRead({ids[0]}, true);
      engine.setStarred({ids[0]}, false);
    } else {
      testsupport::startHeldMove(peer, {ids[0]}, false, c.markRead);
    }
    where = {"Archive", "INBOX", "INBOX"};
    break;
  }
  case Shape::concurrentActionsWhileSyncing: {
    std::atomic<int> done = 0;
    std::atomic<bool> stop = false;
    std::thread syncing([&] {
      while (!stop.load())
        engine.core().sync().syncAndWait(peer.account, SyncScope::allFolders());
      ++done;
    });
    auto turns = [&](bool first) {
      for (int turn = 0; turn < 15; ++turn) {
        try {
          if (first) {
            engine.archive(ids);
            engine.markRead({ids[turn % 3]}, turn % 2 == 0);
          } else {
            engine.move(ids, inbox);
            engine.setStarred({ids[turn % 3]}, turn % 2 == 1);
          }
        } catch (const MailError& error) {
          std::cout << "ACTION REFUSED: " << error << std::endl;
        }
      }
      ++done;
    };
    std::thread a(turns, true);
    std::thread b(turns, false);
    awaitOrEnd([&] { return done.load() >= 2; }, "two threads acting on the same rows");
    stop = true;
    awaitOrEnd([&] { return done.load() >= 3; }, "the sync thread");
    a.join();
    b.join();
    syncing.join();
    engine.move(ids, other);
    engine.markRead(ids, true);
    where = {"Other", "Other", "Other"};
    seen = true;
    break;
  }
  case Shape::copyFinishCut: {
    {
      AsyncGate::Guard lane = runtime->gate(IMAPLane::sync).acquireGuard();
      engine.archive({ids[0]});
      ASSERT_TRUE(awaitUntil([&] { return testsupport::outboxInFlight(peer); }));
      if (c.markRead) engine.markRead({ids[0]}, true);
      if (c.starBehind) engine.setStarred({ids[0]}, true);
      if (c.unstarBehind) engine.setStarred({ids[0]}, false);
    }
    if (c.cutRestart) {
      // The app quits while the look's connection hangs at the cut, and starts again.
      awaitOrEnd([&] { return cut->faulted() >= 1; }, "the cut of the look's connection");
      runtime.reset();
      events.reset();
      told.reset();
      peer.harness.restart();
      events = peer.harness.engine->events();
      told = peer.harness.engine->events();
      peer.harness.engine->start();
    }
    where = {"Archive", "INBOX", "INBOX"};
    if (c.moveOnAfterRestart) {
      DefaultMailEngine& started = *peer.harness.engine;
      AsyncGate::Guard lane =
          started.core().runtime(peer.account)->gate(IMAPLane::sync).acquireGuard();
      started.move({ids[0]}, other);
      where[0] = "Other";
    }
    break;
  }
  case Shape::discardManyWhileSyncing: {
    std::atomic<bool> synced = false;
    std::thread syncing;
    auto discardAll = [&] {
      const std::vector<OutboxItem> items = peer.harness.store->items(peer.account);
      EXPECT_EQ(items.size(), 3u) << "the archives' items";
      for (const OutboxItem& item : items) {
        try {
          engine.discardOutboxItem(item.id);
        } catch (const MailError& error) {
          ADD_FAILURE() << "a discard refused: " << error;
        }
      }
    };
    {
      AsyncGate::Guard lane = runtime->gate(IMAPLane::sync).acquireGuard();
      for (const MessageID& id : ids) engine.archive({id});
      ASSERT_TRUE(awaitUntil([&] { return testsupport::outboxInFlight(peer); }));
      syncing = std::thread([&] {
        engine.core().sync().syncAndWait(peer.account, SyncScope::allFolders());
        synced = true;
      });
      if (!c.discardOnceSent) discardAll();
    }
    if (c.discardOnceSent) {
      awaitOrEnd([&] { return hold->reached.isOpen(); }, "the group's command");
      discardAll();
      hold->letGo.open();
    }
    awaitOrEnd([&] { return synced.load(); }, "the sync begun beside the discards");
    syncing.join();
    // Discarded before the command went out, every move is withdrawn; once it is out, what the
    // command carried out stays done (the user told) and the rest is withdrawn.
    where = {"INBOX", "INBOX", "INBOX"};
    if (c.discardOnceSent) where = {"", "", ""};
    break;
  }
  case Shape::threeMovesOfOne: {
    const FolderID archive = peer.folder("Archive").id;
    const bool purge = c.turns == Turns::purge;
    const bool single = c.turns == Turns::back || c.turns == Turns::other || purge;
    const FolderID second = c.turns == Turns::otherThenBack ? other : inbox;
    const FolderID third = c.turns == Turns::backThenArchive                           ? archive
                           : c.turns == Turns::otherThenBack || c.turns == Turns::back ? inbox
                                                                                       : other;
    const bool backInQueue = c.firstKeptBack || c.lookLost;
    {
      AsyncGate::Guard lane = runtime->gate(IMAPLane::sync).acquireGuard();
      if (purge) {
        engine.delete_({ids[0]});
      } else {
        engine.archive({ids[0]});
      }
      ASSERT_TRUE(awaitUntil([&] { return testsupport::outboxInFlight(peer); }));
      if (!single) engine.move({ids[0]}, second);
      if (!backInQueue) engine.move({ids[0]}, third);
    }
    if (backInQueue) {
      // The look finds the message still in the source, or is lost too: the archive is tried
      // again later (the clock stands still meanwhile), what came before queued behind it.
      awaitOrEnd(
          [&] {
            for (const OutboxItem& item : peer.harness.store->items(peer.account))
              if (item.operation.kind() == OutboxOperation::Kind::move &&
                  item.state == OutboxState::queued && item.lastError)
                return true;
            return false;
          },
          "the archive back in the queue");
      if (purge) {
        engine.delete_({ids[0]});
      } else {
        engine.move({ids[0]}, third);
      }
    }
    where = {third == archive ? "Archive" : third == other ? "Other" : "INBOX", "INBOX", "INBOX"};
    if (purge) {
      where[0] = "Trash";
      copies[0] = 0; // deleted for good
      break;
    }
    const std::optional<StoredMessage> row = peer.harness.store->message(ids[0]);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->fields.folderID, third) << "alpha is not shown where the user put it";
    break;
  }
  case Shape::syncBesideActs: {
    std::atomic<bool> acted = false;
    std::atomic<bool> begun = false;
    std::thread besides;
    if (c.besideSync == BesideSync::syncAsMoveGoesOut) {
      hook->set([&](const std::string& command) {
        if (command.find(moving) == std::string::npos || acted.exchange(true)) return;
        // Waits for the lane the move holds: it runs as the move's answer is being settled.
        besides = std::thread([&] {
          engine.core().sync().syncAndWait(peer.account, SyncScope::allFolders());
        });
        begun = true;
      });
      engine.archive({ids[0]});
      awaitOrEnd([&] { return begun.load(); }, "the archive's command");
      besides.join();
      where = {"Archive", "INBOX", "INBOX"};
    } else {
      hook->set([&](const std::string& command) {
        if (command.find("CHANGEDSINCE") == std::string::npos || acted.exchange(true)) return;
        dovecot.doveadm({"expunge", "-u", user, "mailbox", "INBOX", "subject", "alpha"});
        engine.archive({ids[0]});
        if (c.besideSync == BesideSync::archiveAndBackVanished) engine.move({ids[0]}, inbox);
      });
      dovecot.doveadm({"flags", "add", "-u", user, "\\Seen", "mailbox", "INBOX", "subject",
                       "m102"});
      engine.core().sync().syncAndWait(peer.account, SyncScope::folder(inbox));
      EXPECT_TRUE(acted.load()) << "the sync read no changes";
      copies[0] = 0;
      goneAllowed = true;
      where = {"INBOX", "INBOX", "INBOX"};
    }
    hook->set(nullptr);
    break;
  }
  }
  testsupport::settleOutbox(peer);
  // Where the user's last act leaves it open (a discard of a move that may have been carried
  // out), the message is held once wherever the server has it.
  for (std::string& mailbox : where)
    if (mailbox.empty() && !deletedForGood[&mailbox - where.data()]) {
      peer.harness.engine->core().sync().syncAndWait(peer.account, SyncScope::allFolders());
      mailbox = heldIn(dovecot, user, subjects[&mailbox - where.data()]);
      EXPECT_NE(mailbox, "") << "not held once";
      if (mailbox.empty()) mailbox = "INBOX";
    }
  if (c.readElsewhere) {
    dovecot.doveadm({"flags", "add", "-u", user, "\\Seen", "mailbox", "Archive", "subject",
                     "alpha"});
    // A sync already under way may have read the folder before the change: synced until the
    // row shows it, then the outbox's next pass settles the failure.
    awaitOrEnd(
        [&] {
          engine.core().sync().syncAndWait(peer.account, SyncScope::allFolders());
          const auto rows = testsupport::rowsBySubject(peer, {"Archive"}, "alpha");
          return rows.size() == 1 && rows.front().fields.flags.isSeen();
        },
        "the sync that reads the read mark made elsewhere");
    peer.settle();
  }
  if (c.shape == Shape::takenCopyFlagsRefused || c.shape == Shape::copyFinishCut) {
    // A read mark the server did not take is failed and told; every other failure is settled
    // (the server holds what the user asked for) and nothing is told.
    int failures = 0;
    while (auto event = told->tryNext())
      if (const auto* failure = event->as<EngineEvent::SyncError>()) {
        ++failures;
        std::cout << "TOLD: " << failure->error << std::endl;
      }
    EXPECT_EQ(failures, c.markFails ? 1 : 0) << "failures the app was told of";
    int failed = 0;
    for (const OutboxItem& item : peer.harness.store->items(peer.account))
      if (item.state == OutboxState::failed &&
          item.operation.kind() == OutboxOperation::Kind::setFlags) {
        ++failed;
        peer.harness.engine->discardOutboxItem(item.id); // the user withdraws it
      }
    EXPECT_EQ(failed, c.markFails && !c.readElsewhere ? 1 : 0) << "failed read marks";
    if (c.markFails) peer.settle();
  }
  std::vector<ProbeEnd> ends;
  for (std::size_t i = 0; i < subjects.size(); ++i)
    ends.push_back(ProbeEnd{subjects[i], where[i], copies[i], seen});
  testsupport::checkProbeEnd(peer, dovecot, user, c.name, ends, {events.get(), goneAllowed});
  if (c.shape == Shape::quickTurnsOnConversation ||
      c.shape == Shape::takenCopyFlagsRefused) {
    const auto copies = testsupport::serverCopies(dovecot, user, where[0], "alpha");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies.front().flags.find("\\Flagged") != std::string::npos, !c.unstarBehind)
        << "alpha's star: " << copies.front().flags;
  }
  if (c.shape == Shape::takenCopyFlagsRefused) {
    const auto copies = testsupport::serverCopies(dovecot, user, where[0], "alpha");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies.front().flags.find("\\Seen") != std::string::npos,
              c.markRead && (!c.markFails || c.readElsewhere))
        << copies.front().flags;
    EXPECT_GE(stores->faulted(), 1) << "no STORE refused";
  }
  if (c.shape == Shape::copyFinishCut) {
    // The copy holds the message's flags as the user last set them, and no other.
    const auto copies = testsupport::serverCopies(dovecot, user, where[0], "alpha");
    ASSERT_EQ(copies.size(), 1u);
    const std::string& flags = copies.front().flags;
    EXPECT_EQ(flags.find("\\Flagged") != std::string::npos,
              (c.starredBefore || c.starBehind) && !c.unstarBehind)
        << "alpha's star: " << flags;
    EXPECT_EQ(flags.find("\\Seen") != std::string::npos, c.markRead) << "alpha's read mark: " << flags;
    if (c.copyGains) {
      EXPECT_EQ(flags.find(c.copyGains), std::string::npos) << "the copy's own flag: " << flags;
    }
    EXPECT_EQ(cut->faulted(), !c.cutAt ? 0 : c.cutRestart ? 1 : c.cutTo - c.cutFrom + 1)
        << "the cuts made";
    EXPECT_EQ(lookCut->faulted(), c.lookCuts) << "the looks cut";
    if (c.storesFrom <= c.storesTo) {
      EXPECT_GE(stores->faulted(), 1) << "no STORE faulted";
    }
  }
  if (c.garbled && c.shape == Shape::discardPendingRestart) {
    // Withdrawn before the app quit, the move sent no command; else it ran after the start.
    EXPECT_EQ(answers->faulted(), where[0] == "Archive" ? 1 : 0) << "the move's answer";
  } else if (c.garbled && (c.shape != Shape::discardManyWhileSyncing || c.discardOnceSent)) {
    EXPECT_EQ(answers->faulted(), 1) << "the move's answer was not lost";
  }
  if (c.lookLost) {
    EXPECT_EQ(looks->faulted(), 2) << "the look after the lost answer";
  }
  if (c.shape == Shape::discardManyWhileSyncing ||
      c.shape == Shape::undoAndMoveOnWhileDiscardPending) {
    // The user hears of each discarded move the server carried out, and of no other (a discard
    // made with the lane held comes before the command).
    const std::string carriedOut =
        MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                     "the item could not be discarded: the server had already "
                                     "carried it out")
            .errorDescription();
    int told = 0;
    while (auto event = tells->tryNext())
      if (const auto* failure = event->as<EngineEvent::SyncError>())
        told += failure->error.errorDescription() == carriedOut;
    const auto archived = static_cast<int>(std::count(where.begin(), where.end(), "Archive"));
    EXPECT_EQ(told, c.shape == Shape::discardManyWhileSyncing ? archived : 0)
        << "told carried out";
    if (c.shape == Shape::discardManyWhileSyncing && c.discardOnceSent) {
      EXPECT_GE(archived, 1) << "the command in flight carried out nothing";
    } else if (c.shape == Shape::discardManyWhileSyncing) {
      EXPECT_EQ(answers->matched(), 0) << "a move went out after every item was discarded";
    }
  }
}

using S = Shape;

INSTANTIATE_TEST_SUITE_P(
    Break5, MoveBreak5PeerTest,
    ::testing::Values(
        Case{.name = "copyQuickTurnsOnConversation", .user = "u2",
             .shape = S::quickTurnsOnConversation, .noMove = true},
        Case{.name = "moveDiscardPendingRestart", .user = "u7", .shape = S::discardPendingRestart},
        Case{.name = "copyDiscardPendingRestart", .user = "u8", .shape = S::discardPendingRestart,
             .noMove = true},
        Case{.name = "moveUndoAndMoveOnWhileDiscardPending", .user = "u9",
             .shape = S::undoAndMoveOnWhileDiscardPending},
        Case{.name = "copyUndoAndMoveOnWhileDiscardPending", .user = "u10",
             .shape = S::undoAndMoveOnWhileDiscardPending, .noMove = true},
        Case{.name = "copyTakenCopyFlagsRefusedNoReadMark", .user = "u12",
             .shape = S::takenCopyFlagsRefused, .noMove = true, .markRead = false},
        // The same with every answer heard: what the lost answer adds.
        Case{.name = "moveQuickTurnsOnConversationAnswersHeard", .user = "u13",
             .shape = S::quickTurnsOnConversation, .garbled = false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Archive and read marks on one thread, moves back and stars on another, beside a sync loop.
INSTANTIATE_TEST_SUITE_P(
    Break5Race, MoveBreak5PeerTest,
    ::testing::Values(
        Case{.name = "moveConcurrentActionsWhileSyncing", .user = "u3",
             .shape = S::concurrentActionsWhileSyncing},
        Case{.name = "copyConcurrentActionsWhileSyncing", .user = "u4",
             .shape = S::concurrentActionsWhileSyncing, .noMove = true},
        Case{.name = "moveConcurrentActionsWhileSyncingAnswersHeard", .user = "u14",
             .shape = S::concurrentActionsWhileSyncing, .garbled = false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Several items discarded at once while a sync waits on the lane: before the group's command
// goes out, every move is withdrawn; once it is out, what it carried out stays done.
INSTANTIATE_TEST_SUITE_P(
    Break5Discard, MoveBreak5PeerTest,
    ::testing::Values(
        Case{.name = "moveDiscardManyWhileSyncing", .user = "u5",
             .shape = S::discardManyWhileSyncing},
        Case{.name = "copyDiscardManyWhileSyncing", .user = "u6",
             .shape = S::discardManyWhileSyncing, .noMove = true},
        Case{.name = "moveDiscardManyWhileSyncingAnswersHeard", .user = "u15",
             .shape = S::discardManyWhileSyncing, .garbled = false},
        Case{.name = "moveDiscardManyOnceSent", .user = "u16",
             .shape = S::discardManyWhileSyncing, .discardOnceSent = true},
        Case{.name = "copyDiscardManyOnceSent", .user = "u17",
             .shape = S::discardManyWhileSyncing, .noMove = true, .discardOnceSent = true},
        Case{.name = "moveDiscardManyOnceSentAnswersHeard", .user = "u18",
             .shape = S::discardManyWhileSyncing, .garbled = false, .discardOnceSent = true},
        // A move withdrawn before its command went out, the user's later move back or delete
        // of the message queued behind it (after a move back no command goes out: no answer to
        // lose).
        Case{.name = "moveUndoWhileDiscardPending", .user = "u19",
             .shape = S::undoAndMoveOnWhileDiscardPending, .garbled = false,
             .afterUndo = AfterUndo::nothing},
        Case{.name = "copyUndoWhileDiscardPending", .user = "u20",
             .shape = S::undoAndMoveOnWhileDiscardPending, .noMove = true, .garbled = false,
             .afterUndo = AfterUndo::nothing},
        Case{.name = "moveUndoAndDeleteWhileDiscardPending", .user = "u21",
             .shape = S::undoAndMoveOnWhileDiscardPending, .afterUndo = AfterUndo::deletion},
        Case{.name = "copyUndoAndDeleteWhileDiscardPending", .user = "u22",
             .shape = S::undoAndMoveOnWhileDiscardPending, .noMove = true,
             .afterUndo = AfterUndo::deletion}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Quick turns on one conversation on a server with MOVE, the first move's answer lost: the read
// mark queued behind the moves follows each message to where the move or its look settled it,
// whichever of the look and the source's sync comes first.
INSTANTIATE_TEST_SUITE_P(
    Turns, MoveBreak5PeerTest,
    ::testing::Values(Case{.name = "moveQuickTurnsOnConversation", .user = "u1",
                           .shape = S::quickTurnsOnConversation}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A read mark queued behind a move finished on a copy of the bytes whose flags the server
// refuses at first: the mark is done on the server, so nothing is left failed nor told.
INSTANTIATE_TEST_SUITE_P(
    Break5Flags, MoveBreak5PeerTest,
    ::testing::Values(
        Case{.name = "copyTakenCopyFlagsRefused", .user = "u11",
             .shape = S::takenCopyFlagsRefused, .noMove = true},
        // The read mark's STORE alone faulted: refused, dropped or garbled, carried out by the
        // server or kept from it. A refusal or garbled answer whose mark the server does not
        // hold fails the mark, told; a dropped one is tried again.
        Case{.name = "copyReadMarkStoreRefusedDone", .user = "u14",
             .shape = S::takenCopyFlagsRefused, .noMove = true, .storesFrom = 2, .storesTo = 2},
        Case{.name = "copyReadMarkStoreRefusedNotDone", .user = "u15",
             .shape = S::takenCopyFlagsRefused, .noMove = true, .storesFrom = 2, .storesTo = 2,
             .storesWithheld = true, .markFails = true},
        Case{.name = "copyReadMarkStoreGarbledDone", .user = "u16",
             .shape = S::takenCopyFlagsRefused, .noMove = true, .storesFrom = 2, .storesTo = 2,
             .storeFault = Case::StoreFault::garbled},
        Case{.name = "copyReadMarkStoreGarbledNotDone", .user = "u17",
             .shape = S::takenCopyFlagsRefused, .noMove = true, .storesFrom = 2, .storesTo = 2,
             .storeFault = Case::StoreFault::garbled, .storesWithheld = true, .markFails = true},
        Case{.name = "copyReadMarkStoreDroppedDone", .user = "u18",
             .shape = S::takenCopyFlagsRefused, .noMove = true, .storesFrom = 2, .storesTo = 2,
             .storeFault = Case::StoreFault::dropped},
        Case{.name = "copyReadMarkStoreDroppedNotDone", .user = "u19",
             .shape = S::takenCopyFlagsRefused, .noMove = true, .storesFrom = 2, .storesTo = 2,
             .storeFault = Case::StoreFault::dropped, .storesWithheld = true},
        // The taken copy's own flags STORE alone faulted: the move and the read mark behind it
        // are done, the copy keeps the message's star, nothing is told.
        Case{.name = "copyCopyFlagsStoreRefusedNotDone", .user = "u20",
             .shape = S::takenCopyFlagsRefused, .noMove = true, .storesFrom = 1, .storesTo = 1,
             .storesWithheld = true},
        Case{.name = "copyCopyFlagsStoreGarbledDone", .user = "u21",
             .shape = S::takenCopyFlagsRefused, .noMove = true, .storesFrom = 1, .storesTo = 1,
             .storeFault = Case::StoreFault::garbled},
        Case{.name = "copyCopyFlagsStoreGarbledNotDone", .user = "u22",
             .shape = S::takenCopyFlagsRefused, .noMove = true, .storesFrom = 1, .storesTo = 1,
             .storeFault = Case::StoreFault::garbled, .storesWithheld = true},
        Case{.name = "copyCopyFlagsStoreDroppedNotDone", .user = "u23",
             .shape = S::takenCopyFlagsRefused, .noMove = true, .storesFrom = 1, .storesTo = 1,
             .storeFault = Case::StoreFault::dropped, .storesWithheld = true},
        // Every STORE of flags refused and kept from the server, the read mark's attempts too.
        Case{.name = "copyEveryFlagsStoreRefusedNotDone", .user = "u24",
             .shape = S::takenCopyFlagsRefused, .noMove = true, .storesTo = 100,
             .storesWithheld = true, .markFails = true},
        // The read mark refused for good, then the message marked read by another client: the
        // next sync settles the failure.
        Case{.name = "copyReadMarkRefusedThenReadElsewhere", .user = "u25",
             .shape = S::takenCopyFlagsRefused, .noMove = true, .storesFrom = 2, .storesTo = 2,
             .storesWithheld = true, .markFails = true, .readElsewhere = true},
        // The copy found without the message's star: its flags STORE refused, dropped or
        // garbled, kept from the server. The star is given after all, with the read mark.
        Case{.name = "copyUnstarredCopyFlagsRefused", .user = "u26",
             .shape = S::takenCopyFlagsRefused, .noMove = true, .storesFrom = 1, .storesTo = 1,
             .storesWithheld = true, .copyUnstarred = true},
        Case{.name = "copyUnstarredCopyFlagsDropped", .user = "u27",
             .shape = S::takenCopyFlagsRefused, .noMove = true, .storesFrom = 1, .storesTo = 1,
             .storeFault = Case::StoreFault::dropped, .storesWithheld = true,
             .copyUnstarred = true},
        Case{.name = "copyUnstarredCopyFlagsGarbled", .user = "u28",
             .shape = S::takenCopyFlagsRefused, .noMove = true, .storesFrom = 1, .storesTo = 1,
             .storeFault = Case::StoreFault::garbled, .storesWithheld = true,
             .copyUnstarred = true},
        // The same, the user taking the star off behind the move: the copy owes no star.
        Case{.name = "copyUnstarredCopyFlagsRefusedUnstarBehind", .user = "u29",
             .shape = S::takenCopyFlagsRefused, .noMove = true, .storesFrom = 1, .storesTo = 1,
             .storesWithheld = true, .copyUnstarred = true, .unstarBehind = true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A move finished by its look on a server without MOVE, the look's connection cut between the
// source's expunge and the copy's flags (or the app quitting there): the copy still gets the
// message's flags as the user last set them, with nothing told. The copy lacks the star (another
// client took it off), or the user starred or unstarred it behind the move, or the copy carries a
// flag the message does not (another client's).
INSTANTIATE_TEST_SUITE_P(
    Break5FinishCut, MoveBreak5PeerTest,
    ::testing::Values(
        Case{.name = "copyUnstarredCutAtExpungeDone", .user = "u30", .shape = S::copyFinishCut,
             .noMove = true, .storesTo = 0, .copyUnstarred = true, .cutAt = " UID EXPUNGE "},
        Case{.name = "copyUnstarredCutAtExpungeWithheld", .user = "u31",
             .shape = S::copyFinishCut, .noMove = true, .storesTo = 0, .copyUnstarred = true,
             .cutAt = " UID EXPUNGE ", .cutWithheld = true},
        Case{.name = "copyUnstarredCutAfterExpunge", .user = "u32", .shape = S::copyFinishCut,
             .noMove = true, .storesTo = 0, .copyUnstarred = true, .cutAt = " SELECT ",
             .cutAfter = " UID EXPUNGE ", .cutWithheld = true},
        // Every look of two attempts cut: the flags are still owed at the third.
        Case{.name = "copyUnstarredCutFourTimesAfterExpunge", .user = "u12",
             .shape = S::copyFinishCut, .noMove = true, .storesTo = 0, .copyUnstarred = true,
             .cutAt = " SELECT ", .cutAfter = " UID EXPUNGE ", .cutTo = 4, .cutWithheld = true},
        Case{.name = "copyUnstarredCopyFlagsStoreDroppedDone", .user = "u1",
             .shape = S::copyFinishCut, .noMove = true, .storesTo = 1,
             .storeFault = Case::StoreFault::dropped, .copyUnstarred = true},
        Case{.name = "copyUnstarredRestartAtExpunge", .user = "u2", .shape = S::copyFinishCut,
             .noMove = true, .storesTo = 0, .copyUnstarred = true, .cutAt = " UID EXPUNGE ",
             .cutRestart = true},
        Case{.name = "copyUnstarredRestartAfterExpunge", .user = "u3", .shape = S::copyFinishCut,
             .noMove = true, .storesTo = 0, .copyUnstarred = true, .cutAt = " SELECT ",
             .cutAfter = " UID EXPUNGE ", .cutWithheld = true, .cutRestart = true},
        // The user's star or unstar behind the move runs on the source before the move's next
        // attempt, its first look cut twice.
        Case{.name = "copyStarBehindLookCutThenCutAtExpunge", .user = "u4",
             .shape = S::copyFinishCut, .noMove = true, .storesTo = 0, .cutAt = " UID EXPUNGE ",
             .starredBefore = false, .starBehind = true, .lookCuts = 2},
        Case{.name = "copyUnstarBehindLookCutThenCutAtExpunge", .user = "u5",
             .shape = S::copyFinishCut, .noMove = true, .storesTo = 0, .unstarBehind = true,
             .cutAt = " UID EXPUNGE ", .lookCuts = 2},
        Case{.name = "copyStarBehindLookCut", .user = "u6", .shape = S::copyFinishCut,
             .noMove = true, .storesTo = 0, .starredBefore = false, .starBehind = true,
             .lookCuts = 2},
        // The copy carries a keyword the message does not: given the message's flags it loses
        // it, whether the STORE is answered, refused or cut.
        Case{.name = "copyGainsKeyword", .user = "u7", .shape = S::copyFinishCut, .noMove = true,
             .storesTo = 0, .copyGains = "$Elsewhere"},
        Case{.name = "copyGainsKeywordFlagsRefused", .user = "u8", .shape = S::copyFinishCut,
             .noMove = true, .storesTo = 1, .storesWithheld = true, .copyGains = "$Elsewhere"},
        Case{.name = "copyGainsKeywordCutAfterExpunge", .user = "u9", .shape = S::copyFinishCut,
             .noMove = true, .storesTo = 0, .cutAt = " SELECT ", .cutAfter = " UID EXPUNGE ",
             .cutWithheld = true, .copyGains = "$Elsewhere"},
        // The copy's flags STORE refused, then the connection cut at the read-back, the user
        // having starred or unstarred the message behind the move.
        Case{.name = "copyUnstarBehindFlagsRefusedThenCut", .user = "u10",
             .shape = S::copyFinishCut, .noMove = true, .storesTo = 1, .storesWithheld = true,
             .unstarBehind = true, .cutAt = " UID FETCH ", .cutAfter = " UID EXPUNGE ",
             .cutWithheld = true},
        Case{.name = "copyUnstarredStarBehindFlagsRefusedThenCut", .user = "u11",
             .shape = S::copyFinishCut, .noMove = true, .storesTo = 1, .storesWithheld = true,
             .copyUnstarred = true, .cutAt = " UID FETCH ", .cutAfter = " UID EXPUNGE ",
             .cutWithheld = true, .starredBefore = false, .starBehind = true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Three moves of one message, the second made while the first is in flight: the third comes
// while the first is still in flight, or once it is back in the queue (its command kept from the
// server, its answer lost), two moves of the message then queued. Each ends where the third
// move put it.
INSTANTIATE_TEST_SUITE_P(
    ThreeMoves, MoveBreak5PeerTest,
    ::testing::Values(
        Case{.name = "moveBackThenArchiveBehindKeptBack", .user = "u30",
             .shape = S::threeMovesOfOne, .turns = Turns::backThenArchive, .firstKeptBack = true},
        Case{.name = "copyBackThenArchiveBehindKeptBack", .user = "u31",
             .shape = S::threeMovesOfOne, .noMove = true, .turns = Turns::backThenArchive,
             .firstKeptBack = true},
        Case{.name = "moveOtherThenBackBehindKeptBack", .user = "u32",
             .shape = S::threeMovesOfOne, .turns = Turns::otherThenBack, .firstKeptBack = true},
        Case{.name = "copyOtherThenBackBehindKeptBack", .user = "u1",
             .shape = S::threeMovesOfOne, .noMove = true, .turns = Turns::otherThenBack,
             .firstKeptBack = true},
        Case{.name = "moveBackThenOtherBehindKeptBack", .user = "u2",
             .shape = S::threeMovesOfOne, .turns = Turns::backThenOther, .firstKeptBack = true},
        Case{.name = "copyBackThenOtherBehindKeptBack", .user = "u3",
             .shape = S::threeMovesOfOne, .noMove = true, .turns = Turns::backThenOther,
             .firstKeptBack = true},
        // The third move while the first is in flight: its answer lost (the server moved it), or
        // heard.
        Case{.name = "moveOtherThenBackWhileInFlight", .user = "u4",
             .shape = S::threeMovesOfOne, .turns = Turns::otherThenBack},
        Case{.name = "copyBackThenOtherWhileInFlight", .user = "u5",
             .shape = S::threeMovesOfOne, .noMove = true, .turns = Turns::backThenOther},
        Case{.name = "moveBackThenArchiveWhileInFlightAnswersHeard", .user = "u6",
             .shape = S::threeMovesOfOne, .garbled = false, .turns = Turns::backThenArchive},
        // The archive carried out by the server, its answer and the look after it lost: it is
        // back in the queue, where the message is not known, when the user moves it back or on.
        Case{.name = "moveBackBehindLookLost", .user = "u7", .shape = S::threeMovesOfOne,
             .turns = Turns::back, .lookLost = true},
        Case{.name = "copyBackBehindLookLost", .user = "u8", .shape = S::threeMovesOfOne,
             .noMove = true, .turns = Turns::back, .lookLost = true},
        Case{.name = "moveOtherBehindLookLost", .user = "u9", .shape = S::threeMovesOfOne,
             .turns = Turns::other, .lookLost = true},
        Case{.name = "copyOtherBehindLookLost", .user = "u10", .shape = S::threeMovesOfOne,
             .noMove = true, .turns = Turns::other, .lookLost = true},
        Case{.name = "moveBackThenArchiveBehindLookLost", .user = "u11",
             .shape = S::threeMovesOfOne, .turns = Turns::backThenArchive, .lookLost = true},
        Case{.name = "copyOtherThenBackBehindLookLost", .user = "u12",
             .shape = S::threeMovesOfOne, .noMove = true, .turns = Turns::otherThenBack,
             .lookLost = true},
        Case{.name = "movePurgeBehindLookLost", .user = "u13", .shape = S::threeMovesOfOne,
             .turns = Turns::purge, .lookLost = true},
        Case{.name = "copyPurgeBehindLookLost", .user = "u14", .shape = S::threeMovesOfOne,
             .noMove = true, .turns = Turns::purge, .lookLost = true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A sync's own writes beside the user's acts on the same message: removals of what vanished
// on the server, made once the user has archived it (or moved it back again); a sync that lists
// the copy a move put in the archive while the move binds the row to it.
INSTANTIATE_TEST_SUITE_P(
    SyncBeside, MoveBreak5PeerTest,
    ::testing::Values(
        Case{.name = "syncRemovesAVanishedMessageJustArchived", .user = "u15",
             .shape = S::syncBesideActs, .garbled = false},
        Case{.name = "syncRemovesAVanishedMessageArchivedAndBack", .user = "u16",
             .shape = S::syncBesideActs, .garbled = false,
             .besideSync = BesideSync::archiveAndBackVanished},
        Case{.name = "moveSyncListsTheCopyAMoveBinds", .user = "u17", .shape = S::syncBesideActs,
             .garbled = false, .besideSync = BesideSync::syncAsMoveGoesOut},
        Case{.name = "copySyncListsTheCopyAMoveBinds", .user = "u18", .shape = S::syncBesideActs,
             .noMove = true, .garbled = false, .besideSync = BesideSync::syncAsMoveGoesOut}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A move withdrawn by its discard (before its command went out) while a delete for good of the
// message is queued behind it: alpha archived from the Trash, the archive discarded, the undo's
// move back to the Trash and a delete there, for good. The delete is handed the message where the
// server holds it (the Trash) and expunges it there: nothing lost, nothing left, nothing told.
INSTANTIATE_TEST_SUITE_P(
    Break5DiscardForGood, MoveBreak5PeerTest,
    ::testing::Values(
        Case{.name = "moveUndoAndDeleteForGoodWhileDiscardPending", .user = "u30",
             .shape = S::undoAndMoveOnWhileDiscardPending, .garbled = false,
             .afterUndo = AfterUndo::deletion, .startsInTrash = true},
        Case{.name = "copyUndoAndDeleteForGoodWhileDiscardPending", .user = "u31",
             .shape = S::undoAndMoveOnWhileDiscardPending, .noMove = true, .garbled = false,
             .afterUndo = AfterUndo::deletion, .startsInTrash = true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The look that finishes alpha's archive after its lost answer hangs (after the expunge of the
// source, without MOVE; after the search of the archive, with it) until the app has quit and
// started again; at the next start the user moves alpha on to Other before the archive is tried
// again. The move on starts where the archive put the message: it ends in Other, starred and
// read as the user left it, nothing told.
INSTANTIATE_TEST_SUITE_P(
    Break5MoveOnAfterRestart, MoveBreak5PeerTest,
    ::testing::Values(
        Case{.name = "moveLookCutRestartThenMoveOn", .user = "u1", .shape = S::copyFinishCut,
             .storesTo = 0, .cutAt = " SELECT ", .cutAfter = "HEADER Message-ID",
             .cutWithheld = true, .cutRestart = true, .moveOnAfterRestart = true},
        Case{.name = "copyLookCutAfterExpungeRestartThenMoveOn", .user = "u2",
             .shape = S::copyFinishCut, .noMove = true, .storesTo = 0, .copyUnstarred = true,
             .cutAt = " SELECT ", .cutAfter = " UID EXPUNGE ", .cutWithheld = true,
             .cutRestart = true, .moveOnAfterRestart = true},
        Case{.name = "copyLookCutAtExpungeRestartThenMoveOn", .user = "u3",
             .shape = S::copyFinishCut, .noMove = true, .storesTo = 0, .cutAt = " UID EXPUNGE ",
             .cutRestart = true, .moveOnAfterRestart = true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace zarodido::move_break5_peer
