// Probes of the outbox's discard, hand-over and move path under a hostile user and scheduler:
// a hundred queued archives with discards among them while the group waits on the sync lane; a
// thread that discards whatever is queued beside one that archives and moves back, a sync loop
// running; a move into the trash withdrawn (or refused by the server) while a delete for good of
// the same message waits behind it. Against Dovecot, the answers swapped inside TLS. Each ends
// with the end check of MoveAnswerLostProbe.h: each message held once where the user last put
// it, its row bound to the server's copy, nothing left in the outbox, and the app never told a
// message is gone.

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
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace zarodido::break6_peer {

using testsupport::awaitOrEnd;
using testsupport::awaitUntil;
using testsupport::EngineServers;
using testsupport::FaultyAnswers;
using testsupport::garbledAnswer;
using testsupport::OutboxPeer;
using testsupport::refusedAnswer;
using testsupport::ProbeEnd;

enum class Shape {
  /// With the sync lane held: the first half archived in one call (its group in flight, waiting
  /// for the lane), then the second half (queued); then every fourth message's item discarded,
  /// in flight or queued alike; then the lane let go.
  manyQueuedDiscardsAmong,
  /// One thread archives and moves back the three, 15 turns; another discards every item it
  /// sees queued meanwhile; a third syncs every folder. Then the three moved to Other.
  discardsBesideActionsAndSync,
  /// With the sync lane held: alpha moved to the trash (in flight), then deleted for good from
  /// there; the trash move either discarded before the lane is let go, or refused by the server.
  trashThenDeleteForGood,
  /// With the sync lane held, the steps of Case::steps on the three, one thread: 'a' archive,
  /// 'b' move back to INBOX, 'q' discard every queued item, 'f' discard every item (one in
  /// flight too), 'w' wait until every item is in flight, 'L' let the lane go (and settle), 'r'
  /// mark read, 'u' mark unread, 'd' discard every queued read or star mark. Then the three
  /// moved to Other and marked read.
  stepsWhileLaneHeld,
};

/// What happens to the first move command: nothing, its answer lost (garbled), or refused by a
/// server that did not carry it out.
enum class MoveFault { none, garbled, refused };

struct Case {
  const char* name;
  const char* user;
  Shape shape;
  bool noMove = false;
  MoveFault moveFault = MoveFault::garbled;
  /// trashThenDeleteForGood: the trash move discarded by the user (else refused by the server).
  bool discarded = true;
  /// stepsWhileLaneHeld: what the user does.
  const char* steps = "";
  /// trashThenDeleteForGood: alpha starts in the trash instead; it is moved to INBOX (the move
  /// discarded or refused), then deleted from there, back to the trash.
  bool inTrash = false;
  /// discardsBesideActionsAndSync: the acting thread only marks and stars (read and unread,
  /// starred and not), the three staying in INBOX.
  bool flagsOnly = false;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Break6PeerTest : public testsupport::MoveProbeTest<Case> {};

const MessageID* movedMessage(const OutboxItem& item) {
  if (const auto* move = item.operation.as<OutboxOperation::Move>()) return &move->target.messageID;
  return nullptr;
}

TEST_P(Break6PeerTest, EveryMessageIsHeldOnceWhereTheUserLastPutIt) {
  const Case& c = GetParam();
  EngineServers& servers = serversFor(c);
  const std::string user = c.user;
  auto& dovecot = servers.dovecot();
  dovecot.doveadm({"mailbox", "create", "-u", user, "Archive"});
  dovecot.doveadm({"mailbox", "create", "-u", user, "Other"});
  const std::string moving = c.noMove ? " UID COPY " : " UID MOVE ";
  auto answers = std::make_shared<FaultyAnswers>(FaultyAnswers::Rule{
      [moving](const std::string& command) { return command.find(moving) != std::string::npos; },
      [fault = c.moveFault](int n) { return fault != MoveFault::none && n == 1; },
      c.moveFault == MoveFault::refused ? refusedAnswer : garbledAnswer, true, false, false,
      c.moveFault == MoveFault::refused});
  OutboxPeer peer(servers, user, testsupport::noBackgroundBodies(),
                  [answers](std::shared_ptr<const ByteStreamFactory> inner) {
                    return testsupport::faultyStreams(std::move(inner), answers);
                  });
  std::vector<std::string> subjects;
  const int count = c.shape == Shape::manyQueuedDiscardsAmong ? 100 : 3;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "n%03d", i);
    subjects.emplace_back(i == 0 && count == 3 ? "alpha" : name);
  }
  std::vector<std::string> texts;
  for (const std::string& subject : subjects) texts.push_back(testsupport::probeMessageText(peer, subject));
  dovecot.deliverAll(user, "INBOX", texts);
  if (c.inTrash)
    dovecot.doveadm({"move", "-u", user, "Trash", "mailbox", "INBOX", "subject", subjects[0]});
  peer.start();
  DefaultMailEngine& engine = *peer.harness.engine;
  auto runtime = engine.core().runtime(peer.account);
  std::vector<MessageID> ids;
  {
    const auto rows = testsupport::rowsBySubjects(peer, {"INBOX", "Trash"});
    for (const std::string& subject : subjects) {
      const auto found = rows.find(subject);
      ASSERT_TRUE(found != rows.end() && found->second.size() == 1) << subject;
      ids.push_back(found->second.front().id);
    }
  }
  auto events = engine.events();
  while (events->tryNext()) {
  }
  auto told = engine.events();
  const FolderID inbox = peer.folder("INBOX").id;
  const FolderID other = peer.folder("Other").id;
  const FolderID trash = peer.folder("Trash").id;

  std::vector<std::string> where(subjects.size(), "Archive");
  std::optional<bool> seen;
  // Whether a discard of the probe may rightly be told "carried out".
  bool carriedOutAllowed = false;
  switch (c.shape) {
  case Shape::manyQueuedDiscardsAmong: {
    AsyncGate::Guard lane = runtime->gate(IMAPLane::sync).acquireGuard();
    const std::vector<MessageID> first(ids.begin(), ids.begin() + 50);
    const std::vector<MessageID> second(ids.begin() + 50, ids.end());
    engine.archive(first);
    ASSERT_TRUE(awaitUntil([&] { return testsupport::outboxInFlight(peer); }));
    engine.archive(second);
    const std::vector<OutboxItem> items = peer.harness.store->items(peer.account);
    EXPECT_EQ(items.size(), 100u) << "the archives' items";
    int inFlight = 0;
    for (const OutboxItem& item : items) {
      const MessageID* moved = movedMessage(item);
      if (!moved) continue;
      const auto at = std::find(ids.begin(), ids.end(), *moved) - ids.begin();
      if (at % 4 != 0) continue;
      inFlight += item.state == OutboxState::inFlight;
      try {
        engine.discardOutboxItem(item.id);
      } catch (const MailError& error) {
        ADD_FAILURE() << "a discard refused: " << error;
      }
      where[static_cast<std::size_t>(at)] = "INBOX";
    }
    EXPECT_GE(inFlight, 1) << "no discarded item was in flight";
    break;
  }
  case Shape::discardsBesideActionsAndSync: {
    std::atomic<int> done = 0;
    std::atomic<bool> stop = false;
    carriedOutAllowed = true;
    std::thread syncing([&] {
      while (!stop.load())
        engine.core().sync().syncAndWait(peer.account, SyncScope::allFolders());
      ++done;
    });
    std::thread discarding([&] {
      while (!stop.load()) {
        for (const OutboxItem& item : peer.harness.store->items(peer.account)) {
          if (item.state != OutboxState::queued) continue;
          try {
            engine.discardOutboxItem(item.id);
          } catch (const MailError& error) {
            std::cout << "DISCARD REFUSED: " << error << std::endl;
          }
        }
        std::this_thread::yield();
      }
      ++done;
    });
    std::thread acting([&] {
      for (int turn = 0; turn < 15; ++turn) {
        try {
          if (c.flagsOnly) {
            engine.markRead(ids, turn % 2 == 0);
            engine.setStarred({ids[static_cast<std::size_t>(turn % 3)]}, turn % 2 == 1);
            engine.markRead({ids[static_cast<std::size_t>((turn + 1) % 3)]}, turn % 2 == 1);
          } else {
            engine.archive(ids);
            engine.markRead({ids[static_cast<std::size_t>(turn % 3)]}, turn % 2 == 0);
            engine.move(ids, inbox);
          }
        } catch (const MailError& error) {
          std::cout << "ACTION REFUSED: " << error << std::endl;
        }
      }
      stop = true;
      ++done;
    });
    awaitOrEnd([&] { return done.load() >= 3; }, "the acting, discarding and syncing threads");
    acting.join();
    discarding.join();
    syncing.join();
    peer.settle();
    if (c.flagsOnly) {
      // Nothing left queued, each row shows the flags the server holds: one that shows a mark
      // the server does not have hides what the user's next mark must do.
      testsupport::settleOutbox(peer);
      EXPECT_TRUE(peer.harness.store->items(peer.account).empty()) << "the marks' items left";
      for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto copies = testsupport::serverCopies(dovecot, user, "INBOX", subjects[i]);
        const std::optional<StoredMessage> row = peer.harness.store->message(ids[i]);
        ASSERT_EQ(copies.size(), 1u) << subjects[i];
        ASSERT_TRUE(row.has_value()) << subjects[i];
        const bool serverSeen = copies.front().flags.find("\\Seen") != std::string::npos;
        const bool serverStarred = copies.front().flags.find("\\Flagged") != std::string::npos;
        std::cout << "AFTER MARKS " << subjects[i] << ": server " << copies.front().flags
                  << ", row" << (row->fields.flags.isSeen() ? " seen" : "")
                  << (row->fields.flags.isFlagged() ? " flagged" : "") << std::endl;
        EXPECT_EQ(row->fields.flags.isSeen(), serverSeen) << subjects[i] << "'s read mark";
        EXPECT_EQ(row->fields.flags.isFlagged(), serverStarred) << subjects[i] << "'s star";
      }
    }
    engine.move(ids, other);
    engine.markRead(ids, true);
    where = {"Other", "Other", "Other"};
    seen = true;
    break;
  }
  case Shape::stepsWhileLaneHeld: {
    carriedOutAllowed = true;
    std::optional<AsyncGate::Guard> lane(runtime->gate(IMAPLane::sync).acquireGuard());
    auto discard = [&](bool queuedOnly) {
      for (const OutboxItem& item : peer.harness.store->items(peer.account)) {
        if (queuedOnly && item.state != OutboxState::queued) continue;
        try {
          engine.discardOutboxItem(item.id);
        } catch (const MailError& error) {
          std::cout << "DISCARD REFUSED: " << error << std::endl;
        }
      }
    };
    for (const char* step = c.steps; *step; ++step) {
      switch (*step) {
      case 'a': engine.archive(ids); break;
      case 'b': engine.move(ids, inbox); break;
      case 'q': discard(true); break;
      case 'f': discard(false); break;
      case 'w':
        ASSERT_TRUE(awaitUntil([&] { return testsupport::outboxAllInFlight(peer); }));
        break;
      case 'L':
        lane.reset();
        peer.settle();
        break;
      case 'r': engine.markRead(ids, true); break;
      case 'u': engine.markRead(ids, false); break;
      case 'd':
        for (const OutboxItem& item : peer.harness.store->items(peer.account)) {
          if (item.state != OutboxState::queued || !item.operation.as<OutboxOperation::SetFlags>())
            continue;
          try {
            engine.discardOutboxItem(item.id);
          } catch (const MailError& error) {
            ADD_FAILURE() << "a discard refused: " << error;
          }
        }
        break;
      default: FAIL() << "unknown step " << *step;
      }
    }
    lane.reset();
    testsupport::settleOutbox(peer);
    EXPECT_TRUE(peer.harness.store->items(peer.account).empty()) << "the steps' items left";
    // The user's last move of the steps is carried out: the server holds each message where it
    // put it, and the row is there, bound to that copy.
    const std::string steps = c.steps;
    const std::string last =
        steps.find_last_of("ab") == std::string::npos
            ? "INBOX"
            : (steps[steps.find_last_of("ab")] == 'a' ? "Archive" : "INBOX");
    engine.core().sync().syncAndWait(peer.account, SyncScope::allFolders());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const auto copies = testsupport::serverCopies(dovecot, user, last, subjects[i]);
      const std::optional<StoredMessage> row = peer.harness.store->message(ids[i]);
      std::cout << "AFTER STEPS " << subjects[i] << ": copies in " << last << " "
                << copies.size() << ", row "
                << (row ? (row->fields.folderID == peer.folder("INBOX").id     ? "INBOX"
                           : row->fields.folderID == peer.folder("Archive").id ? "Archive"
                                                                               : "elsewhere")
                        : "none")
                << (row && row->fields.uid ? " bound" : " unbound") << std::endl;
      EXPECT_EQ(copies.size(), 1u) << subjects[i] << " not carried to " << last;
      ASSERT_TRUE(row.has_value()) << subjects[i] << "'s row is gone";
      EXPECT_EQ(row->fields.folderID, peer.folder(last).id) << subjects[i];
      if (copies.size() == 1) {
        EXPECT_EQ(row->fields.uid, std::optional<IMAPUID>(IMAPUID(copies.front().uid)))
            << subjects[i] << "'s row is not bound to the server's copy";
        // With nothing left queued the row shows the server's read mark: one it shows that the
        // server lacks makes the user's next read mark look needless, and it is never sent.
        EXPECT_EQ(row->fields.flags.isSeen(),
                  copies.front().flags.find("\\Seen") != std::string::npos)
            << subjects[i] << "'s read mark differs from the server's";
      }
    }
    engine.move(ids, other);
    engine.markRead(ids, true);
    where = {"Other", "Other", "Other"};
    seen = true;
    break;
  }
  case Shape::trashThenDeleteForGood: {
    AsyncGate::Guard lane = runtime->gate(IMAPLane::sync).acquireGuard();
    engine.move({ids[0]}, c.inTrash ? inbox : trash);
    ASSERT_TRUE(awaitUntil([&] { return testsupport::outboxInFlight(peer); }));
    if (c.discarded) {
      const std::vector<OutboxItem> items = peer.harness.store->items(peer.account);
      ASSERT_EQ(items.size(), 1u);
      try {
        engine.discardOutboxItem(items.front().id);
      } catch (const MailError& error) {
        ADD_FAILURE() << "the discard refused: " << error;
      }
    }
    const std::optional<StoredMessage> row = peer.harness.store->message(ids[0]);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->fields.folderID, c.inTrash ? inbox : trash) << "alpha is not shown moved";
    engine.delete_({ids[0]});
    EXPECT_FALSE(peer.harness.store->message(ids[0]).has_value() &&
                 peer.harness.store->message(ids[0])->fields.folderID != trash)
        << "alpha shown outside the trash after its delete";
    // Deleted from the trash it is gone for good; deleted from INBOX it is in the trash.
    where = {c.inTrash ? "Trash" : "", "INBOX", "INBOX"};
    break;
  }
  }
  testsupport::settleOutbox(peer);
  std::vector<ProbeEnd> ends;
  for (std::size_t i = 0; i < subjects.size(); ++i)
    ends.push_back(ProbeEnd{subjects[i], where[i], 1, seen});
  testsupport::checkProbeEnd(peer, dovecot, user, c.name, ends, {events.get(), false});
  // What the user was told: a discard made before the command went out is never "carried out";
  // a refused move handed on to the delete behind it is no failure the user must hear of.
  const std::string carriedOut =
      MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                   "the item could not be discarded: the server had already "
                                   "carried it out")
          .errorDescription();
  int carried = 0;
  while (auto event = told->tryNext()) {
    if (const auto* failure = event->as<EngineEvent::SyncError>()) {
      std::cout << "TOLD: " << failure->error << std::endl;
      carried += failure->error.errorDescription() == carriedOut;
    }
  }
  if (!carriedOutAllowed) {
    EXPECT_EQ(carried, 0) << "told carried out";
  }
}

using S = Shape;

INSTANTIATE_TEST_SUITE_P(
    Break6, Break6PeerTest,
    ::testing::Values(
        // A hundred archives, every fourth withdrawn while its group waits on the lane.
        Case{.name = "moveManyQueuedDiscardsAmong", .user = "u1",
             .shape = S::manyQueuedDiscardsAmong},
        Case{.name = "copyManyQueuedDiscardsAmong", .user = "u2",
             .shape = S::manyQueuedDiscardsAmong, .noMove = true},
        Case{.name = "moveManyQueuedDiscardsAmongAnswersHeard", .user = "u3",
             .shape = S::manyQueuedDiscardsAmong, .moveFault = MoveFault::none},
        // Discards beside the user's read and star marks and a sync loop.
        Case{.name = "flagDiscardsBesideMarksAndSync", .user = "u30",
             .shape = S::discardsBesideActionsAndSync, .moveFault = MoveFault::none,
             .flagsOnly = true},
        // A move into the trash withdrawn, or refused, with a delete for good behind it.
        Case{.name = "moveTrashDiscardedThenDeleteForGood", .user = "u7",
             .shape = S::trashThenDeleteForGood, .moveFault = MoveFault::none},
        Case{.name = "copyTrashDiscardedThenDeleteForGood", .user = "u8",
             .shape = S::trashThenDeleteForGood, .noMove = true, .moveFault = MoveFault::none},
        Case{.name = "moveTrashRefusedThenDeleteForGood", .user = "u9",
             .shape = S::trashThenDeleteForGood, .moveFault = MoveFault::refused,
             .discarded = false},
        Case{.name = "copyTrashRefusedThenDeleteForGood", .user = "u10",
             .shape = S::trashThenDeleteForGood, .noMove = true,
             .moveFault = MoveFault::refused, .discarded = false},
        // From the trash back to INBOX, that move withdrawn or refused, then deleted from INBOX:
        // the user's delete puts it back in the trash, never deletes it for good.
        Case{.name = "moveRestoreDiscardedThenDelete", .user = "u26",
             .shape = S::trashThenDeleteForGood, .moveFault = MoveFault::none, .inTrash = true},
        Case{.name = "copyRestoreDiscardedThenDelete", .user = "u27",
             .shape = S::trashThenDeleteForGood, .noMove = true, .moveFault = MoveFault::none,
             .inTrash = true},
        Case{.name = "moveRestoreRefusedThenDelete", .user = "u28",
             .shape = S::trashThenDeleteForGood, .moveFault = MoveFault::refused,
             .discarded = false, .inTrash = true},
        Case{.name = "copyRestoreRefusedThenDelete", .user = "u29",
             .shape = S::trashThenDeleteForGood, .noMove = true,
             .moveFault = MoveFault::refused, .discarded = false, .inTrash = true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Discards beside the user's own moves, read marks and a sync loop.
INSTANTIATE_TEST_SUITE_P(
    Break6Race, Break6PeerTest,
    ::testing::Values(
        Case{.name = "moveDiscardsBesideActionsAndSync", .user = "u4",
             .shape = S::discardsBesideActionsAndSync},
        Case{.name = "copyDiscardsBesideActionsAndSync", .user = "u5",
             .shape = S::discardsBesideActionsAndSync, .noMove = true},
        Case{.name = "moveDiscardsBesideActionsAndSyncAnswersHeard", .user = "u6",
             .shape = S::discardsBesideActionsAndSync, .moveFault = MoveFault::none}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// One thread's turns with discards among them, the first move in flight waiting on the lane.
INSTANTIATE_TEST_SUITE_P(
    Break6Steps, Break6PeerTest,
    ::testing::Values(
        Case{.name = "archiveBackDiscardQueuedArchive", .user = "u11",
             .shape = S::stepsWhileLaneHeld, .steps = "awbqa"},
        Case{.name = "archiveDiscardQueuedBackArchive", .user = "u12",
             .shape = S::stepsWhileLaneHeld, .steps = "awqba"},
        Case{.name = "archiveBackArchiveDiscardQueued", .user = "u13",
             .shape = S::stepsWhileLaneHeld, .steps = "awbaq"},
        Case{.name = "archiveDiscardAllBackArchive", .user = "u14",
             .shape = S::stepsWhileLaneHeld, .steps = "awfba"},
        Case{.name = "archiveBackDiscardAllArchive", .user = "u15",
             .shape = S::stepsWhileLaneHeld, .steps = "awbfa"},
        Case{.name = "archiveBackArchiveDiscardAllBack", .user = "u16",
             .shape = S::stepsWhileLaneHeld, .steps = "awbafb"},
        Case{.name = "archiveBackDiscardQueuedLetGoArchive", .user = "u17",
             .shape = S::stepsWhileLaneHeld, .steps = "awbqLa"},
        Case{.name = "archiveBackArchiveDiscardQueuedAnswersHeard", .user = "u18",
             .shape = S::stepsWhileLaneHeld, .moveFault = MoveFault::none, .steps = "awbaq"},
        Case{.name = "copyArchiveBackArchiveDiscardQueued", .user = "u19",
             .shape = S::stepsWhileLaneHeld, .noMove = true, .steps = "awbaq"},
        Case{.name = "copyArchiveBackDiscardAllArchive", .user = "u20",
             .shape = S::stepsWhileLaneHeld, .noMove = true, .steps = "awbfa"},
        // More turns behind the move in flight, a discard among them or after them.
        Case{.name = "archiveBackArchiveBack", .user = "u21", .shape = S::stepsWhileLaneHeld,
             .steps = "awbab"},
        Case{.name = "archiveBackArchiveBackDiscardAll", .user = "u22",
             .shape = S::stepsWhileLaneHeld, .steps = "awbabf"},
        Case{.name = "archiveDiscardAllArchiveBack", .user = "u23",
             .shape = S::stepsWhileLaneHeld, .steps = "awfab"},
        Case{.name = "archiveDiscardAllBackArchiveBack", .user = "u24",
             .shape = S::stepsWhileLaneHeld, .steps = "awfbab"},
        Case{.name = "archiveBackDiscardQueuedArchiveBack", .user = "u25",
             .shape = S::stepsWhileLaneHeld, .steps = "awbqab"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Read marks made and discarded while the row is on its way (an archive in flight), then the
// archive discarded and the message moved back, its row bound again to the copy it left: the
// row ends showing the server's read mark, and a later read mark is carried out.
INSTANTIATE_TEST_SUITE_P(
    Break6DiscardedMarks, Break6PeerTest,
    ::testing::Values(
        // Read then unread, merged into one change, discarded.
        Case{.name = "archiveReadUnreadDiscardMarksDiscardAllBack", .user = "u31",
             .shape = S::stepsWhileLaneHeld, .moveFault = MoveFault::none, .steps = "awrudfb"},
        // Read discarded, then unread discarded behind it.
        Case{.name = "archiveReadDiscardUnreadDiscardDiscardAllBack", .user = "u32",
             .shape = S::stepsWhileLaneHeld, .moveFault = MoveFault::none, .steps = "awrdudfb"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace zarodido::break6_peer
