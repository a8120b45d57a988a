#pragma once

// Serves MailStore::applyLocalFlags, relocate, markPendingDelete, bindServerLocation and
// revertLocalChange (the last two both through bindServerLocationSync).
//
// The store's side of a local flag change, move or deletion: shown on the stored message at once,
// later bound to where the server put the message or taken back. Every function runs on the
// connection inside its caller's write transaction and opens none of its own, so the store wraps
// each in `write`, and the atomic local mutation calls the first three inside its own transaction.
// On any failure they throw MailError and the caller rolls back the whole call. Batches check for
// cancellation once every 256 ids and then throw MailError::cancelled().

#include "Contracts/Identifiers.h"
#include "Contracts/MessageFlags.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace zarodido {

class SQLiteDatabase;

namespace LocalChanges {

/// Applies operation with flags (MessageFlags::applying) to each message; a stored keyword list
/// that does not decode counts as empty. Writes only rows whose system bits or keyword set (exact
/// comparison) change, keywords stored sorted ascending; recounts the folders of those rows.
/// Answers the changed ids in the order given. Ids without a row are skipped. Throws the
/// connection's errors, storage/other "encode failed".
std::vector<MessageID> applyLocalFlagsSync(SQLiteDatabase& db, const std::vector<MessageID>& ids,
                                           FlagOperation operation, const MessageFlags& flags);

/// Moves each message into the destination locally: folder set, UID cleared, state pendingMove
/// (also for a message already there). Recounts the former folders and the destination (even when
/// nothing moved). Answers the moved ids in the order given; ids without a row are skipped.
/// Throws storage/notFound "destination folder not found", storage/constraintViolation "cannot
/// move across accounts" (the caller's rollback then undoes the earlier moves of the call), and
/// the connection's errors.
std::vector<MessageID> relocateSync(SQLiteDatabase& db, const std::vector<MessageID>& ids,
                                    const FolderID& destination);

/// Marks each message pendingDelete (folder and UID kept) and recounts their folders. Answers the
/// marked ids in the order given; ids without a row are skipped. Throws the connection's errors.
std::vector<MessageID> markPendingDeleteSync(SQLiteDatabase& db, const std::vector<MessageID>& ids);

/// Binds the message to folder and uid (none writes NULL) and marks it synced. When another row
/// already holds that folder and UID, that row is folded into this one first: its body passes
/// over when this message has none (with its body state when this one reads notFetched), its
/// attachment rows whose part ids this message lacks pass over, its outbox items not in flight
/// and drafts' links to it go, its search row and row are deleted, and this message takes its
/// flags, keywords, mod-sequence and thread; a thread left empty by that is deleted and
/// redirected to the new one. Recounts the message's former folder and the given one. Throws
/// storage/notFound "message not found" or "folder not found", storage/constraintViolation
/// "folder belongs to another account", and the connection's errors.
void bindServerLocationSync(SQLiteDatabase& db, const MessageID& id, const FolderID& folder,
                            const std::optional<IMAPUID>& uid);

/// After the server moved the message into folder (at uid, when known): binds it there with
/// bindServerLocationSync unless a move or delete of it is queued (the user moved or deleted it
/// again while this move was on its way). Such a row is left as that change has it; the queued
/// moves and deletes whose reference is folder without a UID take uid (the server copy they start
/// from). Answers whether the row was bound. Throws as bindServerLocationSync does for an unknown
/// message.
bool bindMovedSync(SQLiteDatabase& db, const MessageID& id, const FolderID& folder,
                   const std::optional<IMAPUID>& uid);

/// For the queued or in-flight move or delete `item` whose UID a reset of its source folder
/// cleared (OutboxMessageRef::clearedByReset): where the folder's sync has listed the server's
/// copy at `uid` anew as a row of its own, the only row there bound to a copy with the message's
/// Message-ID key, with no local change and named by no outbox item, and telling of the message
/// what its row does (internal date, size, subject, date), that row is dropped for the message's
/// (its body and attachments passing over where the message's row has none) and the message's
/// moves and deletes from the folder without a UID take `uid`, so that the message is listed once
/// and the item acts on its copy. A delete for good whose row went with the reset takes nothing:
/// no row is left to tell the copy from another message's. Answers the dropped row, none where
/// nothing was taken. Throws the connection's errors.
std::optional<MessageID> takeCopyListedAfterResetSync(SQLiteDatabase& db, const OutboxItemID& item,
                                                      const IMAPUID& uid);

/// Takes a local move or deletion back: bindServerLocationSync, and with a UID the folder's
/// count the server last reported (a count there is) taken as one more. The change's command
/// may have reached the server, moving the message away; the folder's next sync then neither
/// takes the folder as unchanged after a STATUS nor spares its look for expunges, and drops the
/// row when the server no longer holds the message there. Throws as bindServerLocationSync.
void revertLocalChangeSync(SQLiteDatabase& db, const MessageID& id, const FolderID& folder,
                           const std::optional<IMAPUID>& uid);

} // namespace LocalChanges

} // namespace zarodido
