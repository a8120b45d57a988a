#pragma once

// Serves MailStore::search.
//
// Full-text search of the stored mail over message_search: the user's words become a MATCH
// expression (StorageIndexer::matchExpression) that only ever searches for them, bound as a
// parameter like every other value; the statement itself is assembled from fixed pieces only.

#include "Contracts/SearchQuery.h"

#include <cstdint>
#include <vector>

namespace zarodido {

class SQLiteDatabase;

namespace FullTextSearch {

/// The bounds the query's limit is clamped to.
inline constexpr int64_t minimumLimit = 1;
inline constexpr int64_t maximumLimit = 500;

/// The stored messages matching every term of query.text (the last also as a prefix), within the
/// query's account, folder, unread and attachment filters, best bm25 score first (subject weighs
/// 10, sender 6, snippet 4, recipients 3, body 1), then newer date, then higher id; at most the
/// clamped limit. Messages pending deletion or flagged deleted are never answered. Each hit is a
/// single-message list row with an excerpt of the best-matching column, matched terms between
/// "‹" and "›" and "…" where text was left out. Text without a searchable term answers nothing
/// without using the connection: the store checks matchExpression first, so such a search needs
/// neither an open store nor a statement. Cost: every match is read once from the index with its
/// message row (for the filters); only matches that may still reach the page are scored in full
/// (SearchRanking), and only the hits returned are read again for their columns and excerpt.
/// Needs SearchRanking's functions on the connection (every store open registers them); fails
/// with the connection's error without them. Read only; runs without a transaction (the rows and
/// excerpts are read right after the ranking, on the same connection). Throws the
/// connection's MailError.
std::vector<SearchHit> search(SQLiteDatabase& db, const SearchQuery& query);

} // namespace FullTextSearch

} // namespace zarodido
