#pragma once

// How an outbox item lives in its row: the derived target columns, the shared column list every
// outbox read selects, the row decoder and the payload rewrite. All of it runs on the open
// connection inside the caller's transaction and opens none of its own.

#include "Contracts/Identifiers.h"
#include "Contracts/OutboxItem.h"
#include "Contracts/OutboxOperation.h"

#include <cstdint>
#include <optional>

namespace zarodido {

class SQLRow;
class SQLiteDatabase;

/// One decoded outbox row: the item and its insertion order.
struct DecodedOutboxRow {
  int64_t seq = 0;
  OutboxItem item;
};

/// The columns derived from an operation when its row is inserted.
struct OutboxTargets {
  std::optional<MessageID> messageID;
  /// The folder the target message is in (for a move, the folder it leaves).
  std::optional<FolderID> folderID;
  std::optional<DraftID> draftID;
};

namespace OutboxRows {

/// The columns every outbox read selects, in the order decode expects.
inline constexpr const char* columnList =
    "seq, id, account_id, payload, state, created_at, not_before, attempt_count, last_error, "
    "send_phase";

/// The target message and folder of setFlags, move and delete; the draft of a send (when it has
/// one) and of a draft upload. Never fails.
OutboxTargets targets(const OutboxOperation& operation);

/// Decodes one row selected with columnList. Lenient where a value is only informative: an
/// unknown state reads as queued, an unknown phase or an undecodable last error as none. Throws
/// MailError storage/corrupted "stored value is not decodable as OutboxOperation" when the
/// payload does not decode.
DecodedOutboxRow decode(const SQLRow& row);

/// Replaces the stored operation of the item; no other column changes. Throws MailError
/// storage/other "encode failed" when the operation has no JSON form, or the connection's error.
void rewritePayload(SQLiteDatabase& db, const OutboxItemID& id, const OutboxOperation& operation);

} // namespace OutboxRows

} // namespace zarodido
