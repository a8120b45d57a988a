#pragma once

// Removal of stored messages with everything that hangs on them (search row, outbox items not in
// flight, drafts' source links, empty threads, folder counters), and the three reads through which
// synchronisation compares the store with the server.
//
// The removals run inside their caller's transaction (the store's write routine) and open none of
// their own; the reads open none either. A failing statement throws the connection's MailError and
// the caller rolls back, so nothing of a removal remains; a read returns no partial result. A
// removal checks for cancellation before its first statement and before each further 256 rows
// (each step is one statement over many rows), and then throws MailError::cancelled().

#include "Contracts/Identifiers.h"
#include "Contracts/LocalUIDEntry.h"
#include "Support/Time/Date.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zarodido {

class SQLiteDatabase;

namespace MessageRemoval {

/// Deletes the rows with these ids, ids without a row skipped: for each, the outbox
/// items aimed at it that are not in flight, its drafts' source link, its search row and the row
/// (body, attachments, reference keys, participants and per-message settings go by the schema's
/// cascades and trigger); then the threads left without messages, and the touched folders are
/// recounted. Answers the ids that had a row, in the order given (an id given twice counts once).
std::vector<MessageID> deleteMessagesSync(SQLiteDatabase& db, const std::vector<MessageID>& ids);

/// Removes the folder's messages with these UIDs (UIDs without a row skipped); answers the ids
/// removed in the order of the UIDs.
std::vector<MessageID> removeByUIDs(SQLiteDatabase& db, const FolderID& folderID,
                                    const std::vector<IMAPUID>& uids);

/// Removes the account's synced server copies whose arrival date (their date when they have
/// none) is before the cutoff and that no queued or in-flight outbox item targets. Spares rows
/// without UID and rows pending a move or deletion. Answers the ids removed, oldest row id first.
std::vector<MessageID> prune(SQLiteDatabase& db, const AccountID& accountID, Date before);

/// The folder's rows with a UID of at least uidAtLeast (every UID for none), ascending UID, of
/// every local state. Unreadable keywords read as none, a NULL mod-sequence as none.
std::vector<LocalUIDEntry> localEntries(SQLiteDatabase& db, const FolderID& folderID,
                                        const std::optional<IMAPUID>& uidAtLeast);

/// The folder's synced server copies whose body was never fetched (a partial body does not count),
/// newest date first, equal dates by higher id; limit is raised to at least 1, offset to at least
/// 0.
std::vector<MessageID> messagesMissingBody(SQLiteDatabase& db, const FolderID& folderID,
                                           int64_t limit, int64_t offset);

/// How many of the folder's rows are server copies: have a UID, local state synced, moved in (a
/// sync bound it to its copy while the move settles) or pending deletion (the server still holds
/// the message at its UID until it is expunged).
int64_t localServerCount(SQLiteDatabase& db, const FolderID& folderID);

} // namespace MessageRemoval

} // namespace zarodido
