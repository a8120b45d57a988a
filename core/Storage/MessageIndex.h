#pragma once

// The write side of the message index: storing the summaries that synchronisation fetches (one row
// of `messages` per message copy, with its reference keys, participants, search row and a thread
// for each new row) and applying the server's flag changes.
//
// Every function runs on the connection inside its caller's transaction (the store's write routine)
// and opens none of its own; on any failure it throws MailError and the caller rolls back, so
// nothing of the call remains. Loops over the caller's batch check for cancellation once every
// 256 items and then throw MailError::cancelled().

#include "Contracts/BulkWriting.h"
#include "Contracts/IMAPFlagDelta.h"
#include "Contracts/Identifiers.h"
#include "Contracts/StoredMessage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarodido {

class SQLiteDatabase;

namespace StorageIndexer {
class DeferredRows;
} // namespace StorageIndexer

namespace MessageIndex {

/// The body of upsertMessages: one result per summary, in input order. A summary with a UID
/// updates the folder's row with that UID, or else the oldest row of the same folder without a UID
/// and with the same Message-ID key (a local move or a sent stand-in, which then gets the UID);
/// otherwise a new row is inserted in the thread Threading::assignThread picks. An update keeps the
/// row's thread, folder, local state and (but for the stand-in rule) body state; keeps the stored
/// flags while a queued or in-flight setFlags outbox item waits for the message; never lowers the
/// stored mod-sequence; keeps the stored snippet when the summary has none or the body is complete;
/// and keeps the body text of the message's search row. Two summaries with the same folder and UID
/// give one row; a summary without UID always adds a row. At the end the touched folders' counters
/// take the new rows (a folder with an updated row is recounted instead). Throws storage/notFound
/// "folder not found" for a folder without a row, storage/constraintViolation "folder belongs to
/// another account" when a summary's account is not its folder's, and the connection's errors.
std::vector<MessageUpsertResult> upsert(SQLiteDatabase& db,
                                        const std::vector<MessageIndexFields>& summaries);
/// As above for the fields of the sync's chunk rows, read in place, with the search rows handed
/// to search for the caller to write once the rest of its transaction is written.
std::vector<MessageUpsertResult> upsert(SQLiteDatabase& db, StorageIndexer::DeferredRows& search,
                                        const std::vector<SummaryToStore>& summaries);

/// The body of applyServerFlags: for each update whose UID the folder holds and whose message has
/// no queued or in-flight setFlags outbox item, rewrites flags and mod-sequence when the flags
/// differ (system bits, or keywords compared without letter case) and reports the message;
/// otherwise only raises the mod-sequence (never lowers it). Updates for unknown UIDs are skipped.
/// Returns the reported ids in update order and recounts the folder when any was reported. Throws
/// the connection's errors.
std::vector<MessageID> applyServerFlags(SQLiteDatabase& db, const FolderID& folderID,
                                        const std::vector<IMAPFlagDelta::Update>& updates);

/// The forms the rows upsert writes hold of fields (see SummaryStoredForms). Pure; reads nothing.
SummaryStoredForms storedForms(const MessageIndexFields& fields);

/// Rewrites the message's message_refs (the given keys: Threading::referenceKeys of its threading
/// keys) and participants (the given list) whole.
void writeSideTables(SQLiteDatabase& db, const MessageID& id,
                     const std::vector<std::string>& referenceKeys,
                     const std::vector<std::string>& participants);

/// The stand-in body rule: a message that has its UID and whose cached body was saved without a
/// MIME structure goes back to body state notFetched, so that its real body is fetched. A message
/// without UID, without a body row or with a structured body is left alone.
void markStandInBodyStale(SQLiteDatabase& db, const MessageID& id);

} // namespace MessageIndex

} // namespace zarodido
