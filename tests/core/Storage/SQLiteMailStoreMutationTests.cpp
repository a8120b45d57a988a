// Atomic local mutations: the local change and its outbox operations commit together or not at
// all, and the outcome reports one entry per operation.

#include "MessageIndexTestSupport.h"
#include "StorageTestSupport.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

using storage_test::thrownMailError;

constexpr int64_t mutationSeen = 1;

class StoreMutation : public message_index_test::MessageIndexFixture {
protected:
  void SetUp() override {
    MessageIndexFixture::SetUp();
    first = upsertOne(summary(1, "a@x")).id;
    second = upsertOne(summary(2, "b@x")).id;
  }
  OutboxOperation seenOp(MessageID id, FolderID folder) {
    return OutboxOperation::setFlags(OutboxMessageRef{id, folder, IMAPUID(1)}, FlagOperation::add,
                                     MessageFlags(MessageFlags::System(mutationSeen), {}));
  }
  LocalMutation markSeen(std::vector<MessageID> ids) {
    return LocalMutation::flags(std::move(ids), FlagOperation::add,
                                MessageFlags(MessageFlags::System(mutationSeen), {}));
  }
  int64_t outboxRows() { return count("SELECT count(*) FROM outbox"); }

  MessageID first;
  MessageID second;
};

TEST_F(StoreMutation, ChangeAndOperationsCommitTogether) {
  const LocalMutationOutcome outcome =
      store.mutateLocally(account, markSeen({first, second}),
                          {seenOp(first, inbox), seenOp(second, inbox)}, Date(5), Date(1));
  EXPECT_EQ(outcome.changedIDs, (std::vector<MessageID>{first, second}));
  ASSERT_EQ(outcome.items.size(), 2u);
  EXPECT_TRUE(outcome.items[0] && outcome.items[1]);
  EXPECT_EQ(outcome.items[0]->notBefore, Date(5));
  EXPECT_EQ(store.items(account).size(), 2u);
  EXPECT_EQ(store.folder(inbox)->unreadCount, 0);
  expectInvariants();
}

TEST_F(StoreMutation, UnchangedMessagesStillQueueTheOperations) {
  store.applyLocalFlags({first}, FlagOperation::add,
                        MessageFlags(MessageFlags::System(mutationSeen), {}));
  const LocalMutationOutcome outcome =
      store.mutateLocally(account, markSeen({first}), {seenOp(first, inbox)}, Date(0), Date(0));
  EXPECT_EQ(outcome.changedIDs, std::vector<MessageID>{});
  ASSERT_EQ(outcome.items.size(), 1u);
  EXPECT_TRUE(outcome.items[0].has_value());
}

TEST_F(StoreMutation, WithoutOperationsOnlyTheChangeIsMade) {
  const LocalMutationOutcome outcome =
      store.mutateLocally(account, LocalMutation::markPendingDelete({first}), {}, Date(0), Date(0));
  EXPECT_EQ(outcome, (LocalMutationOutcome{{first}, {}}));
  EXPECT_EQ(stored(first).localState, MessageLocalState::pendingDelete);
  EXPECT_EQ(outboxRows(), 0);
}

TEST_F(StoreMutation, AFailingStepUndoesTheChangeAndEarlierOperations) {
  const StoredMessage before = stored(first);
  struct Case {
    const char* name;
    AccountID accountID;
    LocalMutation mutation;
    std::vector<OutboxOperation> operations;
    MailError expected;
  };
  const std::vector<Case> cases = {
      {"operation for an unknown account",
       AccountID("nobody"),
       markSeen({first}),
       {seenOp(first, inbox)},
       MailError::storage(StorageFailureKind::notFound, "account not found")},
      {"third operation after a delete of its message",
       account,
       markSeen({first}),
       {seenOp(second, inbox), OutboxOperation::delete_(OutboxMessageRef{first, inbox}),
        seenOp(first, inbox)},
       MailError::storage(StorageFailureKind::notFound, "message has a pending delete")},
      {"move to a missing folder",
       account,
       LocalMutation::relocate({first}, FolderID(9999)),
       {seenOp(first, inbox)},
       MailError::storage(StorageFailureKind::notFound, "destination folder not found")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(thrownMailError([&] {
                store.mutateLocally(c.accountID, c.mutation, c.operations, Date(0), Date(0));
              }),
              c.expected);
    EXPECT_EQ(stored(first), before);
    EXPECT_EQ(outboxRows(), 0);
  }
  expectInvariants();
}

TEST_F(StoreMutation, ItemsFollowTheOperationsInOrderMergedOrCancelled) {
  const auto queued = store.mutateLocally(
      account, LocalMutation::relocate({first}, archive),
      {OutboxOperation::move(OutboxMessageRef{first, inbox, IMAPUID(1)}, archive)}, Date(0),
      Date(0));
  ASSERT_EQ(queued.items.size(), 1u);
  ASSERT_TRUE(queued.items[0].has_value());

  // Two flag changes on one message merge into one row; the move back cancels the queued move.
  const auto outcome =
      store.mutateLocally(account, LocalMutation::relocate({first}, inbox),
                          {seenOp(second, inbox), seenOp(second, inbox),
                           OutboxOperation::move(OutboxMessageRef{first, archive}, inbox)},
                          Date(0), Date(0));
  ASSERT_EQ(outcome.items.size(), 3u);
  ASSERT_TRUE(outcome.items[0] && outcome.items[1]);
  EXPECT_EQ(outcome.items[0]->id, outcome.items[1]->id);
  EXPECT_EQ(outcome.items[2], std::nullopt);
  EXPECT_EQ(outboxRows(), 1);
  expectInvariants();
}

TEST_F(StoreMutation, ACopyAQueuedMoveHoldsGetsNoRowOfItsOwn) {
  // The message's row moved to the archive, then bound there to a copy; the source still lists
  // its copy while the move settles (a lost answer, a server without MOVE).
  const auto queued = store.mutateLocally(
      account, LocalMutation::relocate({first}, archive),
      {OutboxOperation::move(OutboxMessageRef{first, inbox, IMAPUID(1)}, archive)}, Date(0),
      Date(0));
  ASSERT_TRUE(queued.items.at(0).has_value());
  for (const std::optional<IMAPUID>& bound : {std::optional<IMAPUID>(), std::optional(IMAPUID(7))}) {
    if (bound) store.bindMovedMessage(first, archive, bound);
    const MessageUpsertResult stored = upsertOne(summary(1, "a@x"));
    EXPECT_FALSE(stored.wasInserted);
    EXPECT_EQ(stored.id, first);
    EXPECT_EQ(store.message(first)->fields.folderID, archive);
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE folder_id = " +
                    std::to_string(inbox.rawValue())),
              1); // the other message's row only
    expectInvariants();
  }
  // Settled, a copy still at that UID is another message's, stored as any.
  store.complete(queued.items[0]->id);
  EXPECT_TRUE(upsertOne(summary(1, "a@x")).wasInserted);
  expectInvariants();
}

// A move back to where a queued move started withdraws that move; the row goes where the server
// holds the message then: where the withdrawn move started (bound to the copy there), or pending
// where a move still in flight puts the message. Each move acts from the row as stored at the
// write, not as the caller read it.
TEST_F(StoreMutation, AMoveBackBindsTheRowWhereTheWithdrawnMoveStarted) {
  auto move = [&](MessageID id, FolderID from, std::optional<IMAPUID> uid, FolderID to) {
    return store
        .mutateLocally(account, LocalMutation::relocate({id}, to),
                       {OutboxOperation::move(OutboxMessageRef{id, from, uid}, to)}, Date(0),
                       Date(0))
        .items.at(0);
  };
  auto expectRow = [&](MessageID id, FolderID folder, std::optional<IMAPUID> uid,
                       MessageLocalState state) {
    const std::optional<StoredMessage> row = store.message(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->fields.folderID, folder);
    EXPECT_EQ(row->fields.uid, uid);
    EXPECT_EQ(row->localState, state);
  };

  // Only the queued move: back where it started, bound to the copy there.
  ASSERT_TRUE(move(first, inbox, IMAPUID(1), archive));
  EXPECT_FALSE(move(first, archive, std::nullopt, inbox));
  expectRow(first, inbox, IMAPUID(1), MessageLocalState::synced);
  EXPECT_EQ(outboxRows(), 0);

  // The first move in flight, the move back queued behind it, then archived again: the move
  // back is withdrawn, and the row waits in the archive for the move in flight.
  const std::optional<OutboxItem> archiving = move(second, inbox, IMAPUID(2), archive);
  ASSERT_TRUE(archiving && store.markInFlight(archiving->id));
  ASSERT_TRUE(move(second, archive, std::nullopt, inbox));
  EXPECT_FALSE(move(second, inbox, std::nullopt, archive));
  expectRow(second, archive, std::nullopt, MessageLocalState::pendingMove);
  EXPECT_TRUE(store.bindMovedMessage(second, archive, IMAPUID(9)));
  expectRow(second, archive, IMAPUID(9), MessageLocalState::synced);
  store.complete(archiving->id);

  // The first move done before the move back is withdrawn: the row is bound to its copy.
  const MessageID third = upsertOne(summary(3, "c@x")).id;
  const std::optional<OutboxItem> first3 = move(third, inbox, IMAPUID(3), archive);
  ASSERT_TRUE(first3 && store.markInFlight(first3->id));
  ASSERT_TRUE(move(third, archive, std::nullopt, inbox));
  EXPECT_FALSE(store.bindMovedMessage(third, archive, IMAPUID(10)));
  store.complete(first3->id);
  EXPECT_FALSE(move(third, inbox, std::nullopt, archive));
  expectRow(third, archive, IMAPUID(10), MessageLocalState::synced);

  // A reference read before that binding: the move starts from the copy the row is bound to.
  const std::optional<OutboxItem> onward = move(third, inbox, IMAPUID(3), trash);
  ASSERT_TRUE(onward);
  EXPECT_EQ(onward->operation.as<OutboxOperation::Move>()->target,
            (OutboxMessageRef{third, archive, IMAPUID(10)}));
  expectInvariants();
}

// The move in flight lands while a discard holds the move or delete queued behind it (claimed,
// in flight, being withdrawn): that one takes the copy's UID as a queued one does, for the
// withdrawal and the moves started from where it starts.
TEST_F(StoreMutation, AMoveThatLandsBindsTheUIDIntoAClaimedChangeBehindIt) {
  auto move = [&](MessageID id, FolderID from, FolderID to,
                  const std::vector<OutboxItemID>& withdrawing = {}) {
    return store
        .mutateLocally(account, LocalMutation::relocate({id}, to),
                       {OutboxOperation::move(OutboxMessageRef{id, from}, to)}, Date(0), Date(0),
                       withdrawing)
        .items.at(0);
  };
  const auto startOf = [&](const OutboxItemID& id) {
    const std::vector<OutboxItem> items = store.itemsWithIDs({id});
    EXPECT_EQ(items.size(), 1u);
    const OutboxOperation& operation = items.at(0).operation;
    if (const auto* moving = operation.as<OutboxOperation::Move>()) return moving->target;
    return operation.as<OutboxOperation::Delete>()->target;
  };
  struct Case {
    const char* name;
    bool deleteForGood; // else a move back to the inbox
    uint32_t uid;
    const char* messageID;
  };
  const std::vector<Case> cases = {{"move back", false, 3, "c@x"},
                                   {"delete for good", true, 4, "d@x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageID id = upsertOne(summary(c.uid, c.messageID)).id;
    const std::optional<OutboxItem> archiving = move(id, inbox, archive);
    ASSERT_TRUE(archiving && store.markInFlight(archiving->id));
    const std::optional<OutboxItem> behind =
        c.deleteForGood
            ? store.mutateLocally(account, LocalMutation::markPendingDelete({id}),
                                  {OutboxOperation::delete_(OutboxMessageRef{id, archive}, true)},
                                  Date(0), Date(0))
                  .items.at(0)
            : move(id, archive, inbox);
    ASSERT_TRUE(behind && store.markInFlight(behind->id));
    store.bindMovedMessage(id, archive, IMAPUID(20));
    EXPECT_EQ(startOf(behind->id), (OutboxMessageRef{id, archive, IMAPUID(20)}));
  }

  // Behind the claimed move back, an archive and a move back merged into one queued move; the
  // archive in flight lands, then the user archives again, cancelling the queued move: the row is
  // bound where the claimed one starts, to the copy there.
  const std::optional<OutboxItem> archiving = move(first, inbox, archive);
  ASSERT_TRUE(archiving && store.markInFlight(archiving->id));
  const std::optional<OutboxItem> back = move(first, archive, inbox);
  ASSERT_TRUE(back && store.markInFlight(back->id));
  const std::vector<OutboxItemID> withdrawing{back->id};
  ASSERT_TRUE(move(first, inbox, archive, withdrawing));
  ASSERT_TRUE(move(first, archive, inbox, withdrawing));
  EXPECT_FALSE(store.bindMovedMessage(first, archive, IMAPUID(21)));
  store.complete(archiving->id);
  EXPECT_FALSE(move(first, inbox, archive, withdrawing));
  const std::optional<StoredMessage> row = store.message(first);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->fields.folderID, archive);
  EXPECT_EQ(row->fields.uid, std::optional(IMAPUID(21)));
  expectInvariants();
}

// A later move of a message joins the end of its chain of moves: the newest queued one, each
// queued behind a move in flight starting where that one puts the message. A queued move whose
// attempt failed on a connection that was up may have been carried out: it stays as it is, the
// later move or delete queued behind it; one that failed before any connection moved nothing.
TEST_F(StoreMutation, ALaterMoveJoinsTheEndOfTheMessagesChain) {
  using Hop = std::pair<FolderID, FolderID>;
  const MailError lost = MailError::network(NetworkFailureKind::connectionLost, "lost");
  const MailError refused = MailError::network(NetworkFailureKind::connectionRefused, "refused");
  struct Case {
    const char* name;
    std::optional<FolderID> second; // queued while the archive is in flight
    std::optional<FolderID> third;  // once it is back in the queue; none: deleted for good
    MailError failure;
    std::vector<Hop> queued; // the message's moves left queued, oldest first
    std::optional<FolderID> deletedFrom = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"back, then archived again", inbox, archive, lost, {{inbox, archive}}},
      {"on, then back", trash, inbox, lost, {{inbox, archive}, {archive, inbox}}},
      {"back, then on", inbox, trash, lost, {{inbox, archive}, {archive, trash}}},
      {"back alone", std::nullopt, inbox, lost, {{inbox, archive}, {archive, inbox}}},
      {"on alone", std::nullopt, trash, lost, {{inbox, archive}, {archive, trash}}},
      {"deleted alone", std::nullopt, std::nullopt, lost, {{inbox, archive}}, archive},
      {"back alone, no connection made", std::nullopt, inbox, refused, {}},
      {"on alone, no connection made", std::nullopt, trash, refused, {{inbox, trash}}},
      {"deleted alone, no connection made", std::nullopt, std::nullopt, refused, {}, inbox},
  };
  uint32_t uid = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++uid;
    const MessageID id = upsertOne(summary(uid, std::to_string(uid) + "@x")).id;
    auto move = [&](FolderID to) {
      const FolderID from = stored(id).fields.folderID;
      return store
          .mutateLocally(account, LocalMutation::relocate({id}, to),
                         {OutboxOperation::move(OutboxMessageRef{id, from, std::nullopt}, to)},
                         Date(0), Date(0))
          .items.at(0);
    };
    const std::optional<OutboxItem> archiving =
        store
            .mutateLocally(
                account, LocalMutation::relocate({id}, archive),
                {OutboxOperation::move(OutboxMessageRef{id, inbox, IMAPUID(uid)}, archive)},
                Date(0), Date(0))
            .items.at(0);
    ASSERT_TRUE(archiving && store.markInFlight(archiving->id));
    if (c.second)
      move(*c.second);
    store.fail(archiving->id, c.failure, Date(100), true);
    if (c.third) {
      move(*c.third);
    } else {
      store.mutateLocally(account, LocalMutation::markPendingDelete({id}),
                          {OutboxOperation::delete_(OutboxMessageRef{id, archive, std::nullopt})},
                          Date(0), Date(0));
    }
    std::vector<Hop> queued;
    std::optional<OutboxMessageRef> deletion;
    for (const OutboxItem& item : store.items(account)) {
      if (const auto* moving = item.operation.as<OutboxOperation::Move>();
          moving && moving->target.messageID == id)
        queued.emplace_back(moving->target.folderID, moving->destination);
      if (const auto* deleting = item.operation.as<OutboxOperation::Delete>();
          deleting && deleting->target.messageID == id)
        deletion = deleting->target;
    }
    EXPECT_EQ(queued, c.queued);
    EXPECT_EQ(deletion.has_value(), c.deletedFrom.has_value());
    if (deletion && c.deletedFrom) {
      EXPECT_EQ(deletion->folderID, *c.deletedFrom);
      // From the source the copy still has its UID there; behind the kept move it has none yet.
      EXPECT_EQ(deletion->uid.has_value(), *c.deletedFrom == inbox);
    }
    if (c.third && queued.size() > 1) {
      // The row waits where the user put it for the moves to bind it.
      EXPECT_EQ(stored(id).fields.folderID, *c.third);
      EXPECT_EQ(stored(id).localState, MessageLocalState::pendingMove);
    }
    for (const OutboxItem& item : store.items(account))
      store.cancel(item.id);
  }
  expectInvariants();
}

} // namespace
} // namespace zarodido
