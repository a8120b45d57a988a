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
/// single-message list row with an excerpt of the best-matching column (FTS5 snippet()'s of 12
/// tokens, taken by SearchExcerpts), matched terms between "‹" and "›" and "…" where text was
/// left out. Text without a searchable term answers nothing
/// without using the connection: the store checks matchExpression first, so such a search needs
/// neither an open store nor a statement. Cost: each term's index entries are read once
/// (SearchRanking::collect; straight from the index's pages when every term is one indexed word
/// and the search's read transaction is its own, through FTS5 otherwise); only matches that may still reach the page are scored in full and
/// looked up for the filters (SearchRanking::best); only the hits returned are read again for
/// their rows and excerpts, the excerpts from the places collected with the matches
/// (SearchExcerpts::CollectedExcerpts: the message's text read by id and tokenized only in the
/// columns that may hold a better one, up to their last match). A last term that only one
/// indexed word starts with is searched as that word, one that up to 32 start with as the OR
/// group of them (the same matches, scores and excerpts). Needs SearchRanking's functions on the
/// connection (every store open registers them); fails with the connection's error without
/// them. Read only: its statements run in one read transaction (deferred, nothing written; joined
/// when the caller has one open), so they see one state of the store. Throws the connection's
/// MailError.
std::vector<SearchHit> search(SQLiteDatabase& db, const SearchQuery& query);

} // namespace FullTextSearch

} // namespace zarodido
