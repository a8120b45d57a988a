// The outbox's discard beside the user's next act: what the user is told when a discard finds its
// item gone for another reason than the server carrying it out, a move on queued behind a move
// the server refuses, and a move back made just as a withdrawn move is taken back.

#include "support/EngineErrors.h"
#include "support/EngineOutboxFakes.h"

#include "core/Support/Concurrency/ConcurrencyTestSupport.h"

#include "Engine/AccountRuntime.h"
#include "Engine/EngineCore.h"
#include "Engine/EngineSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace zarodido::outbox_discard_beside_test {

using conctest::spinUntil;
using testsupport::EventLog;
using testsupport::OutboxFixture;

class DiscardBeside : public ::testing::Test {
protected:
  void SetUp() override {
    fixture.imap->addMailbox("Archive");
    fixture.imap->addMailbox("Other");
    account = fixture.storedAccount("ann").id;
    fixture.engine->start(); // the device offline: a queued move stays queued
  }
  OutboxItemID onlyItem() {
    const std::vector<OutboxItem> items = fixture.items(account);
    EXPECT_EQ(items.size(), 1u);
    return items.at(0).id;
  }
  /// The account's errors that say the server carried out an item the user discarded.
  std::size_t carriedOutClaims(EventLog& events) {
    std::size_t claims = 0;
    for (const auto& failure : events.of<EngineEvent::SyncError>())
      claims += failure.error.errorDescription().find("already carried it out") != std::string::npos;
    return claims;
  }

  OutboxFixture fixture;
  AccountID account;
};

// The user discards a queued move; while the worker withdraws it (as it claims the item) the
// user clicks discard again (the outbox list still shows the item) or undoes the move (the move
// back withdraws the queued item). No command ever went out (the device is offline): the
// discarded item leaves the outbox, the row is back in the inbox, and nothing tells the user that
// the server carried the move out.
TEST_F(DiscardBeside, ADiscardBesideTheUsersNextActLeavesTheRowWhereTheyPutItAndSaysNothingFalse) {
  enum class Beside { discardAgain, moveBack };
  const FolderID inbox = fixture.folder(account, "INBOX").id;
  struct Row {
    Beside beside;
    const char* name;
  };
  for (const Row& row : {Row{Beside::discardAgain, "twice"}, Row{Beside::moveBack, "back"}}) {
    SCOPED_TRACE(row.name);
    const Beside beside = row.beside;
    const MessageID moved = fixture.syncedMessage(account, "INBOX", std::string(row.name) + "@x.test");
    fixture.engine->move({moved}, fixture.folder(account, "Archive").id);
    fixture.drain(account);
    const OutboxItemID item = onlyItem();
    EventLog events(*fixture.engine);
    bool done = false;
    fixture.store->setHook([&](const std::string& operation) {
      if (operation != "markInFlight" || done) return;
      done = true;
      if (beside == Beside::discardAgain) {
        fixture.engine->discardOutboxItem(item);
      } else {
        fixture.engine->move({moved}, inbox); // the undo's move back, from the app's thread
      }
    });
    fixture.engine->discardOutboxItem(item);
    fixture.drain(account);
    fixture.store->setHook({});
    fixture.drain(account);
    EXPECT_TRUE(done);
    for (const OutboxItem& left : fixture.items(account)) EXPECT_NE(left.id, item);
    EXPECT_EQ(fixture.store->message(moved)->fields.folderID, inbox)
        << "the row is not where the user last put it: it is in "
        << fixture.store->folder(fixture.store->message(moved)->fields.folderID)->path;
    EXPECT_EQ(carriedOutClaims(events), 0u) << "the user is told the server moved the message";
  }
  // Online, nothing is left to carry out: the server still holds both in the inbox.
  fixture.reachability->online = true;
  fixture.drain(account);
  EXPECT_TRUE(fixture.items(account).empty());
  EXPECT_EQ(fixture.imap->mailbox("Archive").messages.size(), 0u);
}

// The user archives a message and, while the archive's command is out, moves it on to another
// folder (the move on is queued behind the archive in flight). The server refuses the archive: it
// fails for good and its row goes back to the inbox. The user's last act is the move on: the
// server and the store hold the message there, or the user is told it was not done.
TEST_F(DiscardBeside, AMoveOnQueuedBehindAnArchiveTheServerRefusesIsNotLostSilently) {
  const MessageID moved = fixture.syncedMessage(account, "INBOX", "refused@x.test");
  const FolderID other = fixture.folder(account, "Other").id;
  bool movedOn = false;
  fixture.imap->setHook([&](const std::string& operation) {
    if (operation != "move" || movedOn) return;
    movedOn = true;
    fixture.engine->move({moved}, other); // the user's next act, from the app's thread
    throw MailError::protocolViolation(ProtocolIssueKind::commandRejected, "NO refused");
  });
  EventLog events(*fixture.engine);
  fixture.engine->move({moved}, fixture.folder(account, "Archive").id);
  fixture.reachability->online = true;
  fixture.drain(account);
  fixture.imap->setHook({});
  fixture.drain(account);
  EXPECT_TRUE(movedOn);
  // The archive stays in the outbox as failed, for the user to see; nothing else is left.
  for (const OutboxItem& item : fixture.items(account)) {
    EXPECT_EQ(item.state, OutboxState::failed);
    ASSERT_TRUE(item.operation.as<OutboxOperation::Move>());
    EXPECT_EQ(item.operation.as<OutboxOperation::Move>()->destination,
              fixture.folder(account, "Archive").id);
  }
  const bool serverHasItThere = fixture.imap->mailbox("Other").messages.size() == 1;
  const bool rowThere = fixture.store->message(moved)->fields.folderID == other;
  std::size_t toldNotDone = 0;
  for (const auto& failure : events.of<EngineEvent::SyncError>())
    toldNotDone += failure.error.errorDescription().find("refused") == std::string::npos;
  EXPECT_TRUE((serverHasItThere && rowThere) || toldNotDone > 0)
      << "the move on is lost without a word: the server's Other holds "
      << fixture.imap->mailbox("Other").messages.size() << ", the row is in "
      << fixture.store->folder(fixture.store->message(moved)->fields.folderID)->path;
}

// The user archives a message; the archive is withdrawn, discarded by the user while queued, or
// refused by the server at its first attempt. As the withdrawal finds no later move to hand the
// message to, the user moves it back to the inbox (from another thread, the sync lane taken
// first, so that it comes before the row is put back wherever the take-back waits for that
// lane), and on to Other, at once or once the withdrawal has ended. The server and the store end
// with the message in Other, bound to its copy there, and the user is never told it is gone.
TEST_F(DiscardBeside, AMoveBackMadeAsAWithdrawnArchiveFindsNoOneToHandItToIsCarriedOut) {
  enum class Withdrawal { discard, refusal };
  struct Row {
    const char* name;
    Withdrawal withdrawal;
    /// The move on made with the move back (else once the withdrawal has ended).
    bool movesOnAtOnce;
  };
  const FolderID inbox = fixture.folder(account, "INBOX").id;
  const FolderID archive = fixture.folder(account, "Archive").id;
  const FolderID other = fixture.folder(account, "Other").id;
  AsyncGate& lane = fixture.engine->core().runtime(account)->gate(IMAPLane::sync);
  for (const Row& row : {Row{"discarded", Withdrawal::discard, false},
                         Row{"discardedMovedOnAtOnce", Withdrawal::discard, true},
                         Row{"refused", Withdrawal::refusal, false},
                         Row{"refusedMovedOnAtOnce", Withdrawal::refusal, true}}) {
    SCOPED_TRACE(row.name);
    const std::string messageID = std::string(row.name) + "@x.test";
    const MessageID message = fixture.syncedMessage(account, "INBOX", messageID);
    EventLog events(*fixture.engine);

    // The user's move back (and move on), made once the withdrawal waits for the lane the user's
    // thread holds, or has ended (it took the lane first, and put the row back before letting it
    // go).
    std::atomic<bool> handing = false;
    std::atomic<bool> holding = false;
    std::atomic<bool> ended = false;
    std::thread user;
    fixture.store->setHook([&](const std::string& operation) {
      if (handing && (operation == "complete" || operation == "fail" || operation == "cancel"))
        ended = true;
      if (operation != "handOver" || handing) return;
      handing = true;
      user = std::thread([&] {
        AsyncGate::Guard held = lane.acquireGuard();
        holding = true;
        EXPECT_TRUE(spinUntil([&] { return lane.waiterCount() >= 1 || ended.load(); }));
        fixture.engine->move({message}, inbox);
        if (row.movesOnAtOnce) fixture.engine->move({message}, other);
      });
      EXPECT_TRUE(spinUntil([&] { return holding.load() || lane.waiterCount() >= 1; }));
    });
    fixture.engine->move({message}, archive);
    if (row.withdrawal == Withdrawal::discard) {
      fixture.drain(account);
      const std::vector<OutboxItem> queued = fixture.items(account);
      ASSERT_EQ(queued.size(), 1u);
      fixture.engine->discardOutboxItem(queued.front().id);
      fixture.drain(account);
    } else {
      bool refused = false;
      fixture.imap->setHook([&](const std::string& operation) {
        if (operation != "move" || refused) return;
        refused = true;
        throw MailError::protocolViolation(ProtocolIssueKind::commandRejected, "NO refused");
      });
      fixture.reachability->online = true;
      fixture.drain(account);
      fixture.reachability->online = false;
      fixture.imap->setHook({});
      EXPECT_TRUE(refused);
    }
    ASSERT_TRUE(handing.load()) << "the withdrawal looked for no later move";
    if (user.joinable()) user.join();
    fixture.store->setHook({});

    if (!row.movesOnAtOnce) fixture.engine->move({message}, other);
    fixture.reachability->online = true;
    fixture.drain(account);
    fixture.reachability->online = false;
    // What may be left is the refused archive, failed, for the user to see.
    for (const OutboxItem& item : fixture.items(account)) {
      EXPECT_EQ(item.state, OutboxState::failed);
      const auto* move = item.operation.as<OutboxOperation::Move>();
      ASSERT_TRUE(move);
      EXPECT_EQ(move->destination, archive);
    }
    std::optional<uint32_t> copyInOther;
    for (const char* mailbox : {"INBOX", "Archive", "Other"}) {
      std::size_t copies = 0;
      for (const auto& [uid, held] : fixture.imap->messages(mailbox)) {
        if (held.messageIDHeader != "<" + messageID + ">") continue;
        ++copies;
        if (std::string(mailbox) == "Other") copyInOther = uid;
      }
      EXPECT_EQ(copies, std::string(mailbox) == "Other" ? 1u : 0u) << "the server's " << mailbox;
    }
    for (const auto& failure : events.of<EngineEvent::SyncError>())
      EXPECT_EQ(failure.error.errorDescription().find("no longer on the server"), std::string::npos)
          << "told: " << failure.error.errorDescription();
    const std::optional<StoredMessage> stored = fixture.store->message(message);
    EXPECT_TRUE(stored.has_value()) << "the row is gone";
    if (!stored || !copyInOther) continue;
    EXPECT_EQ(stored->fields.folderID, other)
        << "the row is in " << fixture.store->folder(stored->fields.folderID)->path;
    EXPECT_EQ(stored->fields.uid, std::optional<IMAPUID>(IMAPUID(*copyInOther)))
        << "the row is not bound to the server's copy";
  }
}

} // namespace zarodido::outbox_discard_beside_test
