// What becomes of a mailbox operation whose server attempt failed (back-off, waits that cost no
// attempt, sign-in, rate-limit pause, failure for good with the local change undone, a vanished
// message), and the app's control of the outbox: listing, retry and discard of any item.

#include "Engine/Outbox/DefaultOutboxUnit.h"

#include "Engine/AccountRuntime.h"
#include "Engine/Accounts/AccountsUnit.h"
#include "Engine/Send/SendUnit.h"
#include "Engine/Sync/SyncUnit.h"

#include "Engine/EngineSupport.h"
#include "Engine/Outbox/OutboxFailurePolicy.h"

namespace zarodido {

namespace {

MailError itemNotFound() {
  return MailError::storage(StorageFailureKind::notFound, "outbox item not found");
}

MailError itemInFlight() {
  return MailError::protocolViolation(ProtocolIssueKind::invalidInput, "item is in flight");
}

/// Where a move or delete takes its message from (none for other kinds).
const OutboxMessageRef* movedFrom(const OutboxOperation& operation) {
  if (const auto* move = operation.as<OutboxOperation::Move>()) return &move->target;
  if (const auto* deletion = operation.as<OutboxOperation::Delete>()) return &deletion->target;
  return nullptr;
}

/// Whether now does what then did (the same destination, or the same delete) from another start:
/// what the store writes into a move or delete of the message that no act of the user's made (the
/// end of a move before it binding its copy's UID, a renumbered folder clearing it, the hand-over
/// of a withdrawn move before it), as against a later move of the user's merged into it, which
/// changes where the message goes.
bool sameActFromAnotherStart(const OutboxOperation& then, const OutboxOperation& now) {
  const OutboxMessageRef* before = movedFrom(then);
  const OutboxMessageRef* after = movedFrom(now);
  if (!before || !after || before->messageID != after->messageID) return false;
  if (const auto* move = now.as<OutboxOperation::Move>())
    return then == OutboxOperation::move(*before, move->destination);
  return then == OutboxOperation::delete_(*before, now.as<OutboxOperation::Delete>()->forGood);
}

bool holds(const std::vector<ResolvedOp>& ops, const OutboxItemID& id) {
  return std::any_of(ops.begin(), ops.end(), [&](const ResolvedOp& op) { return op.item.id == id; });
}

} // namespace

DefaultOutboxUnit::CommandOutcome DefaultOutboxUnit::recordedOutcome(const OutboxItem& item) {
  return item.lastError && isOutcomeUnknown(*item.lastError) ? CommandOutcome::unknown
                                                            : CommandOutcome::notCarriedOut;
}

void DefaultOutboxUnit::handleOpFailure(const MailboxOp& kind, const AccountID& accountID,
                                        const ResolvedOp& op, const MailError& error,
                                        CommandOutcome outcome) {
  using Action = OutboxFailureDecision::Action;
  const Date now = deps().now();
  const OutboxItemID& id = op.item.id;
  // An item whose command may have been carried out keeps saying so whatever ends this attempt
  // (a refused connection, a wait for the network or a sign-in): stored with the attempt's own
  // error, the store would take it for a move that moved nothing (a later move would merge into
  // it, a move back cancel it) and its last attempt would take its local change back.
  const bool unknown = outcome == CommandOutcome::unknown;
  const MailError stored = unknown ? OutboxFailurePolicy::outcomeStillUnknown(error) : error;
  const OutboxFailureDecision decision = OutboxFailurePolicy::decide(
      error, op.item.attemptCount, tuning(), kind.failureRules(), unknown);
  const Date due = now.addingTimeInterval(decision.wait);
  switch (decision.action) {
  case Action::retry:
  case Action::wait:
    engine::quietly([&] { store().fail(id, stored, due, decision.countsAttempt); });
    return;
  case Action::waitForSignIn:
    engine::quietly([&] { store().fail(id, stored, now, false); });
    if (auto runtime = findRuntime(accountID)) {
      Uninterruptible bookkeeping;
      syncUnit().handleSyncFailure(runtime, error);
    }
    return;
  case Action::pause:
    engine::quietly([&] { store().fail(id, stored, due, false); });
    isolated([&](const Held& held) {
      if (auto found = core().runtimes(held).find(accountID); found != core().runtimes(held).end())
        found->second->pausedUntil(held) = due;
    });
    return;
  case Action::putBack:
    engine::quietly([&] { store().release(id, now); });
    return;
  case Action::messageGone:
    removeMissingMessage(accountID, op);
    return;
  case Action::failForGood:
    failForGood(kind, op, error, outcome == CommandOutcome::lookedNotCarriedOut);
    return;
  case Action::settleUncertain:
    // Only a look can tell where the message is (handleGroupFailure has it looked for first):
    // taken back, the row would go to the source while the server may hold the message where
    // the item puts it.
    keepUnsettled(accountID, op, error);
    return;
  }
}

void DefaultOutboxUnit::keepUnsettled(const AccountID& accountID, const ResolvedOp& op,
                                      const MailError& error) {
  // It waits the last back-off between looks. The attempt that first gets past the cap counts;
  // later ones count nothing (the item stays at the cap). The user is told once for the account
  // while its server cannot be asked: the items of one outage (a group's, or several groups')
  // share the notice, and one that gets there after the server answered again tells anew.
  const bool first = op.item.attemptCount <= tuning().maxOperationAttempts;
  const Date due = deps().now().addingTimeInterval(
      tuning().delay(tuning().outboxRetryDelays, op.item.attemptCount));
  engine::quietly([&] {
    store().fail(op.item.id, OutboxFailurePolicy::outcomeStillUnknown(error), due, first);
  });
  if (!first) return;
  {
    const std::lock_guard<std::mutex> telling(unsettledMutex_);
    if (!unsettledTold_.insert(accountID).second) return;
  }
  emit(EngineEvent::syncError(accountID, OutboxFailurePolicy::unsettledAtLastAttempt(error)));
}

void DefaultOutboxUnit::serverAnswered(const AccountID& accountID) {
  const std::lock_guard<std::mutex> telling(unsettledMutex_);
  unsettledTold_.erase(accountID);
}

void DefaultOutboxUnit::handleGroupFailure(const MailboxOp& kind, const AccountID& accountID,
                                           const GroupKey& key, const std::vector<ResolvedOp>& ops,
                                           const MailError& error) {
  // A refusal, an answer beyond reading, or the last of the attempts says the change is not
  // done, but the server may hold it all the same (it carried out the command before its
  // fault, the answer was garbled on the way, another client made the same change): failed,
  // its local change would be taken back and the user told of a failure the server shows
  // nothing of, the item left failed. So before an operation fails for good the server is asked
  // (once for the group, on a new connection) whether it holds what the operation asks; what it
  // holds ends as done, nothing told. What it does not hold, or what cannot be asked, fails.
  // An operation an earlier attempt may have carried out (its command went out, and neither its
  // answer nor a look was had) is not failed on what ends this one (a refusal, a connection
  // refused at its last attempt): where its message is is looked for instead, as after a lost
  // answer, and only what the look finds still where it was fails.
  using Action = OutboxFailureDecision::Action;
  std::vector<ResolvedOp> failing;
  std::vector<ResolvedOp> unsettled;
  for (const ResolvedOp& op : ops) {
    const Action action =
        OutboxFailurePolicy::decide(error, op.item.attemptCount, tuning(), kind.failureRules(),
                                    recordedOutcome(op.item) == CommandOutcome::unknown)
            .action;
    if (action == Action::settleUncertain) {
      unsettled.push_back(op);
    } else if (kind.asksBeforeFailing() && action == Action::failForGood) {
      failing.push_back(op);
    }
  }
  std::unordered_set<OutboxItemID> held;
  std::optional<MailError> stopped; // the look cancelled (the app quitting): asked next time
  if (!failing.empty()) {
    try {
      held = withIMAP(accountID, kind.lane(), [&](IMAPSession& session, const IMAPCapabilities&) {
        MailboxOpContext context{core(), accountID};
        return kind.heldOnServer(session, key, failing, context);
      });
      serverAnswered(accountID);
    } catch (...) {
      // Not asked: the command's error decides.
      const MailError unasked = MailError::wrapping(std::current_exception());
      if (unasked.as<MailError::Cancelled>()) stopped = unasked;
    }
  }
  for (const ResolvedOp& op : ops) {
    if (holds(unsettled, op.item.id)) continue;
    if (held.contains(op.item.id)) {
      engine::quietly([&] { store().complete(op.item.id); });
      continue;
    }
    const bool unasked =
        stopped && std::any_of(failing.begin(), failing.end(),
                               [&](const ResolvedOp& one) { return one.item.id == op.item.id; });
    handleOpFailure(kind, accountID, op, unasked ? *stopped : error, recordedOutcome(op.item));
  }
  if (unsettled.empty()) return;
  MailboxOpContext context{core(), accountID};
  // Where the command puts the message, as the store knows it. A read of it that failed (the
  // store busy, the engine stopping) says nothing of the destination.
  std::optional<MailError> unread;
  try {
    context.landing = kind.landing(key, unsettled.front().folder, context);
  } catch (...) {
    const MailError why = MailError::wrapping(std::current_exception());
    if (why.as<MailError::Storage>() || why.as<MailError::Cancelled>()) unread = why;
  }
  if (context.landing) {
    settleLostAnswer(kind, context, key, unsettled, error);
    return;
  }
  // Nowhere to look. Only where the store knows no such destination and the server answered this
  // attempt does the move fail, its row back in the source for the folders' syncs to settle
  // (the server then lists the message wherever it holds it). While the server cannot be asked,
  // or the landing could not be read, the command may still have been carried out: taken back,
  // the row would show the message in its source, bound to a UID the server may no longer hold
  // there, with nothing to set it right until the server is reached again, and the user told of
  // a failure the server may show nothing of. It stays queued, still of unknown outcome, and the
  // attempt after the server (or the store) answers again decides.
  const auto* verdict = error.as<MailError::ProtocolViolation>();
  const bool answered = !unread && verdict && verdict->kind != ProtocolIssueKind::serverClosed;
  for (const ResolvedOp& op : unsettled) {
    if (answered) {
      handleOpFailure(kind, accountID, op, error, CommandOutcome::notCarriedOut);
    } else if (unread && unread->as<MailError::Cancelled>()) {
      handleOpFailure(kind, accountID, op, *unread, CommandOutcome::unknown);
    } else {
      // A connection failure past the last attempt keeps the item at the last back-off (told
      // once); the store's failure is retried as a lost answer would be.
      const MailError why =
          unread && !OutboxFailurePolicy::moveWaitsForConnection(error)
              ? OutboxFailurePolicy::outcomeStillUnknown(*unread)
              : error;
      handleOpFailure(kind, accountID, op, why, CommandOutcome::unknown);
    }
  }
}

void DefaultOutboxUnit::settleFailedFlagChanges(const AccountID& accountID) {
  // A failed flag change has its local change taken back: the row's flags are then the server's
  // as its folder's sync reads them, while no other flag change of the message waits (one that
  // waits keeps the row's flags as the user set them). A row that holds what the failed change
  // asked shows the server holding it (another client made the change, or a server that
  // refused it carried it out after all): nothing is left to fail, and the item ends.
  std::vector<OutboxItem> items;
  try {
    items = store().items(accountID);
  } catch (...) {
    return; // the next pass looks again
  }
  std::set<MessageID> waiting;
  std::vector<const OutboxItem*> failed;
  for (const OutboxItem& item : items) {
    const auto* change = item.operation.as<OutboxOperation::SetFlags>();
    if (!change) continue;
    if (item.state == OutboxState::failed) {
      failed.push_back(&item);
    } else {
      waiting.insert(change->target.messageID);
    }
  }
  bool ended = false;
  for (const OutboxItem* item : failed) {
    const auto& change = *item->operation.as<OutboxOperation::SetFlags>();
    if (waiting.contains(change.target.messageID)) continue;
    const std::optional<StoredMessage> row = engine::orFallback<std::optional<StoredMessage>>(
        std::nullopt, [&] { return store().message(change.target.messageID); });
    if (!row || !row->fields.uid || row->localState != MessageLocalState::synced) continue;
    if (row->fields.flags.applying(change.operation, change.flags) != row->fields.flags) continue;
    // The store's cancel withdraws an item that is not in flight: a failed one.
    ended |= engine::orFallback(false, [&] { return store().cancel(item->id); });
  }
  if (ended) emit(EngineEvent::outboxChanged(accountID));
}

void DefaultOutboxUnit::failForGood(const MailboxOp& kind, const ResolvedOp& op,
                                    const MailError& error, bool looked) {
  // The local change is taken back before the item is stored as failed: an app killed in
  // between finds the item still in flight at its next start and runs it again (failing it
  // again). Failed first, nothing would take the row back: it would stay where the change put
  // it, bound to no server copy, beside the failed item.
  std::exception_ptr reverting;
  try {
    // Refused by the server at its first attempt, or found by a look just now where it was, it
    // was not done, and the server holds the message where it was: a move or delete of it the
    // user made while this one was out is queued behind it, from where this one put the row.
    // Put back, the row would be where that later one never looks, and the user's later act
    // would be dropped as "missing"; it is handed the message where the server holds it
    // instead, and carries out what the user did last, this one gone with the hand-over. After an attempt whose answer was lost the message
    // may be anywhere: the row goes back, as ever, for the folders' syncs to settle.
    // A later move back to where the server holds it leaves nothing undone: the row goes back
    // and the item ends, the user's last act being where the message is.
    const auto* refusal = error.as<MailError::ProtocolViolation>();
    if (looked ||
        (refusal && refusal->kind == ProtocolIssueKind::commandRejected && op.item.attemptCount <= 1)) {
      const OutboxHandOver handed = revertOnLane(kind, op.item, Reversal{&error}, true);
      if (handed == OutboxHandOver::handedOver) return;
      if (handed == OutboxHandOver::movedBack) {
        engine::quietly([&] { store().complete(op.item.id); });
        return;
      }
    } else {
      revertOnLane(kind, op.item, Reversal{&error});
    }
  } catch (...) {
    reverting = std::current_exception();
  }
  engine::quietly([&] { store().fail(op.item.id, error, std::nullopt, true); });
  if (reverting) std::rethrow_exception(reverting);
}

OutboxHandOver DefaultOutboxUnit::revertOnLane(const MailboxOp& kind, const OutboxItem& item,
                                               const Reversal& why, bool handOverFirst) {
  // A sync pass of the folder the row goes back to (or of the one it leaves) reads what the store
  // holds there at its start and writes what it found at its end: the row taken back in between
  // would be left out of both, its own check lost with the pass's cursor (see
  // revertLocalChange). Taken back on the lane the syncs and the operation's command run on, it
  // falls before or after a pass, never inside one.
  MailboxOpContext context{core(), item.accountID};
  // A move or delete of the message made while this one was pending starts where this one put
  // the row, and the row is where that later one puts it. Put back, the row would leave the
  // user's later act undone (the later move then looks for the message where it never went);
  // the later one starts instead where the server holds the message, the row staying where it
  // is. A later move back to there leaves nothing to do: it goes too, and the row goes back, as
  // the user's own act (no refusal). The look for a later one and the take-back are one step
  // under one hold of the actions' lock: a move the user made between the two (found nothing to
  // hand over to, row not yet back) would be queued from where this one put the row, with no
  // UID, and then the row put back where that move never looks; it and every move after it would
  // look for the message where the server never held it, until one dropped the row as missing.
  // A change made after the step merges into the later item, or starts from the row put back.
  OutboxHandOver handed = OutboxHandOver::none;
  const bool handsOver = handOverFirst && movedFrom(item.operation);
  const auto takeBack = [&](Reversal reversal) {
    // Where the row is put back or handed on to, a guess of its flags goes with it.
    keepingGuess(item.operation, [&] {
      // A discard claims its item outside the lock, listed first (see discardOutboxItem): one
      // listed after the list was read and claimed before the store's write is no item the worker
      // has out, and the hand-over that found no one to hand to is made again with it listed.
      for (bool listedSince = handsOver; listedSince;) {
        const std::vector<OutboxItemID> withdrawing = withdrawingItems();
        handed = engine::converted([&] { return store().handOver(item.id, withdrawing); });
        const std::vector<OutboxItemID> now = withdrawingItems();
        listedSince = handed == OutboxHandOver::none &&
                      std::any_of(now.begin(), now.end(), [&](const OutboxItemID& id) {
                        return std::find(withdrawing.begin(), withdrawing.end(), id) ==
                               withdrawing.end();
                      });
      }
      if (handsOver) {
        if (handed == OutboxHandOver::handedOver) return;
        if (handed == OutboxHandOver::movedBack) reversal.refusal = nullptr;
      }
      // A flag change taken back without the server's flags leaves the row guessing them.
      if (const auto* change = item.operation.as<OutboxOperation::SetFlags>();
          change && kind.looksBeforeRevert() && !reversal.held)
        guessFlags(change->target.messageID);
      // A hand-over from a move before it may have given this one (being withdrawn too) another
      // start: read here, it is put back from where the step leaves it.
      kind.revert(handsOver ? currentForm(item) : item, reversal, context);
    });
  };
  // A kind that goes by what the server holds reads it on the lane first, outside the actions'
  // lock; what cannot be read (offline, the connection lost, shut down) is taken back as known.
  if (kind.looksBeforeRevert() && core().networkReachable()) {
    bool reverted = false;
    try {
      withIMAP(item.accountID, kind.lane(), [&](IMAPSession& session, const IMAPCapabilities&) {
        Reversal looked = why;
        kind.lookBeforeRevert(session, item, looked, context);
        reverted = true;
        const std::lock_guard<std::mutex> reverting(localChanges_);
        takeBack(looked);
      });
      return handed;
    } catch (...) {
      if (reverted) throw;
    }
  }
  std::optional<AsyncGate::Guard> lane;
  if (const auto runtime = findRuntime(item.accountID))
    lane.emplace(runtime->gate(kind.lane()).acquireGuardUninterruptibly());
  const std::lock_guard<std::mutex> reverting(localChanges_);
  takeBack(why);
  return handed;
}

void DefaultOutboxUnit::removeMissingMessage(const AccountID& accountID, const ResolvedOp& op) {
  std::unique_lock<std::mutex> removing(localChanges_);
  const std::optional<StoredMessage> message = engine::orFallback<std::optional<StoredMessage>>(
      std::nullopt, [&] { return store().message(op.messageID); });
  // A synced row with a UID is another copy the server still has; only the local leftover goes.
  // A flag change removes nothing: it looked where the message was when it was queued, and a
  // move queued after it (or the folder's next sync) settles where the message is now.
  const bool flagChange = op.item.operation.kind() == OutboxOperation::Kind::setFlags;
  const bool serverCopy =
      message && message->fields.uid && message->localState == MessageLocalState::synced;
  if (message && !flagChange && !serverCopy) {
    engine::quietly([&] { store().removeMessages(std::vector<MessageID>{op.messageID}); });
    emit(EngineEvent::messagesRemoved(accountID, {op.messageID}));
  }
  // The item ends after its row's write, as in finishGroup.
  engine::quietly([&] { store().complete(op.item.id); });
  removing.unlock();
  // The app is told the message is gone only where the server is known not to hold it: a row
  // bound since to another server copy (a later move of it landed first, a sync settled it) says
  // where the server holds it, and the operation has nothing left to do.
  const bool elsewhere = serverCopy && !(message->fields.folderID == op.folder.id && op.uid &&
                                         *message->fields.uid == *op.uid);
  if (elsewhere) return;
  emit(EngineEvent::syncError(
      accountID, MailError::storage(StorageFailureKind::notFound, "message no longer on the server")));
}

void DefaultOutboxUnit::removeUntoldMessage(const AccountID& accountID, const ResolvedOp& op) {
  // The row goes with what is queued for it (a read mark, a move back): done on one of the
  // copies, it might act on another message. The app hears that those were not done. The item
  // ends after the row's write, as in finishGroup.
  {
    const std::lock_guard<std::mutex> removing(localChanges_);
    engine::quietly([&] { store().removeMessages(std::vector<MessageID>{op.messageID}); });
    engine::quietly([&] { store().complete(op.item.id); });
  }
  emit(EngineEvent::messagesRemoved(accountID, {op.messageID}));
  emit(EngineEvent::syncError(
      accountID, MailError::protocolViolation(
                     ProtocolIssueKind::unexpectedResponse,
                     "a moved message cannot be told apart from another on the server; the "
                     "changes made to it since were not done")));
}

std::vector<OutboxItem> DefaultOutboxUnit::outbox(const std::optional<AccountID>& account) {
  return engine::converted([&] { return store().items(account); });
}

void DefaultOutboxUnit::retryOutboxItem(const OutboxItemID& id) {
  // A send is submitted afresh by a retry. When another send of the same message may already have
  // reached the server, that one must be settled first: a retry here would submit the message a
  // second time without the user knowing it.
  const std::vector<OutboxItem> before =
      engine::converted([&] { return store().items(std::nullopt); });
  const auto self = std::find_if(before.begin(), before.end(),
                                 [&](const OutboxItem& item) { return item.id == id; });
  if (self != before.end()) {
    if (const auto* send = self->operation.as<OutboxOperation::Send>()) {
      for (const OutboxItem& other : before) {
        const auto* otherSend = other.operation.as<OutboxOperation::Send>();
        if (other.id != id && otherSend && engine::mayHaveReachedServer(other) &&
            engine::sameMessage(send->send, otherSend->send))
          throw MailError::protocolViolation(
              ProtocolIssueKind::invalidInput,
              "another send of this message may already have reached the server; settle that one "
              "first");
      }
    }
  }
  const Date now = deps().now();
  engine::converted([&] { store().retry(id, now); });
  const std::vector<OutboxItem> items =
      engine::converted([&] { return store().items(std::nullopt); });
  for (const OutboxItem& item : items) {
    if (item.id != id) continue;
    emit(EngineEvent::outboxChanged(item.accountID));
    kickOutbox(item.accountID);
    return;
  }
}

void DefaultOutboxUnit::discardOutboxItem(const OutboxItemID& id) {
  // Listed as being withdrawn from before the item is read until this call ends (see
  // withdrawingItems): claimed and not yet on the discard list, or withdrawn here off it, an
  // earlier move of its message withdrawn meanwhile would take it for one the worker has out, hand
  // the message to no one and put the row back, this one left starting where that move had put
  // the row. It is listed under the actions' lock: a move or delete of the message the user is
  // making reads the list there and writes in the same hold, so it is either written before the
  // listing (and this call reads the item as it left it) or sees the item listed. Read before the
  // listing and written after it, the act would take the item for one still carrying the message:
  // merged into it, it would be taken back with it; queued behind it and withdrawn by a move to
  // where it puts the message, the row would be left for it to bind, and put back by the
  // take-back. Either way the user's act would be undone.
  struct Discarding {
    DefaultOutboxUnit& unit;
    OutboxItemID id;
    Discarding(DefaultOutboxUnit& unit, OutboxItemID id) : unit(unit), id(std::move(id)) {
      const std::lock_guard<std::mutex> acting(unit.localChanges_);
      std::lock_guard lock(unit.discardsMutex_);
      unit.discarding_.insert(this->id);
    }
    ~Discarding() {
      std::lock_guard lock(unit.discardsMutex_);
      unit.discarding_.erase(unit.discarding_.find(id));
    }
  } discarding{*this, id};
  const std::vector<OutboxItem> items =
      engine::converted([&] { return store().items(std::nullopt); });
  const auto found = std::find_if(items.begin(), items.end(),
                                  [&](const OutboxItem& item) { return item.id == id; });
  if (found == items.end()) throw itemNotFound();

  if (const auto* send = found->operation.as<OutboxOperation::Send>()) {
    const OutboxItem& item = *found;
    if (item.state == OutboxState::inFlight) throw itemInFlight();
    if (!engine::converted([&] { return store().cancel(id); }))
      throw MailError::protocolViolation(
          ProtocolIssueKind::invalidInput,
          "the server has, or may already have, this message; it can be discarded once the Sent "
          "folder has been checked");
    sendUnit().removeOptimisticSentRow(item.accountID, send->send.message.messageID);
    emit(EngineEvent::outboxChanged(item.accountID));
    accountsUnit().publish(item.accountID, false);
    return;
  }
  // Any other item is withdrawn by the account's outbox worker between two of its turns: an
  // item it has in flight is taken out of its group while the group's command is not written
  // (see executeGroup), else discarded once that attempt has ended (refused, the user would have
  // to try again until a turn happens to leave it), and the caller never waits for the sync lane
  // that the look and the revert take (a sync pass may hold it for long). The app hears the
  // outcome as the outbox's change (and a failure as the account's error). Without a worker (the
  // account not running) the discard is done here, where an item in flight cannot be waited for.
  // A queued item is claimed at once, as the worker claims one: a change of its message made
  // before the worker withdraws it would merge into it (a later move of the message withdrawn
  // with it, a move back cancelling it) instead of being queued behind it, where
  // the withdrawal hands the message on to it (see revertOnLane).
  OutboxItem item = *found;
  const bool claimed = item.state == OutboxState::queued &&
                       engine::converted([&] { return store().markInFlight(id); });
  if (claimed && handedToMergedMove(item)) return;
  {
    std::lock_guard lock(discardsMutex_);
    std::vector<OutboxItemID>& pending = discards_[item.accountID];
    // Clicked twice, it is withdrawn once.
    if (std::find(pending.begin(), pending.end(), id) == pending.end()) {
      pending.push_back(id);
      discarded_.insert_or_assign(id, item);
    }
    if (claimed) setAside_.insert_or_assign(id, item);
  }
  kickOutbox(item.accountID);
  const bool working = isolated([&](const Held& held) {
    const auto runtime = core().runtimes(held).find(item.accountID);
    return runtime != core().runtimes(held).end() && runtime->second->outboxTask(held);
  });
  if (working || !takeDiscard(item.accountID, id)) return;
  if (claimed) {
    std::lock_guard lock(discardsMutex_);
    setAside_.erase(id);
  } else if (item.state == OutboxState::inFlight) {
    throw itemInFlight();
  }
  withdrawReverted(item, claimed);
  emit(EngineEvent::outboxChanged(item.accountID));
  accountsUnit().publish(item.accountID, false);
}

void DefaultOutboxUnit::tellCarriedOut(const OutboxItem& item) {
  const OutboxMessageRef* source = movedFrom(item.operation);
  if (!source) return;
  const std::optional<StoredMessage> row = engine::orFallback<std::optional<StoredMessage>>(
      std::nullopt, [&] { return store().message(source->messageID); });
  // A move carried out holds the row in its destination, bound there to the server's copy (a
  // row put there by the user's own later act, such as a delete for good that took the item's
  // place, waits for that act); a delete, in the trash or nowhere.
  const auto* move = item.operation.as<OutboxOperation::Move>();
  const bool carriedOut = move ? row && row->fields.folderID == move->destination &&
                                     row->localState == MessageLocalState::synced
                               : !row || row->fields.folderID != source->folderID;
  if (!carriedOut) return;
  emit(EngineEvent::syncError(
      item.accountID, MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                                   "the item could not be discarded: the server "
                                                   "had already carried it out")));
}

bool DefaultOutboxUnit::setAsideIfDiscarded(const AccountID& accountID,
                                            const OutboxItem& claimed) {
  {
    std::lock_guard lock(discardsMutex_);
    const auto found = discards_.find(accountID);
    if (found != discards_.end() &&
        std::find(found->second.begin(), found->second.end(), claimed.id) != found->second.end()) {
      OutboxItem before = claimed;
      --before.attemptCount;
      setAside_.insert_or_assign(claimed.id, before);
      return true;
    }
    // A discard of it under way, not yet listed (it read the item, or is claiming it, as this
    // turn claimed it): run now, the command would carry out what the user is discarding. It
    // goes back to the queue at no attempt's cost, where that discard claims it or lists it for
    // the worker's next turn (the discard wakes the worker); a discard that fails leaves it
    // queued as it was.
    if (!discarding_.contains(claimed.id)) {
      committed_.insert(claimed.id);
      return false;
    }
  }
  engine::quietly([&] { store().release(claimed.id, claimed.notBefore); });
  return true;
}

bool DefaultOutboxUnit::takeDiscard(const AccountID& accountID, const OutboxItemID& id) {
  std::lock_guard lock(discardsMutex_);
  const auto found = discards_.find(accountID);
  if (found == discards_.end()) return false;
  const auto at = std::find(found->second.begin(), found->second.end(), id);
  if (at == found->second.end()) return false;
  found->second.erase(at);
  discarded_.erase(id);
  return true;
}

void DefaultOutboxUnit::runDiscards(const AccountID& accountID) {
  for (;;) {
    std::optional<OutboxItemID> id;
    std::optional<OutboxItem> setAside;
    std::optional<OutboxItem> asDiscarded;
    {
      std::lock_guard lock(discardsMutex_);
      const auto found = discards_.find(accountID);
      if (found == discards_.end() || found->second.empty()) return;
      id = found->second.front();
      found->second.erase(found->second.begin());
      withdrawingNow_.insert(*id);
      if (const auto was = discarded_.find(*id); was != discarded_.end()) {
        asDiscarded = was->second;
        discarded_.erase(was);
      }
      if (const auto aside = setAside_.find(*id); aside != setAside_.end()) {
        setAside = aside->second;
        setAside_.erase(aside);
      }
    }
    // Until its withdrawal has ended it carries its message nowhere for a move the user makes
    // meanwhile (see withdrawingItems).
    struct Withdrawn {
      DefaultOutboxUnit& unit;
      OutboxItemID id;
      ~Withdrawn() {
        std::lock_guard lock(unit.discardsMutex_);
        unit.withdrawingNow_.erase(id);
      }
    } withdrawn{*this, *id};
    try {
      // Taken out of its group before the command was written: claimed still, nothing of it
      // went out in that attempt.
      if (setAside) {
        withdrawReverted(*setAside, true);
        emit(EngineEvent::outboxChanged(accountID));
        continue;
      }
      const std::vector<OutboxItem> items =
          engine::converted([&] { return store().itemsWithIDs({*id}); });
      // Settled meanwhile (the attempt it was in when the user discarded it moved the message):
      // nothing is left to discard, and the user hears that it was done.
      if (items.empty()) {
        if (asDiscarded) tellCarriedOut(*asDiscarded);
        continue;
      }
      // The worker runs one turn at a time: an item in flight between its turns is no attempt of
      // its own, and none can be waited for.
      if (items.front().state == OutboxState::inFlight) throw itemInFlight();
      withdrawReverted(items.front());
      emit(EngineEvent::outboxChanged(accountID));
    } catch (...) {
      const MailError error = MailError::wrapping(std::current_exception());
      if (error.as<MailError::Cancelled>()) {
        abandonDiscards(accountID, *id);
        return;
      }
      emit(EngineEvent::syncError(
          accountID, MailError::protocolViolation(
                         ProtocolIssueKind::invalidInput,
                         "the item could not be discarded and stays in the outbox: " +
                             error.errorDescription())));
    }
  }
}

void DefaultOutboxUnit::abandonDiscards(const AccountID& accountID, const OutboxItemID& current) {
  // The worker is stopping (the app quits, the account goes): the discard under way and those
  // waiting behind it are not carried out, and nothing of them outlives this run. Left silent,
  // the user would find the item back at the next start, and carried out by its next attempt.
  // Each stays in the outbox as it was, due when it was (one the discard had claimed goes back
  // to the queue, as the next start would put it), and the user hears it now.
  std::vector<OutboxItemID> left{current};
  std::vector<OutboxItem> claimed;
  {
    std::lock_guard lock(discardsMutex_);
    if (const auto found = discards_.find(accountID); found != discards_.end()) {
      left.insert(left.end(), found->second.begin(), found->second.end());
      found->second.clear();
    }
    for (const OutboxItemID& id : left) {
      discarded_.erase(id);
      if (const auto aside = setAside_.find(id); aside != setAside_.end()) {
        claimed.push_back(aside->second);
        setAside_.erase(aside);
      }
    }
  }
  for (const OutboxItem& item : claimed)
    engine::quietly([&] { store().release(item.id, item.notBefore); });
  for (std::size_t i = 0; i < left.size(); ++i)
    emit(EngineEvent::syncError(
        accountID, MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                                "the item could not be discarded and stays in the "
                                                "outbox: the app stopped first")));
  emit(EngineEvent::outboxChanged(accountID));
}

void DefaultOutboxUnit::withdrawReverted(const OutboxItem& item, bool claimed) {
  // The row goes back before the item leaves the outbox: an app killed in between still has the
  // item, which settles the row at its next start. Withdrawn first, a kill before the row was
  // back would leave it where the change put it (a move's destination, without a UID) with
  // nothing left to settle it. A queued item is claimed as the worker claims one, so that the
  // worker never runs an operation whose local side is being taken back; claimed, a kill leaves
  // it in flight, and the next start runs it again (its row put back or not). A failed item is
  // never taken up by the worker: its row goes back, then it is withdrawn.
  if (!claimed && item.state == OutboxState::queued) {
    claimed = engine::converted([&] { return store().markInFlight(item.id); });
    OutboxItem claimedItem = item;
    if (claimed && handedToMergedMove(claimedItem)) return;
    if (claimed && claimedItem.operation != item.operation) {
      withdrawReverted(claimedItem, true);
      return;
    }
    if (!claimed) {
      const std::vector<OutboxItem> now =
          engine::converted([&] { return store().itemsWithIDs({item.id}); });
      if (now.empty()) { // settled by the worker meanwhile
        tellCarriedOut(item);
        return;
      }
      if (now.front().state != OutboxState::failed) throw itemInFlight();
    }
  }
  DiscardLook look = DiscardLook::notMoved;
  std::optional<FolderID> landing;
  bool withdrawn = false;
  try {
    if (const MailboxOp* kind = mailboxOpFor(item.operation.kind())) {
      const OutboxItem current = currentForm(item);
      look = lookBeforeDiscard(*kind, current, landing);
      if (look == DiscardLook::moved) tellCarriedOut(current);
      if (look == DiscardLook::settled || look == DiscardLook::moved) return;
      withdrawn = revertOnLane(*kind, current, Reversal{}, true) == OutboxHandOver::handedOver;
    }
  } catch (...) {
    // Left in the outbox as it was, due when it was.
    if (claimed) engine::quietly([&] { store().release(item.id, item.notBefore); });
    throw;
  }
  if (!withdrawn && claimed) {
    engine::converted([&] { store().complete(item.id); });
  } else if (!withdrawn) {
    engine::converted([&] { store().cancel(item.id); });
  }
  // The row is back in the source, where the server holds the message, or the user's later
  // move or delete of it takes it on from there (withdrawn into it); a copy the command may
  // have made stays in the landing folder, listed by its sync: the user hears why it is there.
  if (look == DiscardLook::unproven || look == DiscardLook::untold) {
    const std::string why = look == DiscardLook::untold
                                ? "a moved message cannot be told apart from its copies on the "
                                  "server; "
                                : "the server could not be asked where a moved message is; ";
    const std::string after = withdrawn ? "the move or delete made since takes it from where it "
                                          "was"
                                        : "it stays where it was";
    emit(EngineEvent::syncError(
        item.accountID,
        MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                     why + after +
                                         ", and a copy may be in the folder it was moved to")));
  }
  // A row put back after its command may have gone out names a message the source may no
  // longer hold, and the landing folder may hold a copy no row lists: both folders are synced
  // now rather than at their next turn, in the background (the discard waits for no pass).
  const OutboxMessageRef* target = movedFrom(item.operation);
  if (!target || (item.attemptCount == 0 && !item.lastError)) return;
  std::vector<FolderID> folders{target->folderID};
  if (landing) folders.push_back(*landing);
  if (const std::shared_ptr<AccountRuntime> runtime = findRuntime(item.accountID))
    core().spawnAccountTask(runtime, [this, account = item.accountID, folders](EngineCore&) {
      for (const FolderID& folder : folders) {
        try {
          syncUnit().syncAndWait(account, SyncScope::folder(folder));
        } catch (...) {
          // The run reports its own failure; the folder's next sync checks the row as well.
        }
      }
    });
}

bool DefaultOutboxUnit::handedToMergedMove(OutboxItem& item) {
  // Claimed, the item takes no merge, and a move made after the claim is queued behind it. A
  // move the user made after the item was read and before the claim merged into it (a later
  // destination from the same source): what the user discarded is the move as read, and the
  // later move is theirs to keep. Taken back as read, the row would go back to the source while
  // the item, carrying the later move, ended with it. The item as merged is what
  // the hand-over would have left (the later move from where the server holds the message),
  // so it goes back to the queue as it is, the discarded move withdrawn into it. An item whose
  // command may have gone out must first be looked for (the server may hold the message where
  // it was moved): it is taken back as it now is.
  const std::vector<OutboxItem> now =
      engine::converted([&] { return store().itemsWithIDs({item.id}); });
  if (now.empty() || now.front().operation == item.operation) return false;
  // Only its start changed (bound to the copy a move before it landed, cleared by a renumbered
  // folder, handed a withdrawn move's start): no move of the user's, and the discard goes on
  // with the item as it now starts.
  if (sameActFromAnotherStart(item.operation, now.front().operation)) {
    item.operation = now.front().operation;
    return false;
  }
  if (item.attemptCount > 0 || item.lastError) {
    item.operation = now.front().operation;
    return false;
  }
  engine::converted([&] { store().release(item.id, now.front().notBefore); });
  emit(EngineEvent::outboxChanged(item.accountID));
  kickOutbox(item.accountID);
  return true;
}

std::vector<OutboxItemID> DefaultOutboxUnit::withdrawingItems() {
  // A discarded item whose command is out waits for its attempt, which may carry the message:
  // it is no withdrawal yet.
  std::lock_guard lock(discardsMutex_);
  std::vector<OutboxItemID> ids(withdrawingNow_.begin(), withdrawingNow_.end());
  for (const OutboxItemID& id : discarding_)
    if (!committed_.contains(id)) ids.push_back(id);
  for (const auto& [account, pending] : discards_)
    for (const OutboxItemID& id : pending)
      if (!committed_.contains(id)) ids.push_back(id);
  for (const auto& [id, item] : setAside_) ids.push_back(id);
  return ids;
}

void DefaultOutboxUnit::markCommitted(const std::vector<ResolvedOp>& group, bool on) {
  std::lock_guard lock(discardsMutex_);
  for (const ResolvedOp& op : group) {
    if (on)
      committed_.insert(op.item.id);
    else
      committed_.erase(op.item.id);
  }
}

OutboxItem DefaultOutboxUnit::currentForm(const OutboxItem& item) {
  // A hand-over from a move before it may have given this one (being withdrawn too) another
  // start: it is put back from there.
  OutboxItem current = item;
  const std::vector<OutboxItem> now =
      engine::orFallback<std::vector<OutboxItem>>({}, [&] { return store().itemsWithIDs({item.id}); });
  if (!now.empty()) current.operation = now.front().operation;
  return current;
}

DefaultOutboxUnit::DiscardLook
DefaultOutboxUnit::lookBeforeDiscard(const MailboxOp& kind, const OutboxItem& item,
                                     std::optional<FolderID>& landingFolder) {
  // A move or delete whose command may have gone out (an attempt was made) may have been done
  // on the server, its answer lost: put back blindly, the row would name a message the source
  // may no longer hold, or, on a server that moves by copying, the copy would stay in the
  // landing folder beside the message, both listed. So where the message is is looked up first,
  // as after a lost answer: found moved (the copy proven the message's by its text where the
  // source still holds it, the move then finished there), the move is settled as done; gone,
  // or told from no copy, it is settled as the outbox would; still in the source only, it was
  // not moved and the row goes back. What cannot be looked up leaves the row to go back, the
  // user told that a copy may be in the landing folder where the server may have made one.
  const OutboxMessageRef* target = movedFrom(item.operation);
  if (!target || (item.attemptCount == 0 && !item.lastError)) return DiscardLook::notMoved;
  const std::optional<StoredMessage> message =
      engine::converted([&] { return store().message(target->messageID); });
  if (!message) return DiscardLook::notMoved;
  MailboxOpContext context{core(), item.accountID};
  std::optional<std::pair<ResolvedOp, GroupKey>> resolved = kind.resolve(item, context);
  if (!resolved) return DiscardLook::settled; // the message or its folder gone: the item too
  const ResolvedOp& op = resolved->first;
  const GroupKey& key = resolved->second;
  std::optional<FolderRecord> landing;
  try {
    landing = kind.landing(key, op.folder, context);
  } catch (...) {
    return DiscardLook::notMoved; // no landing folder the store knows: nothing went there
  }
  if (!landing) return DiscardLook::notMoved;
  landingFolder = landing->id;
  // A row a sync bound meanwhile, or one put back when the move failed for good, has nothing to
  // put back (see putBack); the landing folder is synced all the same (a copy may be there).
  if (message->localState == MessageLocalState::synced) return DiscardLook::notMoved;
  bool movesWhole = false;
  GroupResult placed;
  try {
    placed = withIMAP(item.accountID, kind.lane(),
                      [&](IMAPSession& session, const IMAPCapabilities& capabilities) {
                        movesWhole = capabilities.supportsMove();
                        context.landing = landing;
                        return kind.place(session, key, {op}, context);
                      });
  } catch (...) {
    const MailError error = MailError::wrapping(std::current_exception());
    if (error.as<MailError::Cancelled>()) throw error;
    // A server that moves whole leaves no copy beside the message: the row put back is checked
    // by the source's next sync (see revertLocalChange).
    return movesWhole ? DiscardLook::notMoved : DiscardLook::unproven;
  }
  engine::quietly([&] { takeLandingNumbering(item.accountID, placed); });
  if (holds(placed.heldUntold, item.id)) return DiscardLook::untold;
  const bool decided = placed.landedUIDs.contains(item.id) || holds(placed.missing, item.id) ||
                       holds(placed.untold, item.id);
  if (decided) {
    std::unordered_set<OutboxItemID> settled;
    finishGroup(kind, context, key, {op}, placed, settled);
  }
  if (placed.renumberedLanding)
    syncUnit().resyncChangedFolder(item.accountID, placed.renumberedLanding->first);
  if (placed.landedUIDs.contains(item.id)) return DiscardLook::moved;
  return decided ? DiscardLook::settled : DiscardLook::notMoved;
}

} // namespace zarodido
