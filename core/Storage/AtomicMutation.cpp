#include "Storage/AtomicMutation.h"

#include "Storage/LocalChanges.h"
#include "Storage/OutboxQueue.h"
#include "Storage/OutboxRows.h"
#include "Storage/SQLiteDatabase.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace zarodido {

namespace {

std::vector<MessageID> applyMutationLocally(SQLiteDatabase& db, const LocalMutation& mutation) {
  return std::visit(
      [&](const auto& change) -> std::vector<MessageID> {
        using Change = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<Change, LocalMutation::Flags>) {
          return LocalChanges::applyLocalFlagsSync(db, change.ids, change.operation, change.flags);
        } else if constexpr (std::is_same_v<Change, LocalMutation::Relocate>) {
          return LocalChanges::relocateSync(db, change.ids, change.to);
        } else {
          return LocalChanges::markPendingDeleteSync(db, change.ids);
        }
      },
      mutation.payload());
}

/// The operation as it acts on the message's row as stored now, inside the transaction: the
/// caller read the row before, and the outbox worker may have bound it since to the copy a move
/// put on the server, or taken it back where it was. Queued from where the row no longer says
/// the message is, a move would look for it there, not find it, and drop the row while the
/// server holds the message. A message without a row keeps the caller's reference.
OutboxOperation currentTarget(SQLiteDatabase& db, const OutboxOperation& operation) {
  struct Place {
    FolderID folder;
    std::optional<IMAPUID> uid;
  };
  const auto place = [&](const OutboxMessageRef& target) {
    return db.queryOne("SELECT folder_id, uid FROM messages WHERE id = ?", {target.messageID},
                       [](const SQLRow& row) {
                         std::optional<IMAPUID> uid;
                         if (const std::optional<int64_t> raw = row.optInt(1))
                           uid = IMAPUID(static_cast<uint32_t>(*raw));
                         return Place{FolderID(row.int_(0)), uid};
                       });
  };
  const auto placed = [&](OutboxMessageRef target) {
    if (const std::optional<Place> now = place(target)) {
      target.folderID = now->folder;
      target.uid = now->uid;
    }
    return target;
  };
  if (const auto* flags = operation.as<OutboxOperation::SetFlags>())
    return OutboxOperation::setFlags(placed(flags->target), flags->operation, flags->flags);
  if (const auto* move = operation.as<OutboxOperation::Move>())
    return OutboxOperation::move(placed(move->target), move->destination);
  if (const auto* deletion = operation.as<OutboxOperation::Delete>())
    return OutboxOperation::delete_(placed(deletion->target), deletion->forGood);
  return operation;
}

/// Where the queued move that a move to its destination withdraws (see OutboxQueue::enqueueSync:
/// the message's mergeable move, when it started there) takes the message from; none when the
/// move withdraws nothing. Read in the transaction that queues the move: a move in flight when
/// the caller read the queue may be back in it now (its connection lost), or finished; the one
/// withdrawn is the one queued at the write.
std::optional<OutboxMessageRef> withdrawnOrigin(SQLiteDatabase& db, const AccountID& accountID,
                                                const OutboxOperation& operation,
                                                const std::vector<OutboxItemID>& withdrawing) {
  const auto* move = operation.as<OutboxOperation::Move>();
  if (!move)
    return std::nullopt;
  const std::optional<OutboxQueue::QueuedMoveOrigin> merged =
      OutboxQueue::mergeableMove(db, accountID, move->target.messageID, withdrawing);
  if (!merged || merged->origin.folderID != move->destination)
    return std::nullopt;
  return merged->origin;
}

/// A move back to where a queued move started withdrew that move: the row is bound where the
/// server still holds the message. Where that move started from a copy not yet bound (it was
/// queued behind a move in flight, or one back in the queue after its attempt), that earlier move
/// puts the message there: the row stays pending there, for that move's end to bind it to the
/// copy (or take it back). A move in flight that is being withdrawn puts the message nowhere, and
/// is not waited for.
void bindWithdrawn(SQLiteDatabase& db, const AccountID& accountID, const OutboxMessageRef& origin,
                   const std::vector<OutboxItemID>& withdrawing) {
  if (!origin.uid) {
    const std::vector<OutboxItemID> earlier = db.query(
        "SELECT id FROM outbox WHERE account_id = ? AND target_message_id = ? AND kind = 'move' "
        "AND state IN ('inFlight', 'queued')",
        {accountID, origin.messageID}, [](const SQLRow& row) { return OutboxItemID(row.text(0)); });
    const bool carried = std::any_of(earlier.begin(), earlier.end(), [&](const OutboxItemID& id) {
      return std::find(withdrawing.begin(), withdrawing.end(), id) == withdrawing.end();
    });
    if (carried)
      return;
  }
  LocalChanges::bindServerLocationSync(db, origin.messageID, origin.folderID, origin.uid);
}

} // namespace

namespace AtomicMutation {

LocalMutationOutcome apply(SQLiteDatabase& db, const AccountID& accountID,
                           const LocalMutation& mutation,
                           const std::vector<OutboxOperation>& operations, Date notBefore,
                           Date now, const std::vector<OutboxItemID>& withdrawing) {
  return db.inTransaction([&] {
    LocalMutationOutcome outcome;
    std::vector<OutboxOperation> current;
    current.reserve(operations.size());
    for (const OutboxOperation& operation : operations)
      current.push_back(currentTarget(db, operation));
    outcome.changedIDs = applyMutationLocally(db, mutation);
    outcome.items.reserve(current.size());
    for (const OutboxOperation& operation : current) {
      const std::optional<OutboxMessageRef> origin =
          withdrawnOrigin(db, accountID, operation, withdrawing);
      outcome.items.push_back(
          OutboxQueue::enqueueSync(db, accountID, operation, notBefore, now, withdrawing));
      if (origin && !outcome.items.back())
        bindWithdrawn(db, accountID, *origin, withdrawing);
    }
    return outcome;
  });
}

} // namespace AtomicMutation

} // namespace zarodido
