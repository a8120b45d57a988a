#pragma once

// The stored form of folder rows: the one column list and row decoder every folder read uses, the
// cursor write, and the recount of a folder's message counters. All run on the connection inside
// the caller's transaction (none opens its own) and throw the connection's MailError.

#include "Contracts/FolderRecord.h"
#include "Contracts/Identifiers.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zarodido {

class SQLiteDatabase;
class SQLRow;

namespace StorageFolders {

/// The sixteen columns decodeFolder reads, in its order, for "SELECT " + folderColumns + " FROM
/// folders ...".
extern const char* const folderColumns;

/// One row of folderColumns as a record. Never fails: a role text outside the known set reads as
/// custom; attributes that are not a JSON array of strings read as no attributes; the 32-bit cursor
/// values are clamped into 0...4294967295 and a negative mod-sequence reads as 0.
FolderRecord decodeFolder(const SQLRow& row);

/// The account's folders by ascending id.
std::vector<FolderRecord> folders(SQLiteDatabase& db, const AccountID& accountID);

/// The folder, or none when it has no row.
std::optional<FolderRecord> folder(SQLiteDatabase& db, const FolderID& id);

/// Writes all seven cursor columns of the folder (absent fields as NULL); nothing else changes.
/// Throws storage/notFound "folder not found" when the folder has no row.
void storeCursor(SQLiteDatabase& db, const FolderSyncCursor& cursor, const FolderID& folderID);

/// Brings the counters of the folders a write changed up to date: total = messages not pending
/// delete and without the deleted flag; unread = those that are neither seen nor drafts. Runs
/// inside the write, after its changes. The first call on a connection recounts the given
/// folders and installs the connection's counter triggers; from then on each change to a message
/// moves its folder's counters by the message's own difference as it happens, and this call does
/// nothing. So every write must call it for the folders it changed (as before triggers), and a
/// flag change or a move costs the same whatever the folder holds.
void refreshCounters(SQLiteDatabase& db, const std::set<FolderID>& folderIDs);

/// Recounts the given folders from their messages, one statement per folder (the repair path).
/// Ids without a row change nothing.
void recountCounters(SQLiteDatabase& db, const std::set<FolderID>& folderIDs);

/// The stored text of an attribute set: a JSON array in ascending order.
std::string encodeAttributes(const std::set<std::string>& attributes);

} // namespace StorageFolders

} // namespace zarodido
