// The outbox's runner of mailbox operations, the same for every kind: due items of the head's
// kind are resolved by the kind's class, gathered into one group per key (up to the per-command
// UID limit; one item for a kind that does not group), claimed, run over the kind's lane, and
// settled in the store; failures go to handleOpFailure.

#include "Engine/Outbox/DefaultOutboxUnit.h"
#include "Engine/Outbox/OutboxFailurePolicy.h"

#include "Engine/EngineSupport.h"
#include "Engine/Sync/SyncUnit.h"

#include <algorithm>

namespace zarodido {

namespace {

/// The failure an item is handled with when the look after its lost answer could not be had:
/// the command may have been carried out, so what the look's own answer was (a NO, a garbled
/// line, a store read that failed) never fails the item for good, which would put its row back
/// in the source while the server may hold it in the landing folder as well. It is tried again
/// as after an answer lost with the connection, and the next attempt looks first. A failure that
/// waits (for a sign-in, a rate limit, the network, the app's quit) keeps its own handling.
MailError lookFailure(const MailError& error, const EngineTuning& tuning,
                      const OutboxFailureRules& rules) {
  using Action = OutboxFailureDecision::Action;
  const Action action = OutboxFailurePolicy::decide(error, 1, tuning, rules).action;
  if (action != Action::failForGood && action != Action::messageGone) return error;
  return MailError::network(NetworkFailureKind::outcomeUnknown,
                            "the look for a moved message failed: " + error.errorDescription());
}

/// The failure an item the look found still in its source is handled with: the command's own,
/// but an answer that could not be read says nothing of what the server did, and a server still
/// carrying out the command when the look ran (a large move whose connection went with the
/// garbled line) may move the message after it. Failed for good, its row would go back to the
/// source while the server puts the message in the landing folder; it is tried again as after a
/// dropped connection, the next attempt moving what is left and looking for the rest.
MailError commandFailure(const MailError& error) {
  const auto* violation = error.as<MailError::ProtocolViolation>();
  if (!violation || violation->kind != ProtocolIssueKind::malformedResponse) return error;
  return MailError::network(NetworkFailureKind::outcomeUnknown,
                            "the answer to a move could not be read: " + error.errorDescription());
}

} // namespace

void DefaultOutboxUnit::executeGroup(const AccountID& accountID, const std::vector<OutboxItem>& due,
                                     const OutboxItem& first) {
  const MailboxOp& kind = *mailboxOpFor(first.operation.kind());
  MailboxOpContext context{core(), accountID};
  const auto limit = kind.groups() ? static_cast<std::size_t>(std::max<int64_t>(
                                         1, deps().protocolLimits.maxUIDsPerCommand))
                                   : std::size_t(1);
  std::vector<ResolvedOp> group;
  std::optional<GroupKey> groupKey;
  for (const OutboxItem& item : due) {
    if (item.operation.kind() != first.operation.kind()) continue;
    if (group.size() >= limit) break;
    std::optional<std::pair<ResolvedOp, GroupKey>> resolved;
    try {
      resolved = kind.resolve(item, context);
    } catch (...) {
      continue; // its store read failed: left queued as it was, for a later turn
    }
    if (!resolved) continue;
    if (!groupKey) groupKey = resolved->second;
    if (resolved->second == *groupKey) group.push_back(std::move(resolved->first));
  }
  if (group.empty()) return;

  std::vector<ResolvedOp> active;
  for (ResolvedOp& op : group) {
    if (!engine::orFallback(false, [&] { return store().markInFlight(op.item.id); })) continue;
    ++op.item.attemptCount; // the failure handling sees the number of this attempt
    active.push_back(std::move(op));
  }
  if (active.empty()) return;
  // A queued row takes in what is enqueued for its message until it is claimed: a change merged
  // into it after the due items were read would be completed unsent. Once in flight a row is no
  // longer rewritten, so what it holds now is what it must do; a row that changed goes back to
  // the queue, at no attempt's cost, and runs with its new content on the next turn.
  std::vector<OutboxItem> current;
  try {
    std::vector<OutboxItemID> claimed;
    for (const ResolvedOp& op : active) claimed.push_back(op.item.id);
    current = store().itemsWithIDs(claimed);
  } catch (...) {
    for (const ResolvedOp& op : active) engine::quietly([&] { store().release(op.item.id, deps().now()); });
    return;
  }
  std::erase_if(active, [&](const ResolvedOp& op) {
    const auto stored = std::find_if(current.begin(), current.end(),
                                     [&](const OutboxItem& item) { return item.id == op.item.id; });
    if (stored != current.end() && stored->operation == op.item.operation) return false;
    engine::quietly([&] { store().release(op.item.id, deps().now()); });
    return true;
  });
  if (active.empty()) return;

  // Items settled by finishGroup before a failure keep their outcome: only the others are
  // reverted or retried.
  std::unordered_set<OutboxItemID> settled;
  struct Attempt {
    DefaultOutboxUnit& unit;
    const std::vector<ResolvedOp>& group;
    ~Attempt() { unit.markCommitted(group, false); }
  } attempt{*this, active};
  try {
    const GroupResult result = withIMAP(
        accountID, kind.lane(), [&](IMAPSession& session, const IMAPCapabilities& capabilities) {
          // A discard that came while the group waited for the lane (a sync pass may hold it
          // long) takes its item out before the command is written, the rest of the group going
          // on. The item stays claimed, so that no later change merges into it, until the
          // discard withdraws it after this turn. Once the command is written a discard waits
          // for the attempt: what the server carried out stays done, the user told.
          if (!context.landing)
            std::erase_if(active, [&](const ResolvedOp& op) {
              return setAsideIfDiscarded(accountID, op.item);
            });
          else
            markCommitted(active, true);
          if (active.empty()) return GroupResult{};
          return kind.run(session, capabilities, *groupKey, active, context);
        });
    // The answer was heard: a failure from here on is the store's, not a lost answer.
    context.landing.reset();
    serverAnswered(accountID);
    engine::quietly([&] { takeLandingNumbering(accountID, result); });
    finishGroup(kind, context, *groupKey, active, result, settled);
    // Only now, with the group's rows settled: the resync resets the folder's rows.
    if (result.uidValidityChanged) syncUnit().resyncChangedFolder(accountID, groupKey->folder);
    if (result.renumberedLanding)
      syncUnit().resyncChangedFolder(accountID, result.renumberedLanding->first);
  } catch (...) {
    const MailError error = MailError::wrapping(std::current_exception());
    std::vector<ResolvedOp> unsettled;
    for (const ResolvedOp& op : active) {
      if (!settled.contains(op.item.id)) unsettled.push_back(op);
    }
    if (context.landing && !unsettled.empty()) {
      settleLostAnswer(kind, context, *groupKey, unsettled, error);
    } else {
      handleGroupFailure(kind, accountID, *groupKey, unsettled, error);
    }
  }
  emit(EngineEvent::outboxChanged(accountID));
}

void DefaultOutboxUnit::settleLostAnswer(const MailboxOp& kind, MailboxOpContext& context,
                                         const GroupKey& key,
                                         const std::vector<ResolvedOp>& unsettled,
                                         const MailError& error) {
  // A NO, a garbled line, a timeout or a dropped connection after the command went out says
  // nothing sure of what the server did: it may have moved the messages and its answer been
  // lost. Taken as not done, the row would go back where the server no longer has the message
  // and what the user did next (a move back, a read mark, a delete) would act on nothing there.
  // So where each message is is asked on a new connection (the landing folder, and the source
  // for what that does not hold): found where the command puts it, it is done and bound there;
  // in neither folder, it is gone; still in the source (or nothing tells), the command's error
  // decides. The answer of the first look may be lost as well; it is asked once more, and when
  // it cannot be had either, the item is tried again (lookFailure), its next attempt looking
  // first.
  GroupResult placed;
  std::optional<MailError> lookupFailure;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      placed = withIMAP(context.accountID, kind.lane(),
                        [&](IMAPSession& session, const IMAPCapabilities&) {
                          return kind.place(session, key, unsettled, context);
                        });
      lookupFailure.reset();
      serverAnswered(context.accountID);
      break;
    } catch (...) {
      lookupFailure = MailError::wrapping(std::current_exception());
      if (lookupFailure->as<MailError::Cancelled>()) break;
    }
  }
  std::unordered_set<OutboxItemID> decided;
  if (!lookupFailure) {
    for (const auto& [item, uid] : placed.landedUIDs) decided.insert(item);
    for (const ResolvedOp& op : placed.missing) decided.insert(op.item.id);
    for (const ResolvedOp& op : placed.untold) decided.insert(op.item.id);
    for (const ResolvedOp& op : placed.heldUntold) decided.insert(op.item.id);
  }
  if (!lookupFailure) engine::quietly([&] { takeLandingNumbering(context.accountID, placed); });
  std::unordered_set<OutboxItemID> settled;
  for (const ResolvedOp& op : unsettled) {
    if (decided.contains(op.item.id)) {
      try {
        finishGroup(kind, context, key, {op}, placed, settled);
      } catch (...) {
        // The server has the change; a store that failed here is set right by the next sync.
      }
      continue;
    }
    if (!lookupFailure) {
      handleOpFailure(kind, context.accountID, op, commandFailure(error),
                      CommandOutcome::lookedNotCarriedOut);
      continue;
    }
    const MailError why = lookFailure(*lookupFailure, tuning(), kind.failureRules());
    using Action = OutboxFailureDecision::Action;
    if (OutboxFailurePolicy::decide(why, op.item.attemptCount, tuning(), kind.failureRules())
            .action == Action::failForGood) {
      // A look that can never settle it (a message too large to be compared with its copy)
      // ends there: failed for good, its row back in the source, the user told a copy may be in
      // the landing folder.
      if (OutboxFailurePolicy::lookCanNeverSettle(*lookupFailure)) {
        failForGood(kind, op, OutboxFailurePolicy::uncomparableMove());
        continue;
      }
      // Past the attempt cap the look is still all that can tell where the message is: failed
      // for good, the row would go back to the source while the server may hold the message in
      // the landing folder (left in both by a server without MOVE, what was queued behind it
      // done to the source's copy only). It is looked for again at the last back-off until a
      // look is answered or the user discards it, the user told once (keepUnsettled).
      keepUnsettled(context.accountID, op, why);
      continue;
    }
    handleOpFailure(kind, context.accountID, op, why, CommandOutcome::unknown);
  }
  if (!lookupFailure && placed.renumberedLanding)
    syncUnit().resyncChangedFolder(context.accountID, placed.renumberedLanding->first);
}

void DefaultOutboxUnit::takeLandingNumbering(const AccountID& accountID, const GroupResult& result) {
  if (!result.renumberedLanding) return;
  // What the store holds there names nothing on the server any more: the folder is reset as its
  // sync would reset it, once, before the group's rows are bound there under the new numbering.
  // A store that fails here leaves the rows bound under the old numbering, for the folder's
  // sync to reset as before.
  const auto& [folder, uidValidity] = *result.renumberedLanding;
  engine::log().info("UIDVALIDITY of a move's destination changed on the server; resetting it");
  const std::vector<LocalUIDEntry> entries =
      engine::converted([&] { return store().localEntries(folder, std::nullopt); });
  engine::converted([&] { store().resetFolder(folder, uidValidity); });
  syncUnit().forgetUnreadable(accountID, folder); // their UIDs name other messages now
  std::vector<MessageID> removed;
  for (const LocalUIDEntry& entry : entries) removed.push_back(entry.id);
  if (!removed.empty()) emit(EngineEvent::messagesRemoved(accountID, std::move(removed)));
}

void DefaultOutboxUnit::finishGroup(const MailboxOp& kind, MailboxOpContext& context,
                                    const GroupKey& key, const std::vector<ResolvedOp>& active,
                                    const GroupResult& result,
                                    std::unordered_set<OutboxItemID>& settled) {
  std::unordered_set<OutboxItemID> missing, untold, held;
  for (const ResolvedOp& op : result.missing) missing.insert(op.item.id);
  for (const ResolvedOp& op : result.untold) untold.insert(op.item.id);
  for (const ResolvedOp& op : result.heldUntold) held.insert(op.item.id);
  for (const ResolvedOp& op : active) {
    if (missing.contains(op.item.id) || untold.contains(op.item.id) || held.contains(op.item.id))
      continue;
    // The row is settled before its item ends: an app killed in between takes the item up again
    // at its next start, and the retry finds the copy where the command put it. Ended first,
    // nothing would bind the row: it would stay bound to no copy, beside the row the folder's
    // sync stores for the copy.
    std::exception_ptr failure;
    try {
      const std::lock_guard<std::mutex> binding(localChanges_);
      keepingGuess(op.item.operation, [&] { kind.settle(op, key, result, context); });
    } catch (...) {
      failure = std::current_exception();
    }
    engine::converted([&] { store().complete(op.item.id); });
    settled.insert(op.item.id);
    if (failure) std::rethrow_exception(failure);
  }
  for (const ResolvedOp& op : active) {
    if (missing.contains(op.item.id)) {
      removeMissingMessage(context.accountID, op);
      settled.insert(op.item.id);
    } else if (untold.contains(op.item.id)) {
      removeUntoldMessage(context.accountID, op);
      settled.insert(op.item.id);
    } else if (held.contains(op.item.id)) {
      // The command's copy is in the landing folder beside others of the same message, and
      // nothing tells which: the move fails, the message stays where the source holds it.
      failForGood(kind, op,
                  MailError::protocolViolation(
                      ProtocolIssueKind::unexpectedResponse,
                      "a moved message cannot be told apart from its copies on the server; it "
                      "stays where it was, and a copy may be in the folder it was moved to"));
      settled.insert(op.item.id);
    }
  }
}

} // namespace zarodido
