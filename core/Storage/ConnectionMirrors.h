#pragma once

// Access paths that the file's layout has no index for, kept in the connection's temporary schema
// instead: a table derived from the file's rows, filled on first use and then kept current by
// temporary triggers on the file's tables, in the transaction of every change. Nothing of them
// is stored in the file, so the file keeps exactly its layout's tables, indexes and triggers.
//
// A mirror is filled once per connection (one pass over its source table) and rebuilt when
// another connection has committed to the file since (SQLite's data_version), so it never answers
// from stale rows. On a query-only connection (the read-only copy mode) nothing can be created:
// the callers get no mirror and read the file's tables directly.
//
// Runs on the connection as it is (inside the caller's transaction when one is open; otherwise
// the fill is its own transaction) and throws the connection's MailError.

#include "Contracts/Identifiers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarodido {

class SQLiteDatabase;

namespace ConnectionMirrors {

/// The sum of every stored body's `bytes`, or none on a query-only connection. After the first
/// call (one pass over the bodies) it costs one row read: a pass over the bodies table reads every
/// page of every stored body, since a row's size comes after its texts.
std::optional<int64_t> bodyBytes(SQLiteDatabase& db);

/// The folder's messages still without a body (body_state "notFetched", with a UID, synced),
/// newest first (date, then id, descending), `limit` of them from `offset` on; none on a
/// query-only connection. After the first call (one pass over the messages) a page costs the
/// page: the file's only date index of a folder holds every message, and a folder whose bodies
/// are mostly stored would be read through from the top for every page.
std::optional<std::vector<MessageID>> messagesMissingBody(SQLiteDatabase& db,
                                                          const FolderID& folderID,
                                                          int64_t limit, int64_t offset);

/// Whether the subject mirror is current, made so with fill (one pass over the messages when it
/// is missing or another connection has committed since it was filled); false on a query-only
/// connection, and without fill when it is not current: the file's subject index is read
/// instead. Inside a write transaction its answer holds for the transaction's further reads, as
/// no other connection can commit meanwhile.
bool subjectThreadsReady(SQLiteDatabase& db, bool fill);

/// The account's threads that hold a message with subject key `subject`, each with the date of
/// its newest such message (seconds since 1970), in no set order: the same answer as the file's
/// rows give. Only after subjectThreadsReady answered true with nothing committed by another
/// connection since. Costs the subject's messages in one range of the mirror, no table row each.
std::vector<std::pair<ThreadID, double>> subjectThreads(SQLiteDatabase& db,
                                                        const AccountID& accountID,
                                                        const std::string& subject);

} // namespace ConnectionMirrors

} // namespace zarodido
