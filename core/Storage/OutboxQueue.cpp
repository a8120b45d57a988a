/*
 * Keeps the outbox table, the queue of operations to be carried out later: changes to messages,
 * sends and draft saves. A new operation enters through enqueueSync, which in one transaction
 * either folds it into a pending row for the same message or draft or inserts a new one. From
 * there dueItems offers the oldest active row of each target, markInFlight claims it, and
 * complete, fail or release settles it. Most transitions carry the expected state in their WHERE
 * clause, so a call that comes too late changes nothing instead of overwriting a newer state. The
 * moves of one message form a chain in seq order, each starting where the one before it ends, and
 * code that removes or rewrites a link has to keep that chain whole.
 */
#include "Storage/OutboxQueue.h"

#include "Storage/DeferredStoreLog.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/StorageCodec.h"
#include "Support/JSON/Coding.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

namespace zarodido::OutboxQueue {

namespace {

MailError outboxItemNotFound() {
  return MailError::storage(StorageFailureKind::notFound, "outbox item not found");
}

// parkUndecodable stores this error in the row as its last_error; it is not thrown.
MailError outboxPayloadNotDecodable() {
  return MailError::storage(StorageFailureKind::corrupted,
                            "stored value is not decodable as OutboxOperation");
}

// The statement prefix of every read that decodes rows.
std::string outboxSelect() {
  // Callers append further columns or the FROM clause straight after the list and read the results
  // by position, so the order of the columns matters to them.
  return std::string("SELECT ") + OutboxRows::columnList;
}

// A transition that matched nothing: an unknown id is an error, a known one in another state not.
void requireOutboxItemExists(SQLiteDatabase& db, const OutboxItemID& id) {
  // Meant to run in the same transaction as the transition that matched nothing, so that the
  // answer concerns the row as that transition saw it.
  if (!db.exists("SELECT 1 FROM outbox WHERE id = ?", {id}))
    throw outboxItemNotFound();
}

// A write whose commit must reach the disk before the call returns. Inside an open transaction
// SQLite cannot raise the sync level, so the write joins it and the outer commit decides.
template <class Body> auto outboxDurableWrite(SQLiteDatabase& db, Body&& body) {
  if (db.transactionDepth() == 0)
    return db.inDurableTransaction(std::forward<Body>(body));
  return db.inTransaction(std::forward<Body>(body));
}

// One selected row: decoded, or only its id when the payload does not decode.
struct OutboxLenientRow {
  std::optional<DecodedOutboxRow> decoded;
  OutboxItemID id;
};

// The error is caught for each row, because one thrown out of the row callback would end the query
// and lose the readable rows with it. Column 1 must be the id, which is read without touching the
// payload. Errors other than MailError still pass through.
OutboxLenientRow decodeOutboxLeniently(const SQLRow& row) {
  try {
    return OutboxLenientRow{OutboxRows::decode(row), OutboxItemID(row.text(1))};
  } catch (const MailError&) {
    return OutboxLenientRow{std::nullopt, OutboxItemID(row.text(1))};
  }
}

void logUndecodableOutboxItem(DeferredStoreLog& log, const OutboxItemID& id) {
  log.error("outbox item " + id.rawValue() +
            " is not decodable as OutboxOperation; it is left out");
}

// The decoded rows' items; each row that did not decode is logged and left out.
std::vector<OutboxItem> decodedItems(const std::vector<OutboxLenientRow>& rows,
                                     DeferredStoreLog& log) {
  std::vector<OutboxItem> result;
  for (const OutboxLenientRow& row : rows) {
    if (row.decoded)
      result.push_back(row.decoded->item);
    else
      logUndecodableOutboxItem(log, row.id);
  }
  return result;
}

// Inserts the operation as a new queued row and answers the item as stored.
OutboxItem insertOutboxRow(SQLiteDatabase& db, const AccountID& accountID,
                           const OutboxOperation& operation, Date notBefore, Date now) {
  OutboxItem item;
  item.id = OutboxItemID::generate();
  item.accountID = accountID;
  item.operation = operation;
  item.state = OutboxState::queued;
  item.createdAt = now;
  item.notBefore = notBefore;
  item.attemptCount = 0;
  // A send due at now or earlier starts ready; one due later, say ten seconds after now, starts
  // held until releaseHold or markInFlight makes it ready. Other kinds have no phase and store
  // NULL.
  if (operation.kind() == OutboxOperation::Kind::send)
    item.sendPhase = notBefore > now ? SendPhase::held : SendPhase::ready;
  const OutboxTargets targets = OutboxRows::targets(operation);
  std::optional<std::string> phase;
  if (item.sendPhase)
    phase = std::string(toString(*item.sendPhase));
  // The item is answered from memory and not read back, so the literals in this statement (queued,
  // 0 attempts, no error) must agree with the fields set above.
  db.run("INSERT INTO outbox(id, account_id, kind, target_message_id, target_folder_id, draft_id, "
         "payload, state, created_at, not_before, attempt_count, last_error, send_phase) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, 'queued', ?, ?, 0, NULL, ?)",
         {item.id, accountID, std::string(toString(operation.kind())), targets.messageID,
          targets.folderID, targets.draftID, StorageCodec::encode(operation), now, notBefore,
          phase});
  return item;
}

// There is no condition on the state here: the caller must already have established that the row
// may go.
void deleteOutboxRow(SQLiteDatabase& db, const OutboxItemID& id) {
  db.run("DELETE FROM outbox WHERE id = ?", {id});
}

// The answer for a row whose payload was rewritten in place.
OutboxItem withOperation(const DecodedOutboxRow& row, OutboxOperation operation) {
  // Everything but the operation stays: the id, the creation time and notBefore are those of the
  // older item, so a merge does not move it in the queue.
  OutboxItem item = row.item;
  item.operation = std::move(operation);
  return item;
}

// ---- Flag identities ---------------------------------------------------------------------------

// One flag during a merge: a single system bit, or a keyword lower-cased (keywords match
// regardless of letter case).
struct OutboxFlagKey {
  // A system bit is keyed as (false, 4, empty) and a keyword as (true, 0, "work"). The part that
  // does not apply must stay at its default, or two keys for the same flag would differ.
  bool isKeyword = false;
  int64_t bit = 0;
  std::string keyword;

  // The member-wise order is what lets the key serve in a std::map.
  friend auto operator<=>(const OutboxFlagKey&, const OutboxFlagKey&) = default;
};

// Each flag of flags with its written form (none for system bits). Bits 31 and above are not keys.
std::map<OutboxFlagKey, std::optional<std::string>> outboxFlagKeys(const MessageFlags& flags) {
  std::map<OutboxFlagKey, std::optional<std::string>> keys;
  // Each set bit becomes a key of its own: a raw value of 5 gives the keys 1 and 4.
  for (int bit = 0; bit <= 30; ++bit) {
    const int64_t value = int64_t{1} << bit;
    if ((flags.system.rawValue & value) != 0)
      keys[OutboxFlagKey{false, value, {}}] = std::nullopt;
  }
  // Two keywords that differ in letter case share one key, and the one met last gives the written
  // form.
  for (const std::string& keyword : flags.keywords)
    keys[OutboxFlagKey{true, 0, text::lowercased(keyword)}] = keyword;
  return keys;
}

// The way back from outboxFlagKeys: a keyword returns in the case it was written in, and the
// lower-cased key stands in only where no written form was kept.
MessageFlags buildOutboxFlags(const std::map<OutboxFlagKey, std::optional<std::string>>& keys) {
  MessageFlags flags;
  for (const auto& [key, written] : keys) {
    if (key.isKeyword)
      flags.keywords.insert(written.value_or(key.keyword));
    else
      flags.system.rawValue |= key.bit;
  }
  return flags;
}

// The row must hold a SetFlags operation, as the pointer is dereferenced unchecked; enqueueFlags
// passes only rows that queuedItems filtered to that kind.
const OutboxOperation::SetFlags& setFlagsOf(const DecodedOutboxRow& row) {
  return *row.item.operation.as<OutboxOperation::SetFlags>();
}

// The pointer leads into the operation itself, so it is good only while that operation lives and
// is not reassigned. Null means the operation is aimed at no message, as with a send.
const OutboxMessageRef* messageTargetOf(const OutboxOperation& operation) {
  if (const auto* flags = operation.as<OutboxOperation::SetFlags>())
    return &flags->target;
  if (const auto* move = operation.as<OutboxOperation::Move>())
    return &move->target;
  if (const auto* deletion = operation.as<OutboxOperation::Delete>())
    return &deletion->target;
  return nullptr;
}

// The clause must take the account as its first placeholder and the draft as its second, and
// brings its own ORDER BY and LIMIT. A row that does not decode throws here, unlike in the lenient
// reads.
std::optional<DecodedOutboxRow> oldestDraftRow(SQLiteDatabase& db, const AccountID& accountID,
                                               const DraftID& draftID, const std::string& where) {
  return db.queryOne(outboxSelect() + " FROM outbox\n" + where, {accountID, draftID},
                     [](const SQLRow& row) { return OutboxRows::decode(row); });
}

/// Whether an attempt of the queued move may have carried it out: it failed on a connection that
/// was up (lost, timed out, closed by the server, its answer unreadable), so its command may have
/// gone out, its answer and the look after it lost. The message may then be in either folder, so
/// the move stays as it is, as one in flight does: withdrawn, its row would be bound to a source
/// the message may have left; rewritten, its retry would look for the message where it never
/// went. A failure before any connection (no network, no such host, refused) moved nothing.
bool mayHaveMoved(const DecodedOutboxRow& row) {
  // A move with no recorded error counts as not carried out, so it may still be merged or removed.
  if (!row.item.operation.as<OutboxOperation::Move>() || !row.item.lastError)
    return false;
  const MailError& error = *row.item.lastError;
  if (const auto* network = error.as<MailError::Network>())
    return network->kind != NetworkFailureKind::dnsFailure &&
           network->kind != NetworkFailureKind::connectionRefused &&
           network->kind != NetworkFailureKind::unreachable;
  const auto* violation = error.as<MailError::ProtocolViolation>();
  return violation && violation->kind == ProtocolIssueKind::serverClosed;
}

bool among(const std::vector<OutboxItemID>& ids, const OutboxItemID& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

/// Where the server holds the message when the item at `at` of pending starts, the moves before
/// it among withdrawing left out: with each pending item starting where the one before it ends,
/// that is where the last move staying puts it, or, with none staying, where the first started.
OutboxMessageRef carriedTo(const std::vector<DecodedOutboxRow>& pending, std::size_t at,
                           const std::vector<OutboxItemID>& withdrawing) {
  // The item at this index and those before it must be moves or deletes, as pendingMoves returns
  // them, since their targets are dereferenced. Take the chain A to B, B to C, C to D, asked for
  // the third: withdrawing the second gives B, where the first leaves the message; withdrawing the
  // first two gives A; withdrawing only the first leaves C, because the second still ends there.
  const OutboxMessageRef& own = *messageTargetOf(pending[at].item.operation);
  std::optional<std::size_t> staying;
  bool leftOut = false;
  for (std::size_t i = 0; i < at; ++i) {
    if (among(withdrawing, pending[i].item.id))
      leftOut = true;
    else
      staying = i;
  }
  // With nothing left out before it, or with its direct predecessor staying, the item's own start
  // is still right. For the first item leftOut is false, so the subtraction from index 0 is never
  // reached.
  if (!leftOut || staying == at - 1)
    return own;
  // The first item's target is returned whole, with its UID if it has one, since no remaining move
  // takes the message out of that folder.
  if (!staying)
    return *messageTargetOf(pending.front().item.operation);
  // A delete that stays names no destination, so nothing better than the item's own start can be
  // derived from it.
  const auto* move = pending[*staying].item.operation.as<OutboxOperation::Move>();
  if (!move)
    return own;
  // A UID belongs to one folder, and the copy in the destination gets another one from the server,
  // so the old UID must not travel along.
  OutboxMessageRef placed = own;
  placed.folderID = move->destination;
  placed.uid = std::nullopt;
  return placed;
}

/// The operation started at `from`, doing what it did: a delete for good stays one wherever it
/// now starts.
OutboxOperation startingAt(const OutboxOperation& operation, const OutboxMessageRef& from) {
  // Only moves and deletes may come here: whatever is not a move is read as a delete without a
  // check.
  if (const auto* move = operation.as<OutboxOperation::Move>())
    return OutboxOperation::move(from, move->destination);
  return OutboxOperation::delete_(from, operation.as<OutboxOperation::Delete>()->forGood);
}

/// Rewrites the item's payload and the folder column that names where it starts.
void restart(SQLiteDatabase& db, const OutboxItemID& id, const OutboxOperation& operation) {
  // Both columns are written in one statement because the folder column repeats what the payload
  // says; changed alone, either would leave look-ups by folder pointing at the wrong place. The
  // message column stays, since the new start concerns the same message.
  db.run("UPDATE outbox SET payload = ?, target_folder_id = ? WHERE id = ?",
         {StorageCodec::encode(operation), OutboxRows::targets(operation).folderID, id});
}

std::optional<OutboxItem> enqueueMove(SQLiteDatabase& db, const AccountID& accountID,
                                      const OutboxOperation::Move& move,
                                      const OutboxOperation& operation, Date notBefore, Date now,
                                      const std::vector<OutboxItemID>& withdrawing) {
  // None is also the answer when the last queued move may already have been carried out; the new
  // move is then queued behind it as a separate row.
  const std::optional<QueuedMoveOrigin> last =
      mergeableMove(db, accountID, move.target.messageID, withdrawing);
  if (!last)
    return insertOutboxRow(db, accountID, operation, notBefore, now);
  // The message would end where the server still holds it, so there is nothing left to do: with A
  // to B queued, a move back to A deletes the row and answers none.
  if (last->origin.folderID == move.destination) {
    deleteOutboxRow(db, last->row.item.id);
    return std::nullopt;
  }
  // With A to B queued, a move from B to C becomes one move from A to C. The older row keeps its
  // own notBefore; the one passed in is not used.
  OutboxOperation merged = OutboxOperation::move(last->origin, move.destination);
  restart(db, last->row.item.id, merged);
  return withOperation(last->row, std::move(merged));
}

std::optional<OutboxItem> enqueueDelete(SQLiteDatabase& db, const AccountID& accountID,
                                        const OutboxOperation::Delete& deletion, Date notBefore,
                                        Date now, const std::vector<OutboxItemID>& withdrawing) {
  const OutboxMessageRef& target = deletion.target;
  // Only queued rows are taken. A move in flight is not among them, so a delete that finds nothing
  // else is inserted behind it, and dueItems holds it back until that move is no longer active.
  std::vector<DecodedOutboxRow> pending =
      queuedItems(db, accountID, target.messageID,
                  {OutboxOperation::Kind::setFlags, OutboxOperation::Kind::move});
  if (pending.empty())
    return insertOutboxRow(db, accountID, OutboxOperation::delete_(target, deletion.forGood),
                           notBefore, now);
  // The oldest pending change knows where the server copy was before any local move (the
  // oldest queued move, where moves being withdrawn are before it); behind a move an attempt may
  // have carried out, the delete waits for it and acts where it puts the message (its end binds
  // the delete to the copy there), what was queued after it replaced.
  OutboxMessageRef origin = *messageTargetOf(pending.front().item.operation);
  // Searched from the newest end, so that the last move possibly carried out is found; flag
  // changes in the list answer false.
  const auto kept = std::find_if(pending.rbegin(), pending.rend(), mayHaveMoved);
  if (kept != pending.rend()) {
    const auto& stays = *kept->item.operation.as<OutboxOperation::Move>();
    origin = OutboxMessageRef{target.messageID, stays.destination, std::nullopt,
                              stays.target.internetMessageID};
    // The base of a reverse iterator points one past the row found, so this drops that move and
    // everything before it from the list, and the loop below then spares them in the table. With a
    // flag change, a doubtful move and a later move pending, only the later move is deleted.
    pending.erase(pending.begin(), kept.base());
  } else if (const std::optional<QueuedMoveOrigin> move =
                 oldestQueuedMove(db, accountID, target.messageID, withdrawing);
             move && move->row.item.id == pending.front().item.id) {
    // This start takes the moves being withdrawn into account. It is used only when that move is
    // itself the oldest pending row; where another row comes first, the target of that row stands.
    origin = move->origin;
  }
  // A message about to be deleted needs none of its queued flag changes or moves any more. The
  // single delete that replaces them starts from the origin worked out above.
  for (const DecodedOutboxRow& row : pending)
    deleteOutboxRow(db, row.item.id);
  return insertOutboxRow(db, accountID, OutboxOperation::delete_(origin, deletion.forGood),
                         notBefore, now);
}

} // namespace

// ---- Enqueue ------------------------------------------------------------------------------------

std::vector<DecodedOutboxRow> pendingMoves(SQLiteDatabase& db, const AccountID& accountID,
                                           const MessageID& messageID) {
  // Rows in flight are read as well, because carriedTo needs the chain without gaps. Decoding is
  // strict: one unreadable row fails the whole read, and with it the enqueue that asked for it.
  std::vector<DecodedOutboxRow> rows = db.query(
      outboxSelect() + " FROM outbox WHERE account_id = ? AND target_message_id = ? AND kind IN "
                       "('move', 'delete') AND state IN ('queued', 'inFlight') ORDER BY seq",
      {accountID, messageID}, [](const SQLRow& row) { return OutboxRows::decode(row); });
  return rows;
}

std::vector<DecodedOutboxRow> queuedItems(SQLiteDatabase& db, const AccountID& accountID,
                                          const MessageID& messageID,
                                          const std::vector<OutboxOperation::Kind>& kinds) {
  struct KindedRow {
    DecodedOutboxRow row;
    std::string kind;
  };
  // The kinds are compared after decoding, so an unreadable row throws even when its kind was not
  // asked for.
  const std::vector<KindedRow> rows = db.query(
      outboxSelect() +
          ", kind FROM outbox\n"
          "WHERE account_id = ? AND target_message_id = ? AND state = 'queued' ORDER BY seq",
      {accountID, messageID}, [](const SQLRow& row) {
        // The shared column list fills positions 0 to 9, which puts the appended kind at 10. A
        // column added to that list shifts this index.
        return KindedRow{OutboxRows::decode(row), row.text(10)};
      });
  std::vector<DecodedOutboxRow> result;
  for (const KindedRow& row : rows) {
    const bool wanted = std::any_of(kinds.begin(), kinds.end(), [&](OutboxOperation::Kind kind) {
      return toString(kind) == row.kind;
    });
    if (wanted)
      result.push_back(row.row);
  }
  return result;
}

std::optional<QueuedMoveOrigin> mergeableMove(SQLiteDatabase& db, const AccountID& accountID,
                                              const MessageID& messageID,
                                              const std::vector<OutboxItemID>& withdrawing) {
  const std::vector<DecodedOutboxRow> pending = pendingMoves(db, accountID, messageID);
  // Counts down from the last row to index 0 without the unsigned index going below zero; an empty
  // list skips the loop.
  for (std::size_t at = pending.size(); at-- > 0;) {
    const DecodedOutboxRow& row = pending[at];
    if (row.item.state != OutboxState::queued || among(withdrawing, row.item.id) ||
        !row.item.operation.as<OutboxOperation::Move>())
      continue;
    // The search ends here and does not go on to an older move: that one lies before the doubtful
    // move in the chain, so merging into it would change where the doubtful one starts.
    if (mayHaveMoved(row))
      return std::nullopt;
    return QueuedMoveOrigin{row, carriedTo(pending, at, withdrawing)};
  }
  return std::nullopt;
}

std::optional<QueuedMoveOrigin> oldestQueuedMove(SQLiteDatabase& db, const AccountID& accountID,
                                                 const MessageID& messageID,
                                                 const std::vector<OutboxItemID>& withdrawing) {
  const std::vector<DecodedOutboxRow> pending = pendingMoves(db, accountID, messageID);
  // Goes from the oldest end and, unlike mergeableMove, does not ask whether an attempt may have
  // carried the move out; enqueueDelete settles that question before it calls.
  for (std::size_t at = 0; at < pending.size(); ++at) {
    const DecodedOutboxRow& row = pending[at];
    if (row.item.state != OutboxState::queued || among(withdrawing, row.item.id) ||
        !row.item.operation.as<OutboxOperation::Move>())
      continue;
    return QueuedMoveOrigin{row, carriedTo(pending, at, withdrawing)};
  }
  return std::nullopt;
}

std::optional<OutboxItem> enqueueFlags(SQLiteDatabase& db, const AccountID& accountID,
                                       const OutboxMessageRef& target, FlagOperation operation,
                                       const MessageFlags& flags, Date notBefore, Date now,
                                       const std::vector<OutboxItemID>& withdrawing) {
  const OutboxOperation requested = OutboxOperation::setFlags(target, operation, flags);
  // An item a discard is withdrawing is no longer the message's pending change: the discard takes
  // back what it holds, so a change folded into it would go with it.
  std::vector<DecodedOutboxRow> pending =
      queuedItems(db, accountID, target.messageID, {OutboxOperation::Kind::setFlags});
  std::erase_if(pending,
                [&](const DecodedOutboxRow& row) { return among(withdrawing, row.item.id); });
  const bool replacePending = std::any_of(pending.begin(), pending.end(), [](const auto& row) {
    return setFlagsOf(row).operation == FlagOperation::replace;
  });
  // A replace fixes the whole flag state at its point in the queue: nothing may be folded across
  // it.
  if (operation == FlagOperation::replace || replacePending)
    return insertOutboxRow(db, accountID, requested, notBefore, now);
  // Adding or removing no flags changes nothing. An empty replace has a meaning, clearing every
  // flag, and was inserted above before reaching this test.
  if (flags.system.rawValue == 0 && flags.keywords.empty())
    return std::nullopt;

  // The last requested state of every flag named by any pending row or by the new change.
  struct FlagState {
    // True when the last request was to add the flag, false when it was to remove it.
    bool isSet = false;
    std::optional<std::string> written;
  };
  std::map<OutboxFlagKey, FlagState> states;
  // A later call overwrites the state an earlier one left for the same flag, so the rows must be
  // applied in queue order and the new change last.
  auto apply = [&](FlagOperation rowOperation, const MessageFlags& rowFlags) {
    for (const auto& [key, written] : outboxFlagKeys(rowFlags))
      states[key] = FlagState{rowOperation == FlagOperation::add, written};
  };
  for (const DecodedOutboxRow& row : pending)
    apply(setFlagsOf(row).operation, setFlagsOf(row).flags);
  apply(operation, flags);

  std::optional<OutboxItem> result;
  // The states are written back as at most one add row and one remove row. Suppose an add of bit 1
  // is pending and a remove of bit 1 arrives: the add pass selects nothing and deletes its row,
  // and the remove pass inserts a new one. The remove is still queued because the pending add says
  // nothing about what the server holds.
  for (const FlagOperation pass : {FlagOperation::add, FlagOperation::remove}) {
    const bool wantSet = pass == FlagOperation::add;
    std::map<OutboxFlagKey, std::optional<std::string>> selected;
    for (const auto& [key, state] : states) {
      if (state.isSet == wantSet)
        selected[key] = state.written;
    }
    std::vector<const DecodedOutboxRow*> passRows;
    for (const DecodedOutboxRow& row : pending) {
      if (setFlagsOf(row).operation == pass)
        passRows.push_back(&row);
    }
    // Each flag these rows named has since been requested the other way, so they have nothing left
    // to do.
    if (selected.empty()) {
      for (const DecodedOutboxRow* row : passRows)
        deleteOutboxRow(db, row->item.id);
      continue;
    }
    const MessageFlags merged = buildOutboxFlags(selected);
    const DecodedOutboxRow* chosen = nullptr;
    // The oldest row that still shares a flag with the merged set is reused, which keeps the
    // earliest place in the queue.
    for (const DecodedOutboxRow* row : passRows) {
      const auto rowKeys = outboxFlagKeys(setFlagsOf(*row).flags);
      const bool shares = std::any_of(rowKeys.begin(), rowKeys.end(), [&](const auto& entry) {
        return selected.count(entry.first) != 0;
      });
      if (shares) {
        chosen = row;
        break;
      }
    }
    std::optional<OutboxItem> passResult;
    if (chosen != nullptr) {
      // The row keeps its own target, not that of the new request: it knows where the message was
      // when the older change was queued. The folder column therefore still agrees, and rewriting
      // the payload is enough.
      OutboxOperation rewritten =
          OutboxOperation::setFlags(setFlagsOf(*chosen).target, pass, merged);
      OutboxRows::rewritePayload(db, chosen->item.id, rewritten);
      for (const DecodedOutboxRow* row : passRows) {
        if (row->item.id != chosen->item.id)
          deleteOutboxRow(db, row->item.id);
      }
      passResult = withOperation(*chosen, std::move(rewritten));
    } else {
      // Any rows met here name no flag still wanted in this state, so a new row with the new
      // target replaces them.
      for (const DecodedOutboxRow* row : passRows)
        deleteOutboxRow(db, row->item.id);
      passResult = insertOutboxRow(db, accountID, OutboxOperation::setFlags(target, pass, merged),
                                   notBefore, now);
    }
    // Only the row for the requested direction is answered; the other direction may have been
    // rewritten or deleted along the way without being reported.
    if (pass == operation)
      result = std::move(passResult);
  }
  return result;
}

std::optional<OutboxItem> enqueueSync(SQLiteDatabase& db, const AccountID& accountID,
                                      const OutboxOperation& operation, Date notBefore, Date now,
                                      const std::vector<OutboxItemID>& withdrawing) {
  return db.inTransaction([&]() -> std::optional<OutboxItem> {
    if (!db.exists("SELECT 1 FROM accounts WHERE id = ?", {accountID}))
      throw MailError::storage(StorageFailureKind::notFound, "account not found");
    if (const OutboxMessageRef* target = messageTargetOf(operation)) {
      // Refuses whatever else is aimed at the message, a second delete included, while a delete is
      // queued. A delete already in flight does not refuse.
      if (db.exists("SELECT 1 FROM outbox WHERE account_id = ? AND target_message_id = ? AND "
                    "kind = 'delete' AND state = 'queued'",
                    {accountID, target->messageID}))
        throw MailError::storage(StorageFailureKind::notFound, "message has a pending delete");
    }
    if (const auto* flags = operation.as<OutboxOperation::SetFlags>())
      return enqueueFlags(db, accountID, flags->target, flags->operation, flags->flags, notBefore,
                          now, withdrawing);
    if (const auto* move = operation.as<OutboxOperation::Move>())
      return enqueueMove(db, accountID, *move, operation, notBefore, now, withdrawing);
    if (const auto* deletion = operation.as<OutboxOperation::Delete>())
      return enqueueDelete(db, accountID, *deletion, notBefore, now, withdrawing);
    if (const auto* send = operation.as<OutboxOperation::Send>()) {
      // A draft has at most one active send from here: asking again answers the row already queued
      // or in flight, with its payload and time unchanged, so a repeated request does not send the
      // message twice.
      if (send->send.draftID) {
        if (auto pending =
                oldestDraftRow(db, accountID, *send->send.draftID,
                               "WHERE account_id = ? AND draft_id = ? AND kind = 'send' "
                               "AND state IN ('queued', 'inFlight') ORDER BY seq LIMIT 1"))
          return pending->item;
      }
      return insertOutboxRow(db, accountID, operation, notBefore, now);
    }
    // The last kind left, dereferenced without a check: a new operation kind needs a branch of its
    // own above this line.
    const auto& draft = *operation.as<OutboxOperation::SaveDraft>();
    // Only a queued save absorbs the request. One in flight does not, and a new row is then queued
    // behind it.
    if (auto pending =
            oldestDraftRow(db, accountID, draft.draftID,
                           "WHERE account_id = ? AND draft_id = ? AND kind = 'saveDraft' "
                           "AND state = 'queued' ORDER BY seq LIMIT 1")) {
      // The due time moves to the new one, earlier or later, so quick successive saves collapse
      // into one: a save due at 5, asked for again with 8, leaves a single row due at 8.
      db.run("UPDATE outbox SET not_before = ? WHERE id = ?", {notBefore, pending->item.id});
      OutboxItem item = pending->item;
      item.notBefore = notBefore;
      return item;
    }
    return insertOutboxRow(db, accountID, operation, notBefore, now);
  });
}

// ---- Reads --------------------------------------------------------------------------------------

std::vector<OutboxItem> dueItems(SQLiteDatabase& db, const std::optional<AccountID>& accountID,
                                 Date now, int64_t limit, DeferredStoreLog& log,
                                 std::vector<OutboxItemID>* undecodable) {
  if (limit <= 0)
    return {};
  // The cap also bounds how many rows are decoded in one call.
  const int64_t clamped = std::min(limit, dueLimitCap);
  // Another item, queued or in flight, made before the candidate o.
  const std::string activeBefore =
      "b.id != o.id AND b.state IN ('queued', 'inFlight')\n"
      "    AND (b.created_at < o.created_at OR (b.created_at = o.created_at AND b.seq < o.seq))";
  // An older active item blocks the newer ones of its message or draft even if it is not due yet
  // or waits for a sign-in, which keeps their order. Failed rows block nothing. Equal creation
  // times are told apart by seq, and a null account matches every account.
  const std::vector<OutboxLenientRow> rows = db.query(
      outboxSelect() +
          " FROM outbox o\n"
          "WHERE o.state = 'queued' AND o.not_before <= ?1 AND (?2 IS NULL OR o.account_id = ?2)\n"
          "  AND (o.send_phase IS NULL OR o.send_phase != 'awaitingSignIn')\n"
          // One look-up per target: with the two targets ORed in one subquery, SQLite reads the
          // whole outbox for every candidate row.
          "  AND NOT (o.target_message_id IS NOT NULL AND EXISTS (SELECT 1 FROM outbox b\n"
          "    WHERE b.target_message_id = o.target_message_id AND " +
          activeBefore + "))\n"
          "  AND NOT (o.draft_id IS NOT NULL AND EXISTS (SELECT 1 FROM outbox b\n"
          "    WHERE b.draft_id = o.draft_id AND " +
          activeBefore + "))\n"
          "ORDER BY o.not_before, o.created_at, o.id LIMIT ?3",
      {now, accountID, clamped}, decodeOutboxLeniently);
  std::vector<OutboxItem> result;
  for (const OutboxLenientRow& row : rows) {
    if (row.decoded) {
      result.push_back(row.decoded->item);
    } else {
      logUndecodableOutboxItem(log, row.id);
      // Reported so that the caller can hand the ids to parkUndecodable. Left queued, such a row
      // would be selected again by the next call, use up one place of the limit and hold back
      // newer items of its target.
      if (undecodable != nullptr)
        undecodable->push_back(row.id);
    }
  }
  return result;
}

std::vector<OutboxItem> items(SQLiteDatabase& db, const std::optional<AccountID>& accountID,
                              DeferredStoreLog& log) {
  // Rows of every state are listed, failed ones included.
  return decodedItems(
      db.query(outboxSelect() +
                   " FROM outbox WHERE (?1 IS NULL OR account_id = ?1) ORDER BY created_at, seq",
               {accountID}, decodeOutboxLeniently),
      log);
}

std::vector<OutboxItem> itemsWithIDs(SQLiteDatabase& db, const std::vector<OutboxItemID>& ids,
                                     DeferredStoreLog& log) {
  // Bound as one JSON array, so a single placeholder serves any number of ids. An empty list
  // matches no row, an id given twice yields its row once, and the result is in order of creation,
  // not in the order of the ids.
  json::Value list = json::Value::array();
  for (const OutboxItemID& id : ids) list.push_back(id.rawValue());
  return decodedItems(
      db.query(outboxSelect() +
                   " FROM outbox WHERE id IN (SELECT value FROM json_each(?1))"
                   " ORDER BY created_at, seq",
               {json::write(list)}, decodeOutboxLeniently),
      log);
}

// ---- Transitions --------------------------------------------------------------------------------

bool markInFlight(SQLiteDatabase& db, const OutboxItemID& id) {
  // The state condition makes this a claim: when two callers try the same row, the second finds it
  // no longer queued and gets false. The attempt is counted at the start, which is why release and
  // fail may give it back, and taking the item ends its hold.
  return db.inTransaction([&] {
    return db.run("UPDATE outbox SET state = 'inFlight', attempt_count = attempt_count + 1, "
                  "send_phase = CASE WHEN send_phase = 'held' THEN 'ready' ELSE send_phase END "
                  "WHERE id = ? AND state = 'queued'",
                  {id}) > 0;
  });
}

bool recordProgress(SQLiteDatabase& db, const OutboxItemID& id, const MailError& marker,
                    const std::optional<SendPhase>& sendPhase) {
  const std::vector<uint8_t> encoded = StorageCodec::encode(marker);
  std::optional<std::string> phase;
  if (sendPhase)
    phase = std::string(toString(*sendPhase));
  // False means the item was no longer in flight and nothing was recorded. A phase not given
  // reaches COALESCE as NULL and leaves the stored one as it is.
  return outboxDurableWrite(db, [&] {
    return db.run("UPDATE outbox SET last_error = ?, send_phase = COALESCE(?, send_phase) "
                  "WHERE id = ? AND state = 'inFlight'",
                  {encoded, phase, id}) > 0;
  });
}

void complete(SQLiteDatabase& db, const OutboxItemID& id) {
  // Removes the row whatever its state, and an id that is already gone is not an error.
  db.inTransaction([&] { deleteOutboxRow(db, id); });
}

void fail(SQLiteDatabase& db, const OutboxItemID& id, const MailError& error,
          const std::optional<Date>& retryAt, bool countsAttempt,
          const std::optional<SendPhase>& sendPhase) {
  const std::vector<uint8_t> encoded = StorageCodec::encode(error);
  std::optional<std::string> phase;
  if (sendPhase)
    phase = std::string(toString(*sendPhase));
  // The common tail of both statements: its placeholders take the error, the phase, countsAttempt
  // and the id, in that order, at the end of each argument list. An attempt that does not count is
  // given back, so a row on its third attempt returns to 2, and the count never drops below 0.
  const std::string settle =
      "last_error = ?, send_phase = COALESCE(?, send_phase), attempt_count = CASE WHEN ? THEN "
      "attempt_count ELSE MAX(0, attempt_count - 1) END WHERE id = ? AND state = 'inFlight'";
  auto body = [&] {
    // With a retry time the row goes back to the queue; without one it becomes failed and stays
    // there until retry is called for it or it is removed.
    const int64_t changed =
        retryAt ? db.run("UPDATE outbox SET state = 'queued', not_before = ?, " + settle,
                         {*retryAt, encoded, phase, countsAttempt, id})
                : db.run("UPDATE outbox SET state = 'failed', " + settle,
                         {encoded, phase, countsAttempt, id});
    if (changed == 0)
      requireOutboxItemExists(db, id);
  };
  // A phase change is made durable because later decisions rest on it, such as whether cancel may
  // still remove the send.
  if (sendPhase)
    outboxDurableWrite(db, body);
  else
    db.inTransaction(body);
}

bool releaseHold(SQLiteDatabase& db, const OutboxItemID& id) {
  return db.inTransaction([&] {
    // Only the phase changes: dueItems still waits for the due time, which bringForward can move
    // up.
    return db.run("UPDATE outbox SET send_phase = 'ready' WHERE id = ? AND state = 'queued' AND "
                  "send_phase = 'held'",
                  {id}) > 0;
  });
}

int64_t resumeSignInHolds(SQLiteDatabase& db, const AccountID& accountID, Date now) {
  return db.inTransaction([&] {
    // MIN pulls a later due time back to now and keeps an earlier one: with now at 100, a row due
    // at 150 becomes due at 100 and one due at 80 stays.
    return db.run("UPDATE outbox SET send_phase = 'ready', not_before = MIN(not_before, ?) "
                  "WHERE account_id = ? AND state = 'queued' AND send_phase = 'awaitingSignIn'",
                  {now, accountID});
  });
}

int64_t bringForward(SQLiteDatabase& db, const std::vector<OutboxItemID>& ids, Date now) {
  if (ids.empty()) return 0;
  json::Value list = json::Value::array();
  for (const OutboxItemID& id : ids) list.push_back(id.rawValue());
  return db.inTransaction([&] {
    // The strict comparison leaves out rows that are already due, so the count answered is that of
    // the items really moved up.
    return db.run("UPDATE outbox SET not_before = ?1 WHERE state = 'queued' AND not_before > ?1 "
                  "AND id IN (SELECT value FROM json_each(?2))",
                  {now, json::write(list)});
  });
}

void release(SQLiteDatabase& db, const OutboxItemID& id, Date notBefore) {
  db.inTransaction([&] {
    // Gives the attempt back and returns the item to the queue; the last error and the send phase
    // stay as recorded.
    if (db.run("UPDATE outbox SET state = 'queued', not_before = ?, "
               "attempt_count = MAX(0, attempt_count - 1) WHERE id = ? AND state = 'inFlight'",
               {notBefore, id}) == 0)
      requireOutboxItemExists(db, id);
  });
}

bool cancel(SQLiteDatabase& db, const OutboxItemID& id) {
  return db.inTransaction([&] {
    // COALESCE is needed because a NULL phase compared with a text gives NULL, not true, and items
    // without a phase could then never be cancelled. A delivered send is kept in every state,
    // while one in the phase committing or unverified is protected only as long as it is queued.
    return db.run("DELETE FROM outbox WHERE id = ? AND state != 'inFlight' "
                  "AND COALESCE(send_phase, '') != 'delivered' "
                  "AND NOT (state = 'queued' AND COALESCE(send_phase, '') IN ('committing', "
                  "'unverified'))",
                  {id}) > 0;
  });
}

bool withdrawInto(SQLiteDatabase& db, const OutboxItemID& withdrawn, const OutboxItemID& later,
                  const OutboxOperation& operation) {
  // The folder column names where the item starts, as for a new row: a purge of that folder
  // reaches it.
  const OutboxTargets targets = OutboxRows::targets(operation);
  return db.inTransaction([&] {
    // The later item is rewritten first. If it is no longer queued, the answer is false and the
    // withdrawn row is still there, so the operation is not lost from both.
    if (db.run("UPDATE outbox SET payload = ?, target_folder_id = ? WHERE id = ? AND "
               "state = 'queued'",
               {StorageCodec::encode(operation), targets.folderID, later}) == 0)
      return false;
    deleteOutboxRow(db, withdrawn);
    return true;
  });
}

OutboxHandOver handOver(SQLiteDatabase& db, const OutboxItemID& withdrawn,
                        const std::vector<OutboxItemID>& withdrawing) {
  return db.inTransaction([&] {
    const std::optional<DecodedOutboxRow> self =
        db.queryOne(outboxSelect() + " FROM outbox WHERE id = ?", {withdrawn},
                    [](const SQLRow& row) { return OutboxRows::decode(row); });
    const OutboxMessageRef* target = self ? messageTargetOf(self->item.operation) : nullptr;
    // A flag change moves nothing, so no later item's start depends on it.
    if (!target || self->item.operation.kind() == OutboxOperation::Kind::setFlags)
      return OutboxHandOver::none;
    const std::vector<DecodedOutboxRow> pending =
        pendingMoves(db, self->item.accountID, target->messageID);
    const auto at = std::find_if(pending.begin(), pending.end(), [&](const DecodedOutboxRow& row) {
      return row.item.id == withdrawn;
    });
    // The list holds only queued and in-flight rows, so a failed item is not found in it and has
    // nothing to hand over.
    if (at == pending.end())
      return OutboxHandOver::none;
    // Where the message is once the withdrawn item no longer runs, and so where the next one has
    // to start.
    const OutboxMessageRef from =
        carriedTo(pending, static_cast<std::size_t>(at - pending.begin()), withdrawing);
    // The next one takes the message on: queued, or in flight only as one being withdrawn too
    // (its own withdrawal hands it on in turn); one the worker has out is left alone.
    const auto takesOn = [&](auto next) {
      return next != pending.end() &&
             (next->item.state == OutboxState::queued || among(withdrawing, next->item.id));
    };
    auto next = std::next(at);
    if (!takesOn(next))
      return OutboxHandOver::none;
    const auto* move = next->item.operation.as<OutboxOperation::Move>();
    // The next move would end where it now starts: with A to B withdrawn, the following B to A has
    // nothing to do and is dropped. One in flight is not dropped, as its own withdrawal deals with
    // it.
    if (move && move->destination == from.folderID && next->item.state == OutboxState::queued) {
      deleteOutboxRow(db, next->item.id);
      // The list is a copy in memory, so deleting the row from the table does not disturb the
      // iterator. The item after the dropped one, if it can take over, starts from the same place.
      ++next;
      if (!takesOn(next))
        return OutboxHandOver::movedBack;
    }
    // With A to B withdrawn, a following move from B to C becomes one from A to C. The rewrite and
    // the deletion share the transaction, so the chain is never stored with a gap.
    restart(db, next->item.id, startingAt(next->item.operation, from));
    deleteOutboxRow(db, withdrawn);
    return OutboxHandOver::handedOver;
  });
}

void retry(SQLiteDatabase& db, const OutboxItemID& id, Date now) {
  db.inTransaction([&] {
    // Only a failed row starts over, with its attempts counted from 0 and due at once. A send goes
    // back to the phase ready; for other kinds the phase stays as it is.
    if (db.run("UPDATE outbox SET state = 'queued', attempt_count = 0, not_before = ?, "
               "last_error = NULL, "
               "send_phase = CASE WHEN kind = 'send' THEN 'ready' ELSE send_phase END "
               "WHERE id = ? AND state = 'failed'",
               {now, id}) == 0)
      requireOutboxItemExists(db, id);
  });
}

void recoverInFlight(SQLiteDatabase& db) {
  // Covers all accounts and every row in flight, so it must run while no worker holds an item, or
  // that item could be offered a second time. The attempt count, the phase and the last error
  // stay, and with them what is known of the interrupted attempt.
  db.inTransaction([&] { db.run("UPDATE outbox SET state = 'queued' WHERE state = 'inFlight'"); });
}

int64_t parkUndecodable(SQLiteDatabase& db, const std::vector<OutboxItemID>& ids) {
  if (ids.empty())
    return 0;
  // Encoded once and bound for each row, as all of them get the same error.
  const std::vector<uint8_t> encoded = StorageCodec::encode(outboxPayloadNotDecodable());
  return db.inTransaction([&] {
    int64_t changed = 0;
    // Rows that have left the queue in the meantime are passed over, and an id given twice counts
    // once, since the first update already made it failed. Once failed, the row neither comes up
    // in dueItems nor holds back newer items of its target.
    for (const OutboxItemID& id : ids)
      changed += db.run("UPDATE outbox SET state = 'failed', last_error = ? "
                        "WHERE id = ? AND state = 'queued'",
                        {encoded, id});
    return changed;
  });
}

} // namespace zarodido::OutboxQueue
