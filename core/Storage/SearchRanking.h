#pragma once

// Serves no MailStore member directly: FullTextSearch ranks with it, the store's opening
// registers it on the connection.
//
// Finding the best-ranked matches of a search without reading and scoring every match in full.
// bm25 needs each matching message's length in tokens (a lookup in the index's size table), and
// the search's filters need the message's row (a lookup in messages); a common word matches tens
// of thousands of messages. The candidate test registered here runs in the search's statement
// in steps per match. First, from the match's term counts and positions alone, it bounds the
// best score the message could reach (a longer message scores worse, and each column where a
// term occurs holds at least one more token than the term's last position) and rejects the
// match when that bound is already worse than the best `limit` exact scores of messages that
// passed the filters so far in the same search. Next the exact score (one size lookup) is held
// against the same bar. Only a match that still may reach the page is looked up for the
// filters, and one that passes them counts among the best, which raises the bar for the rest.
// The bound is exact arithmetic on bm25's own formula, so the best `limit` messages, ties
// included, are never rejected: the page is the same as scoring everything.

#include <string>

namespace zarodido {

class SQLiteDatabase;

namespace SearchRanking {

/// The candidate test, as an FTS5 auxiliary function of message_search:
/// `<name>(message_search, step, limit, w1, ..., w5)` with the search's page size and the five
/// column weights of its bm25. Step 0 answers whether the current match may still reach the best
/// `limit` by its bound, step 1 by its exact score (which it keeps); neither changes the bar.
/// Step 2, for a match that passed steps 0 and 1 and every filter of the search, counts the
/// score step 1 kept among the best and answers 1. Step 3 answers 1 when step 2 counted the
/// current match (for the columns only such matches need, such as the excerpt). Steps 0 to 2 at
/// most once per match, in order; step 2 without step 1 on the same match is an error.
inline constexpr const char* candidateFunction = "brisvane_bm25_candidate";

/// Registers the candidate test on the connection (FTS5 auxiliary functions belong to one
/// connection). Throws MailError storage/other when FTS5 is not available.
void registerFunctions(SQLiteDatabase& db);

} // namespace SearchRanking

} // namespace zarodido
