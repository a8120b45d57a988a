// What a failed server attempt does to a queued mailbox operation (each failure class against a
// server that refuses the command), and the app's retry and discard of outbox items, including a
// discard that loses the race against the worker.

#include "support/EngineErrors.h"
#include "support/EngineOutboxFakes.h"

#include "Engine/AccountRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

namespace zarodido::outbox_failure_test {

using testsupport::EventLog;
using testsupport::OutboxFixture;
using testsupport::thrownBy;

// A starting point (error, kind of change, earlier attempts) followed by what must hold after one
// more pass of the worker: first on the item, then on the account, then on the message.
struct FailureCase {
  const char* name;
  MailError error;
  bool move; // a move (undone when it fails for good) rather than a flag change
  int64_t attemptsBefore; // attempts already counted on the item
  OutboxState state;
  double dueAfter; // seconds from now; ignored when failed
  // The total after the pass. It equals attemptsBefore when the error does not count as an attempt
  // (sign-in, rate limit, offline, cancelled) and is one more otherwise.
  int64_t attempts;
  bool keepsError; // lastError is the error (else unchanged)
  // Set only for rate limits, which hold back the whole account and not just this item. It is the
  // pause after the cap: 7200 seconds asked for become 3600.
  std::optional<double> pausedFor;
  bool needsSignIn;
  bool reverted; // the local change is taken back and the app told of the failure (flags)
};

// Each case queues a change, gives it its earlier failures, makes the server throw the error and
// lets the worker run once. The decision is then read from its traces in the store, the account's
// runtime and the events.
TEST(OutboxFailures, EachFailureClassLeavesTheItemAsItShould) {
  const MailError lost = MailError::network(NetworkFailureKind::connectionLost, "reset");
  const std::vector<FailureCase> cases = {
      {"network", lost, false, 0, OutboxState::queued, 5, 1, true, {}, false, false},
      {"networkThird", lost, false, 2, OutboxState::queued, 45, 3, true, {}, false, false},
      {"networkSeventh", lost, false, 6, OutboxState::queued, 1800, 7, true, {}, false, false},
      {"networkEighth", lost, true, 7, OutboxState::failed, 0, 8, true, {}, false, true},
      {"authTemporary", MailError::auth(false, "try later"), false, 0, OutboxState::queued, 5, 1,
       true, {}, false, false},
      {"serverClosed", MailError::protocolViolation(ProtocolIssueKind::serverClosed, "bye"), false,
       0, OutboxState::queued, 5, 1, true, {}, false, false},
      {"signIn", MailError::auth(true, "refused"), false, 0, OutboxState::queued, 0, 0, true, {},
       true, false},
      {"rateLimitCapped", MailError::rateLimited(7200), false, 0, OutboxState::queued, 3600, 0,
       true, 3600, false, false},
      {"rateLimitDefault", MailError::rateLimited(), false, 0, OutboxState::queued, 60, 0, true, 60,
       false, false},
      {"offline", MailError::offline(), false, 0, OutboxState::queued, 30, 0, true, {}, false,
       false},
      {"cancelled", MailError::cancelled(), false, 0, OutboxState::queued, 0, 0, false, {}, false,
       false},
      {"tlsMove", MailError::tls(TLSFailureKind::handshakeFailed, "x"), true, 0,
       OutboxState::failed, 0, 1, true, {}, false, true},
      {"storageFlags", MailError::storage(StorageFailureKind::ioError, "x"), false, 0,
       OutboxState::failed, 0, 1, true, {}, false, true},
      {"rejectedFlags", MailError::protocolViolation(ProtocolIssueKind::commandRejected, "no"),
       false, 0, OutboxState::failed, 0, 1, true, {}, false, true},
      {"networkEighthFlags", lost, false, 7, OutboxState::failed, 0, 8, true, {}, false, true},
      {"rejectedMove", MailError::protocolViolation(ProtocolIssueKind::commandRejected, "no"), true,
       0, OutboxState::failed, 0, 1, true, {}, false, true},
      {"capability", MailError::unsupportedCapability("MOVE"), true, 0, OutboxState::failed, 0, 1,
       true, {}, false, true},
  };
  for (const FailureCase& c : cases) {
    // A new engine and store for each case: a pause or sign-in request left by one case would keep
    // the next one's item from being tried.
    OutboxFixture f;
    f.imap->addMailbox("Archive");
    const AccountID id = f.storedAccount("ann").id;
    f.engine->start();
    const MessageID message = f.syncedMessage(id, "INBOX", std::string(c.name) + "@x.test");
    // Taken before the local change, since a move changes the row at once; the folder and UID kept
    // here are what a revert must bring back.
    const StoredMessage before = *f.store->message(message);
    if (c.move) {
      f.engine->move({message}, f.folder(id, "Archive").id);
    } else {
      f.engine->setStarred({message}, true);
    }
    // Earlier attempts: claim and fail the item that many times, as earlier passes would have.
    const OutboxItemID item = f.items(id).front().id;
    // For networkThird this runs twice, so the pass below makes attempt 3 and must leave a wait of
    // 45 seconds. An item has to be claimed before it can be failed.
    for (int64_t i = 0; i < c.attemptsBefore; ++i) {
      f.store->markInFlight(item);
      // A timeout stands in for the earlier error so that lastError can tell whether the pass
      // below replaced it. Due now means the item needs no clock advance before it is tried again.
      f.store->fail(item, MailError::network(NetworkFailureKind::timeout, "earlier"),
                    f.clock->now(), true);
    }
    // Both commands throw, so the same hook serves flag changes and moves. It stays in place for
    // the whole drain.
    f.imap->setHook([&](const std::string& operation) {
      if (operation == "storeFlags" || operation == "move") throw c.error;
    });
    // Attached after the set-up, so the events counted below come from the failing pass.
    EventLog events(*f.engine);
    f.reachability->online = true;
    f.drain(id);
    const std::vector<OutboxItem> items = f.items(id);
    ASSERT_EQ(items.size(), 1u) << c.name;
    const OutboxItem& after = items.front();
    EXPECT_EQ(after.state, c.state) << c.name;
    EXPECT_EQ(after.attemptCount, c.attempts) << c.name;
    if (c.state == OutboxState::queued) {
      // The time comes from the fixture's clock and not the system's, which is why an exact
      // comparison holds.
      EXPECT_EQ(after.notBefore, f.clock->now().addingTimeInterval(c.dueAfter)) << c.name;
    }
    if (c.keepsError) {
      // Cancelled is the one case that keeps what was there before: it puts the item back without
      // recording an error.
      EXPECT_EQ(after.lastError, c.error) << c.name;
    } else {
      EXPECT_NE(after.lastError, c.error) << c.name;
    }
    auto runtime = f.engine->core().runtime(id);
    // Both values are guarded by the core's mutex, and the Held argument is the proof that it is
    // locked. Reading them in one isolated call also gives a pause and a status from the same
    // moment.
    const auto [paused, status] = f.engine->core().isolated([&](const ActorMutex::Held& held) {
      return std::make_pair(runtime->pausedUntil(held), runtime->status(held));
    });
    if (c.pausedFor) {
      EXPECT_EQ(paused, f.clock->now().addingTimeInterval(*c.pausedFor)) << c.name;
    } else {
      EXPECT_FALSE(paused) << c.name;
    }
    // Compared in both directions, so a case that does not ask for sign-in fails if the account
    // ends up needing it.
    EXPECT_EQ(status.kind() == AccountStatus::Case::needsReauth, c.needsSignIn) << c.name;
    const StoredMessage now = *f.store->message(message);
    // Applies to both kinds. For a move the folder and UID must return together: a UID means
    // something only within its folder.
    if (c.reverted) {
      EXPECT_EQ(now.fields.folderID, before.fields.folderID) << c.name;
      EXPECT_EQ(now.fields.uid, before.fields.uid) << c.name;
      EXPECT_EQ(now.localState, MessageLocalState::synced) << c.name;
    }
    const std::vector<EngineEvent::SyncError> errors = events.of<EngineEvent::SyncError>();
    if (!c.move) {
      // A flag change the server will not take is taken back here, where the server's flags
      // stand, and reported; one still to be retried keeps the flags the user set (a sign-in
      // request is reported as the account's own failure).
      EXPECT_EQ(now.fields.flags.isFlagged(), !c.reverted) << c.name;
      // Exactly one report carrying this error, or none at all. A failure that will be retried
      // stays silent, so that a short loss of connection does not reach the user as an error.
      EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                              [&](const EngineEvent::SyncError& e) { return e.error == c.error; }),
                c.reverted || c.needsSignIn ? 1 : 0)
          << c.name;
    }
  }
}

// The same server answer meets two kinds of row. Starring leaves a synced row in its folder, which
// is kept. A pending move has left a row that stands for nothing on the server once the message is
// gone, so it is removed.
TEST(OutboxFailures, AMessageGoneFromTheServerRemovesOnlyALocalLeftover) {
  for (const bool synced : {true, false}) {
    OutboxFixture f;
    f.imap->addMailbox("Archive");
    const AccountID id = f.storedAccount("ann").id;
    f.engine->start();
    const MessageID message = f.syncedMessage(id, "INBOX", "gone@x.test");
    if (synced) {
      f.engine->setStarred({message}, true);
    } else {
      f.engine->move({message}, f.folder(id, "Archive").id); // pending move: a local leftover
    }
    // The hook throws messageGone for either command, so only the kind of local change differs
    // between the two rounds.
    f.imap->setHook([](const std::string& operation) {
      if (operation == "storeFlags" || operation == "move")
        throw MailError::protocolViolation(ProtocolIssueKind::messageGone, "gone");
    });
    EventLog events(*f.engine);
    f.reachability->online = true;
    f.drain(id);
    // The item ends here and does not stay behind as failed: no retry could find the message
    // again.
    EXPECT_TRUE(f.items(id).empty()) << synced;
    EXPECT_EQ(f.store->message(message).has_value(), synced) << synced;
    EXPECT_EQ(events.of<EngineEvent::MessagesRemoved>().size(), synced ? 0u : 1u) << synced;
    const auto errors = events.of<EngineEvent::SyncError>();
    ASSERT_EQ(errors.size(), 1u) << synced;
    // The app is told in the store's terms, not with the protocol error the server gave, and once
    // in both rounds.
    EXPECT_EQ(errors.front().error,
              MailError::storage(StorageFailureKind::notFound, "message no longer on the server"));
  }
}

// Covers each read the worker makes before it talks to the server. An item dropped on a failed
// read would leave the local change in place with nothing left to carry it out.
TEST(OutboxFailures, AStoreReadThatFailsLeavesTheItemQueuedForALaterTurn) {
  // The engine's stop cancels the store's reads: the message or folder that could not be read is
  // not gone, and the item must not end with its row waiting where the user put it.
  enum class Act { move, delete_, star, saveDraft };
  struct Case {
    const char* name;
    Act act;
    // The name of the store operation that the hook makes fail.
    const char* failingRead;
  };
  const std::vector<Case> cases = {
      {"moveMessageRead", Act::move, "message"},  {"moveFolderRead", Act::move, "folder"},
      {"deleteMessageRead", Act::delete_, "message"}, {"deleteFolderRead", Act::delete_, "folder"},
      {"starMessageRead", Act::star, "message"},  {"starFolderRead", Act::star, "folder"},
      {"draftRead", Act::saveDraft, "draft"},
  };
  for (const Case& c : cases) {
    OutboxFixture f;
    f.imap->addMailbox("Archive");
    const AccountID id = f.storedAccount("ann").id;
    f.engine->start();
    // Offline while the change is queued, so that it is still there untouched when the hook goes
    // in.
    f.reachability->online = false;
    const MessageID message = f.syncedMessage(id, "INBOX", std::string(c.name) + "@x.test");
    if (c.act == Act::move) f.engine->move({message}, f.folder(id, "Archive").id);
    if (c.act == Act::delete_) f.engine->delete_({message});
    if (c.act == Act::star) f.engine->setStarred({message}, true);
    // The synced message plays no part in this act, but it is what the INBOX counts below rest on,
    // here as in the other cases.
    if (c.act == Act::saveDraft) {
      DraftRecord draft = f.engine->compose(ComposeKind::new_(), id);
      draft.message.subject = "Kept";
      f.engine->saveDraft(draft);
    }
    ASSERT_EQ(f.items(id).size(), 1u) << c.name;

    // Copied into a string so that the hook compares text and not pointers, and holds its own
    // copy.
    const std::string failing = c.failingRead;
    f.store->setHook([failing](const std::string& operation) {
      if (operation == failing) throw MailError::cancelled();
    });
    f.reachability->online = true;
    f.drain(id);
    // Cleared before the checks, because the listing and the second drain read the same store.
    f.store->setHook({});
    const std::vector<OutboxItem> left = f.items(id);
    EXPECT_EQ(left.size(), 1u) << c.name << ": the item ended on a failed read";
    // The check before this only records a failure, so an empty list would otherwise reach
    // front(), which is undefined on it.
    if (left.size() != 1) continue;
    EXPECT_EQ(left.front().state, OutboxState::queued) << c.name;
    // A read that was cancelled is not a server attempt; counting it would use up the item's
    // limited tries.
    EXPECT_EQ(left.front().attemptCount, 0) << c.name;
    EXPECT_EQ(f.imap->mailbox("INBOX").messages.size(), 1u) << c.name;

    // With reads working again, the same item must go through without a retry by the user and
    // without the clock moving.
    f.drain(id);
    EXPECT_TRUE(f.items(id).empty()) << c.name;
    // Each act is proved by where the messages now are on the server: a move or delete empties
    // INBOX, while a star or saved draft leaves its one message there.
    const std::size_t inInbox = f.imap->mailbox("INBOX").messages.size();
    switch (c.act) {
    case Act::move:
      EXPECT_EQ(inInbox, 0u) << c.name;
      EXPECT_EQ(f.imap->mailbox("Archive").messages.size(), 1u) << c.name;
      break;
    case Act::delete_:
      EXPECT_EQ(inInbox, 0u) << c.name;
      EXPECT_EQ(f.imap->mailbox("Trash").messages.size(), 1u) << c.name;
      break;
    case Act::star:
      // Fatal, because the next line dereferences begin(), which needs at least one message.
      ASSERT_EQ(inInbox, 1u) << c.name;
      EXPECT_TRUE(f.imap->mailbox("INBOX").messages.begin()->second.flags.isFlagged()) << c.name;
      break;
    case Act::saveDraft:
      EXPECT_EQ(inInbox, 1u) << c.name;
      EXPECT_EQ(f.imap->mailbox("Drafts").messages.size(), 1u) << c.name;
      break;
    }
  }
}

// Shared set-up for the tests that act as the user would: one account, an Archive folder to move
// to, and a running engine that is offline until a test sets reachability.
class OutboxControl : public ::testing::Test {
protected:
  void SetUp() override {
    fixture.imap->addMailbox("Archive");
    account = fixture.storedAccount("ann").id;
    fixture.engine->start();
  }
  // For tests that expect exactly one item. The check does not stop the test, so at(0) is used: on
  // an empty list it throws where an index would be undefined.
  OutboxItem only() {
    const std::vector<OutboxItem> items = fixture.items(account);
    EXPECT_EQ(items.size(), 1u);
    return items.at(0);
  }
  /// A send of a new draft to bob, queued with the undo window.
  std::pair<DraftRecord, OutboxItemID> queuedSend(double window) {
    // The draft is saved first because send is given only its id. A window above 0 holds the send
    // back so that it can still be undone; 0 makes it due at once.
    DraftRecord draft = fixture.engine->compose(ComposeKind::new_(), account);
    draft.message.to = {MailAddress("bob@example.test")};
    fixture.engine->saveDraft(draft);
    return {draft, fixture.engine->send(draft.id, window)};
  }

  OutboxFixture fixture;
  AccountID account;
};

/// The account's errors that say a discard was refused because its item is in flight.
std::size_t inFlightRefusals(EventLog& events) {
  std::size_t refusals = 0;
  // A discard handed to a running worker has no caller left to throw to, so its refusal can only
  // be seen in the events. The comparison adds 1 for a match and 0 otherwise.
  for (const auto& failure : events.of<EngineEvent::SyncError>())
    refusals += failure.error.errorDescription().find("item is in flight") != std::string::npos;
  return refusals;
}

// The two refusals arrive differently. An unknown id throws from the call itself, while an item in
// flight is found by the worker later and reported as an event.
TEST_F(OutboxControl, DiscardRefusesUnknownAndInFlightItems) {
  EXPECT_EQ(thrownBy([&] { fixture.engine->discardOutboxItem(OutboxItemID("nope")); }),
            MailError::storage(StorageFailureKind::notFound, "outbox item not found"));
  const MessageID message = fixture.syncedMessage(account, "INBOX", "m@x.test");
  fixture.engine->setStarred({message}, true);
  // In flight with no attempt under way (none can end): the worker, which takes the discard,
  // refuses it, and the app hears why.
  fixture.store->markInFlight(only().id);
  EventLog events(*fixture.engine);
  fixture.engine->discardOutboxItem(only().id);
  // The discard has only been handed over so far; draining is what lets the worker take it up and
  // refuse it.
  fixture.drain(account);
  EXPECT_EQ(inFlightRefusals(events), 1u);
  // The star must stay: an item in flight may already be changing the server, and undoing it
  // locally would leave the two apart.
  EXPECT_TRUE(fixture.store->message(message)->fields.flags.isFlagged());
  EXPECT_EQ(only().state, OutboxState::inFlight);
}

// The user's call must return while a sync holds the lane; the undo itself may come later. The
// test holds the lane itself and discards from another thread.
TEST_F(OutboxControl, ADiscardWaitsForNoSyncPassHoldingTheLane) {
  const MessageID moved = fixture.syncedMessage(account, "INBOX", "m@x.test");
  const StoredMessage before = *fixture.store->message(moved);
  fixture.engine->move({moved}, fixture.folder(account, "Archive").id);
  fixture.drain(account); // offline: the move stays queued
  const OutboxItemID item = only().id;
  // A sync pass holds the lane (for as long as a large folder takes).
  std::optional<AsyncGate::Guard> lane(
      fixture.engine->core().runtime(account)->gate(IMAPLane::sync).acquireGuard());
  // Brings the result back from the thread. An exception has to travel through it too, since one
  // that escaped the thread's function would end the whole test program.
  std::promise<void> done;
  std::future<void> returned = done.get_future();
  std::thread discarding([&] {
    try {
      fixture.engine->discardOutboxItem(item);
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  // A hang guard, not a deadline: the call waits for nothing that takes time.
  const bool answered = returned.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Released before the join on purpose: had the discard been waiting for the lane, joining first
  // would hang here and the failure below would not be reported.
  lane.reset();
  discarding.join();
  EXPECT_TRUE(answered) << "the discard waited for the sync lane";
  // Rethrows what the discard threw, if anything, so an early error does not pass for a quick
  // answer.
  returned.get();
  // Only now is the undo awaited, with the lane free again.
  fixture.drain(account);
  EXPECT_TRUE(fixture.items(account).empty());
  const StoredMessage back = *fixture.store->message(moved);
  EXPECT_EQ(back.fields.folderID, before.fields.folderID);
  EXPECT_EQ(back.localState, MessageLocalState::synced);
}

// With the engine stopped there is no worker to hand the discard to, so it runs inside the call.
// That is why a refusal is thrown here and not sent as an event, and why nothing is drained before
// the checks.
TEST_F(OutboxControl, DiscardOfAnItemOfAStoppedAccountIsDoneAtOnceAndRefusesItemsInFlight) {
  const MessageID starred = fixture.syncedMessage(account, "INBOX", "s@x.test");
  fixture.engine->setStarred({starred}, true);
  fixture.drain(account);
  const OutboxItemID item = only().id;
  fixture.engine->stop();
  fixture.store->markInFlight(item);
  EXPECT_EQ(thrownBy([&] { fixture.engine->discardOutboxItem(item); }),
            MailError::protocolViolation(ProtocolIssueKind::invalidInput, "item is in flight"));
  // Puts the item back in the queue, which makes the same discard allowed.
  fixture.store->release(item, fixture.clock->now());
  fixture.engine->discardOutboxItem(item);
  EXPECT_TRUE(fixture.items(account).empty());
  EXPECT_FALSE(fixture.store->message(starred)->fields.flags.isFlagged());
}

// A discard has to restore what the user saw before the change: the flag for a star, and folder,
// UID and local state for a move.
TEST_F(OutboxControl, DiscardUndoesTheLocalSide) {
  const MessageID starred = fixture.syncedMessage(account, "INBOX", "s@x.test");
  const MessageID moved = fixture.syncedMessage(account, "INBOX", "m@x.test");
  const StoredMessage movedBefore = *fixture.store->message(moved);
  fixture.engine->setStarred({starred}, true);
  const OutboxItemID flagItem = only().id;
  // Lets the worker finish its offline pass, so that events of that pass do not mix with those
  // logged below.
  fixture.drain(account);
  EventLog events(*fixture.engine);
  fixture.engine->discardOutboxItem(flagItem);
  fixture.drain(account);
  EXPECT_FALSE(fixture.store->message(starred)->fields.flags.isFlagged());
  const auto all = events.events();
  // The order is part of the check: the flags are announced before the outbox, and no third event
  // follows. The count is fatal because the entries are then read by index.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], EngineEvent::flagsChanged(account, {starred}));
  EXPECT_EQ(all[1], EngineEvent::outboxChanged(account));

  fixture.engine->move({moved}, fixture.folder(account, "Archive").id);
  // No drain between the move and its discard, so this also covers an item that is discarded
  // directly after being queued.
  fixture.engine->discardOutboxItem(only().id);
  fixture.drain(account);
  EXPECT_TRUE(fixture.items(account).empty());
  const StoredMessage back = *fixture.store->message(moved);
  EXPECT_EQ(back.fields.folderID, movedBefore.fields.folderID);
  EXPECT_EQ(back.fields.uid, movedBefore.fields.uid);
  EXPECT_EQ(back.localState, MessageLocalState::synced);
}

// The item is still queued when the discard is asked for and in flight by the time it is claimed.
// The claim in the store must decide, not the earlier look, or the star would be undone while it
// is being sent.
TEST_F(OutboxControl, ADiscardThatLosesTheRaceToTheWorkerUndoesNothing) {
  const MessageID message = fixture.syncedMessage(account, "INBOX", "race@x.test");
  fixture.engine->setStarred({message}, true);
  const OutboxItemID item = only().id;
  // The worker claims the item between the discard's look at the outbox and its own claim.
  fixture.store->setHook([&](const std::string& operation) {
    // Acts once, on the discard's own claim: the hook takes itself out and claims the item first,
    // so the claim that was under way finds it already in flight.
    if (operation == "markInFlight") {
      fixture.store->setHook({});
      // The qualified name calls the base store directly and so passes by the hook of the fake
      // that overrides it.
      fixture.store->SQLiteMailStore::markInFlight(item);
    }
  });
  EventLog events(*fixture.engine);
  fixture.engine->discardOutboxItem(item);
  fixture.drain(account);
  EXPECT_EQ(inFlightRefusals(events), 1u);
  fixture.store->setHook({});
  // The star the worker is carrying to the server stays on locally.
  EXPECT_TRUE(fixture.store->message(message)->fields.flags.isFlagged());
  EXPECT_EQ(only().state, OutboxState::inFlight);
}

// An attempt of this send got as far as committing, and its outcome is unknown. Discarding it
// would remove the Sent row of a message that may have been delivered.
TEST_F(OutboxControl, DiscardOfSendsThatMayHaveReachedTheServerIsRefused) {
  const auto [draft, item] = queuedSend(60);
  fixture.store->markInFlight(item);
  // Recorded while the item is in flight, as a real attempt would do before it ends.
  fixture.store->recordProgress(item, MailError::network(NetworkFailureKind::outcomeUnknown, "x"),
                                SendPhase::committing);
  // The item is queued again, 600 seconds from now. It is therefore not the state that refuses the
  // discard but the phase recorded before.
  fixture.store->release(item, fixture.clock->now().addingTimeInterval(600));
  EXPECT_EQ(thrownBy([&] { fixture.engine->discardOutboxItem(item); }),
            MailError::protocolViolation(
                ProtocolIssueKind::invalidInput,
                "the server has, or may already have, this message; it can be discarded once the "
                "Sent folder has been checked"));
  EXPECT_EQ(fixture.items(account).size(), 1u);
  // A refusal must change nothing: both the item and the row shown in Sent are still there.
  EXPECT_EQ(fixture.store->messages(account, draft.message.messageID).size(), 1u);
}

// Within its 60 second window the send has not been attempted, so the discard may take everything
// back, and does so before the call returns.
TEST_F(OutboxControl, DiscardingAHeldSendRemovesItsSentRow) {
  const auto [draft, item] = queuedSend(60);
  // The row exists as soon as the send is queued, not after delivery; without this check the last
  // one could pass for a row that was never made.
  ASSERT_EQ(fixture.store->messages(account, draft.message.messageID).size(), 1u);
  fixture.engine->discardOutboxItem(item);
  EXPECT_TRUE(fixture.items(account).empty());
  EXPECT_TRUE(fixture.store->messages(account, draft.message.messageID).empty());
}

// One refusal by the server is final for the worker, so only the user's retry can bring the item
// back. A drain with no clock advance is enough afterwards, because the retry makes it due at
// once.
TEST_F(OutboxControl, RetryRequeuesAFailedSendAndKicksTheWorker) {
  const auto [draft, item] = queuedSend(0);
  // The script holds a single step: the first attempt is refused and the next one is accepted.
  fixture.smtp->script({testsupport::SubmissionServer::Step::fail(
      MailError::protocolViolation(ProtocolIssueKind::commandRejected, "554 no"))});
  fixture.reachability->online = true;
  fixture.drain(account);
  ASSERT_EQ(only().state, OutboxState::failed);
  EXPECT_EQ(fixture.smtp->delivered().size(), 0u);
  fixture.engine->retryOutboxItem(item);
  fixture.drain(account);
  EXPECT_EQ(fixture.smtp->delivered().size(), 1u);
  EXPECT_TRUE(fixture.items(account).empty());
}

// Two items for one message, and the rule spans both: while one may have been delivered, the other
// may not start a new delivery, even though its own failure was clear.
TEST_F(OutboxControl, NoRetryOrNewSendBesideASendThatMayHaveReachedTheServer) {
  // A first send failed for good (refused), a second send of the same draft may have been
  // delivered (the connection dropped after the end of data and the Sent folder shows nothing).
  const auto [draft, first] = queuedSend(0);
  // Steps are used in order, one for each send. The second accepts the message and then drops the
  // connection, so the server has it while the client cannot know.
  fixture.smtp->script({testsupport::SubmissionServer::Step::fail(MailError::protocolViolation(
                            ProtocolIssueKind::commandRejected, "554")),
                        testsupport::SubmissionServer::Step::loseAfterCommit()});
  fixture.reachability->online = true;
  fixture.drain(account);
  const OutboxItemID second = fixture.engine->send(draft.id, 0);
  // A new send makes a new item and does not revive the failed one, so both ids stay usable below.
  ASSERT_NE(second, first);
  fixture.drain(account);
  ASSERT_EQ(fixture.smtp->delivered().size(), 1u);
  // Looked up by id, since the listing now holds the refused item as well.
  std::optional<OutboxItem> uncertain;
  for (const OutboxItem& item : fixture.items(account)) {
    if (item.id == second) uncertain = item;
  }
  ASSERT_TRUE(uncertain);
  EXPECT_EQ(uncertain->state, OutboxState::failed);
  // Both items are failed; the phase is what sets this one apart as possibly delivered, and what
  // the refusals below depend on.
  EXPECT_EQ(uncertain->sendPhase, SendPhase::committing);

  // Retrying the refused one, sending the draft again, or undoing the uncertain send would each
  // put the message on its way a second time.
  EXPECT_THROW(fixture.engine->retryOutboxItem(first), MailError);
  EXPECT_THROW(fixture.engine->send(draft.id, 0), MailError);
  // Cancelling answers with false where the other two throw.
  EXPECT_FALSE(fixture.engine->cancelSend(second));
  fixture.drain(account);
  EXPECT_EQ(fixture.smtp->delivered().size(), 1u);
  // The user's explicit "send again" of the uncertain one is allowed.
  fixture.engine->retryOutboxItem(second);
  fixture.drain(account);
  // The second delivery is real: the message now goes out twice, which is accepted only because
  // the user asked for it on the uncertain item itself.
  EXPECT_EQ(fixture.smtp->delivered().size(), 2u);
}

// Asking with no account gives the items of all accounts in one list by age; asking with an
// account gives only its own.
TEST_F(OutboxControl, TheListingCoversEveryAccountOldestFirst) {
  const AccountID other = fixture.storedAccount("bea").id;
  // The second account was stored after SetUp had started the engine, so the engine is started
  // again with both in the store.
  fixture.engine->stop();
  fixture.engine->start();
  const MessageID mine = fixture.syncedMessage(account, "INBOX", "a@x.test");
  fixture.clock->advance(1);
  const MessageID theirs = fixture.syncedMessage(other, "INBOX", "b@x.test");
  fixture.engine->setStarred({mine}, true);
  // A second between the two stars gives the items different times. With equal times the order
  // checked below would prove nothing about age.
  fixture.clock->advance(1);
  fixture.engine->setStarred({theirs}, true);
  const std::vector<OutboxItem> all = fixture.engine->outbox(std::nullopt);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].accountID, account);
  EXPECT_EQ(all[1].accountID, other);
  EXPECT_EQ(fixture.engine->outbox(other).size(), 1u);
}

} // namespace zarodido::outbox_failure_test
