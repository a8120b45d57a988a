#pragma once

// A local change to stored messages together with the outbox operations that carry it to the
// server, on the open connection in one transaction (joined when the caller has one open), so
// that after a crash the store never shows one without the other.

#include "Contracts/Identifiers.h"
#include "Contracts/LocalMutation.h"
#include "Contracts/OutboxOperation.h"
#include "Support/Time/Date.h"

#include <vector>

namespace zarodido {

class SQLiteDatabase;

namespace AtomicMutation {

/// Makes the local change exactly as applyLocalFlags, relocate or markPendingDelete would, then
/// queues each operation in order exactly as enqueue would (due at notBefore, created at now), each
/// seeing the change and the operations queued before it. Each operation's message reference
/// takes the folder and UID its message's row holds when the transaction begins (the caller read
/// the row earlier; the outbox worker may have bound it since). A move that withdraws a queued
/// move (back to where that one started) binds the row there, as bindServerLocation would, or,
/// where that move started from a copy not yet bound while an earlier move of the message is in
/// flight or queued, leaves it pending there for that move's end. The items among withdrawing (discards under way)
/// carry the message nowhere: see OutboxQueue::mergeableMove. Operations are queued whether
/// or not the change changed anything. Answers the changed ids and one entry per operation (the
/// item carrying it, or none where it cancelled a pending item or changed nothing). Any failure
/// of the change or of an enqueue ("account not found", "message has a pending delete", ...) is
/// thrown; when this call opened the transaction it is rolled back, else the caller's owner rolls
/// back.
LocalMutationOutcome apply(SQLiteDatabase& db, const AccountID& accountID,
                           const LocalMutation& mutation,
                           const std::vector<OutboxOperation>& operations, Date notBefore,
                           Date now, const std::vector<OutboxItemID>& withdrawing = {});

} // namespace AtomicMutation

} // namespace zarodido
