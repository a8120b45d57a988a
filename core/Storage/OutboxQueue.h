#pragma once

// The durable outbox on the open connection: enqueue with its coalescing of pending work, the due
// selection, and every transition of an item's life. The store's outbox operations are these
// functions run through its read or write routine (which add the cancellation, closed-store and
// read-only checks).
//
// Every transition is one conditional statement: when its precondition does not hold, nothing
// changes. Each write runs in a transaction of its own, or joins the one the caller has open.
// Failures are MailError: the connection's, or the ones named below.

#include "Contracts/Identifiers.h"
#include "Contracts/MailError.h"
#include "Contracts/MessageFlags.h"
#include "Contracts/OutboxItem.h"
#include "Contracts/OutboxOperation.h"
#include "Contracts/OutboxStore.h"
#include "Storage/OutboxRows.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zarodido {

class DeferredStoreLog;
class SQLiteDatabase;

namespace OutboxQueue {

/// The most items one due selection returns.
inline constexpr int64_t dueLimitCap = 10000;

// ---- Enqueue ------------------------------------------------------------------------------------

/// Queues the operation, folding it into the queued rows of the same message or draft first:
/// a move is merged into mergeableMove's row (a move back to where that one starts cancels it);
/// a delete replaces the queued flag changes and moves of its message (those after a move an
/// attempt may have carried out, behind which it acts where that move puts the message); a
/// repeated draft save moves the pending one's due time; a repeated send of one draft answers the
/// send already queued or in flight; flag changes collapse into at most one queued add and one
/// queued remove row (while no replace row is queued). Rows in flight or failed are never
/// rewritten. Answers the item now carrying the operation (new or merged into), or none when it
/// cancelled a pending one or changed nothing. A new send is phase
/// held when notBefore is later than now, else ready. Throws storage/notFound "account not found"
/// and "message has a pending delete" (a queued delete of the target message); storage/other
/// "encode failed"; storage/corrupted for a looked-up row whose payload does not decode. Runs in
/// one transaction (or joins the caller's), so a failure leaves the outbox as it was.
/// A move or delete merges into the message's queued moves as if the items among withdrawing
/// (discards under way, still in flight or claimed) were gone already: see oldestQueuedMove.
std::optional<OutboxItem> enqueueSync(SQLiteDatabase& db, const AccountID& accountID,
                                      const OutboxOperation& operation, Date notBefore, Date now,
                                      const std::vector<OutboxItemID>& withdrawing = {});

/// The flag branch of enqueueSync (no account or pending-delete check of its own). A change folds
/// into none of the items among withdrawing: taken back with it, it would be lost.
std::optional<OutboxItem> enqueueFlags(SQLiteDatabase& db, const AccountID& accountID,
                                       const OutboxMessageRef& target, FlagOperation operation,
                                       const MessageFlags& flags, Date notBefore, Date now,
                                       const std::vector<OutboxItemID>& withdrawing = {});

/// A queued move and where it takes the message from (see oldestQueuedMove and mergeableMove).
struct QueuedMoveOrigin {
  DecodedOutboxRow row;
  OutboxMessageRef origin;
};
/// The queued move of the message that a later move of it is merged into: the newest, which
/// ends the chain of the message's moves (each queued behind one in flight starts where that one
/// puts the message), those among withdrawing left out, with where it takes the message from
/// (see oldestQueuedMove); none when there is none, or when an attempt of the newest may
/// have carried it out (its command went out, its outcome not known), the later move then
/// queued behind it.
std::optional<QueuedMoveOrigin> mergeableMove(SQLiteDatabase& db, const AccountID& accountID,
                                              const MessageID& messageID,
                                              const std::vector<OutboxItemID>& withdrawing = {});

/// The queued rows of the account aimed at the message whose kind is one of kinds, oldest first.
/// Throws storage/corrupted when any queued row of the message does not decode.
std::vector<DecodedOutboxRow> queuedItems(SQLiteDatabase& db, const AccountID& accountID,
                                          const MessageID& messageID,
                                          const std::vector<OutboxOperation::Kind>& kinds);

/// The moves and deletes of the message queued or in flight, in queue order.
std::vector<DecodedOutboxRow> pendingMoves(SQLiteDatabase& db, const AccountID& accountID,
                                           const MessageID& messageID);

/// The message's oldest queued move (none among withdrawing) and where it takes the message from:
/// its own source, unless moves before it are being withdrawn, which then carry the message
/// nowhere. The server then holds the message where the last move before it that stays puts it
/// (no UID known there yet), or, with none staying, where the first of them started.
std::optional<QueuedMoveOrigin> oldestQueuedMove(SQLiteDatabase& db, const AccountID& accountID,
                                                 const MessageID& messageID,
                                                 const std::vector<OutboxItemID>& withdrawing);

// ---- Reads --------------------------------------------------------------------------------------

/// The queued items a worker may start at now, of one account or all: past their not-before time,
/// not awaiting sign-in, and with no older queued or in-flight item on the same message or draft.
/// Ordered by not-before, creation time, then text id; at most limit items (clamped to 0 ...
/// dueLimitCap; 0 or less answers nothing). A due row whose payload does not decode is left out,
/// logged into log, and its id appended to undecodable (when given) so the caller can park it with
/// parkUndecodable instead of letting it hold its target up for ever.
std::vector<OutboxItem> dueItems(SQLiteDatabase& db, const std::optional<AccountID>& accountID,
                                 Date now, int64_t limit, DeferredStoreLog& log,
                                 std::vector<OutboxItemID>* undecodable = nullptr);

/// Every item of the account (all accounts for none), by creation time then insertion order.
/// Rows whose payload does not decode are left out and logged into log.
std::vector<OutboxItem> items(SQLiteDatabase& db, const std::optional<AccountID>& accountID,
                              DeferredStoreLog& log);

/// The items with these ids that exist, by creation time then insertion order; ids of no item are
/// no error. Rows whose payload does not decode are left out and logged into log.
std::vector<OutboxItem> itemsWithIDs(SQLiteDatabase& db, const std::vector<OutboxItemID>& ids,
                                     DeferredStoreLog& log);

// ---- Transitions --------------------------------------------------------------------------------

/// Queued becomes in flight, the attempt counted, a held send ready. False when the item is not
/// queued or unknown. Does not look at due times: choosing is dueItems' job.
bool markInFlight(SQLiteDatabase& db, const OutboxItemID& id);

/// Writes the marker (and the phase, when given) into an item in flight; false, writing nothing,
/// when it is not in flight or unknown. Outside an open transaction the commit is durable (it
/// reaches the disk before this returns), since a send's committing marker must survive a power
/// loss to prevent a second submission; inside one it joins and the caller's commit decides.
/// Throws storage/other "encode failed" before touching the database.
bool recordProgress(SQLiteDatabase& db, const OutboxItemID& id, const MailError& marker,
                    const std::optional<SendPhase>& sendPhase);

/// Deletes the item whatever its state; an unknown id is no error.
void complete(SQLiteDatabase& db, const OutboxItemID& id);

/// Ends an attempt in flight with error: back to the queue at retryAt when given, else failed.
/// The phase is replaced when given, else kept; an attempt that does not count is taken back (the
/// count never goes below 0). With a phase the commit is durable as recordProgress's (a send's
/// accepted marker). Throws storage/other "encode failed" before touching the database, and
/// storage/notFound "outbox item not found" for an unknown id; an item not in flight is left as it
/// is without error.
void fail(SQLiteDatabase& db, const OutboxItemID& id, const MailError& error,
          const std::optional<Date>& retryAt, bool countsAttempt,
          const std::optional<SendPhase>& sendPhase);

/// A queued send in phase held becomes ready (its due time kept); false otherwise.
bool releaseHold(SQLiteDatabase& db, const OutboxItemID& id);

/// The account's queued sends awaiting sign-in become ready and due at now at the latest (a later
/// due time is brought forward, an earlier one kept). Answers how many changed.
int64_t resumeSignInHolds(SQLiteDatabase& db, const AccountID& accountID, Date now);

/// The queued items among ids due after now become due at now; nothing else of them changes (an
/// item in flight, failed or already due is left as it is). Answers how many changed.
int64_t bringForward(SQLiteDatabase& db, const std::vector<OutboxItemID>& ids, Date now);

/// An item in flight goes back to the queue due at notBefore, the attempt taken back; its last
/// error and phase stay. Unknown id: storage/notFound "outbox item not found"; another state: no
/// change.
void release(SQLiteDatabase& db, const OutboxItemID& id, Date notBefore);

/// Deletes the item unless it is in flight, delivered, or queued in phase committing or
/// unverified (a send whose submission may have reached the server). True when it was deleted.
bool cancel(SQLiteDatabase& db, const OutboxItemID& id);

/// Deletes withdrawn and rewrites the queued item later to carry operation (its payload and target
/// folder; same kind and message), in one transaction; false, changing nothing, when later is not
/// queued.
bool withdrawInto(SQLiteDatabase& db, const OutboxItemID& withdrawn, const OutboxItemID& later,
                  const OutboxOperation& operation);

/// The withdrawn move or delete's message passes, in one transaction, to the next move or delete
/// of it (queued, or in flight among withdrawing): that one starts where the server holds the
/// message (see oldestQueuedMove), doing what it did (a delete for good stays one), and the
/// withdrawn item is deleted. A queued move back to that place is deleted too, and its own next
/// one handed the message; with none, the caller puts the row back (movedBack) and ends the item.
/// Nothing next, or one in flight of its own: none, nothing changed.
OutboxHandOver handOver(SQLiteDatabase& db, const OutboxItemID& withdrawn,
                        const std::vector<OutboxItemID>& withdrawing);

/// A failed item goes back to the queue due at now, with no attempts, no error and, for a send,
/// phase ready. Unknown id: storage/notFound "outbox item not found"; another state: no change.
void retry(SQLiteDatabase& db, const OutboxItemID& id, Date now);

/// Every item in flight, of every account, goes back to the queue with its count, error and phase.
void recoverInFlight(SQLiteDatabase& db);

/// Parks queued items whose payload does not decode: each becomes failed with the error
/// storage/corrupted "stored value is not decodable as OutboxOperation", so it no longer holds up
/// younger items on its target and can be withdrawn with cancel. Items in another state are left.
/// Answers how many changed.
int64_t parkUndecodable(SQLiteDatabase& db, const std::vector<OutboxItemID>& ids);

} // namespace OutboxQueue

} // namespace zarodido
