#pragma once

// Serves MailStore::storeSummaries and storeFetchedBodies: the sync's chunks of summaries and
// batches of bodies, each with its attachment lists and side records, written by the same
// functions as the single-message operations (MessageIndex::upsert, StoredBodies) inside the
// caller's one transaction.
//
// Every function runs on the connection inside its caller's transaction and opens none of its
// own; on any failure it throws MailError and the caller rolls back.

#include "Contracts/BulkWriting.h"
#include "Storage/StorageIndexer.h"

#include <string_view>
#include <vector>

namespace zarodido {

class SQLiteDatabase;

namespace BulkWrites {

/// The body of storeSummaries: MessageIndex::upsert of the summaries' fields, then for each
/// summary that inserted a row its attachment list (when not empty) and its side records, then
/// the search rows, those of the inserted rows left awaiting with NewMessages::later (the body of
/// storeSummariesSearchLater). Throws what upsert throws.
std::vector<MessageUpsertResult>
storeSummaries(SQLiteDatabase& db, const std::vector<SummaryToStore>& summaries,
               StorageIndexer::DeferredRows::NewMessages newRows =
                   StorageIndexer::DeferredRows::NewMessages::now);

/// The body of storeFetchedBodies: each body whose message row exists is stored with its
/// attachment list, attachment mark and settings; the ids of the others are answered in input
/// order. Checks for cancellation once every 256 bodies. Throws storage/other "encode failed"
/// and the connection's errors.
std::vector<MessageID> storeFetchedBodies(SQLiteDatabase& db,
                                          const std::vector<FetchedBodyToStore>& bodies);

/// Stores value under key in the settings table, replacing what the key held.
void writeSetting(SQLiteDatabase& db, std::string_view key, const std::vector<uint8_t>& value);

} // namespace BulkWrites

} // namespace zarodido
