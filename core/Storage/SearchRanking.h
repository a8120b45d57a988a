#pragma once

// Serves no MailStore member directly: FullTextSearch ranks with it, the store's opening
// registers its functions on the connection.
//
// Finding the best-ranked matches of a search without reading and scoring every match in full.
// bm25 needs each matching message's length in tokens (a lookup in the index's size table), and
// the search's filters need the message's row (a lookup in messages); a common word matches most
// of the mailbox. So the matches are first collected from the index alone, phrase by phrase, in
// one pass over each phrase's entries (the same passes bm25 makes to count them): per match the
// weighted count of each term and the fewest tokens the message can hold (in each column where a
// term occurs, one more than the term's last position). From those, each match's best possible
// score is a bound (a longer message scores worse), and the matches are taken best bound first:
// only a match whose bound still reaches the page is scored exactly (one size lookup) and, when
// that score reaches the page, looked up for the filters. Once the page is full and the next bound
// is worse than the page's worst score, no later match can enter. The bound and the score are
// exact arithmetic on bm25's own formula, so the page is the same as scoring everything, ties of
// score and date included.

#include "Contracts/SearchQuery.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

class SQLiteDatabase;

namespace SearchRanking {

/// The column weights of the search's bm25, in the index's column order (subject, sender,
/// recipients, snippet, body).
inline constexpr std::array<double, 5> columnWeights = {10.0, 6.0, 3.0, 4.0, 1.0};

/// The collecting function, an FTS5 auxiliary function of message_search:
/// `<name>(message_search, ?)` with a pointer of type `collectionPointerType` to a Matches bound
/// as the argument. Called on any one row of a MATCH query, it fills the Matches from every row of
/// the query (each phrase's entries read once) and answers 1.
inline constexpr const char* collectFunction = "brisvane_collect_matches";
inline constexpr const char* collectionPointerType = "brisvane_matches";

/// Every message matching a search expression, from the index alone, with what bm25 needs.
struct Matches {
  /// The phrases of the expression (its quoted terms).
  std::size_t phraseCount = 0;
  /// Set before collecting: the phrases of the expression's last term (collect).
  std::size_t lastTermPhrases = 1;
  /// bm25's statistics: each phrase's inverse document frequency and the mean message length.
  std::vector<double> idf;
  double averageLength = 0;
  /// The matching messages, ascending.
  std::vector<int64_t> ids;
  /// Per message, each phrase's count weighted by its columns (phraseCount values a message).
  std::vector<double> frequencies;
  /// Per message, the fewest tokens it can hold.
  std::vector<double> shortestLengths;
  /// With an OR group for the last term (lastTermPhrases > 1), per message the phrases of the
  /// group that occur in it, one bit each (bit i: the group's phrase i); else empty.
  std::vector<uint32_t> lastTermWords;
};

/// Fills a Matches for a MATCH expression of message_search with the collecting function.
/// `lastTermPhrases` > 1: the expression's last term is an OR group of that many phrases (the
/// words a prefix starts, PrefixTerms), collected as the one phrase the prefix is: a message
/// matches when any of them occurs, and counts them all. Nothing matching gives no ids. Throws
/// the connection's MailError. The Matches are the calling thread's, valid until its next
/// collect: their memory (and that of the per-phrase lists behind them) is kept for the next
/// search, up to 64 MiB a buffer, since at tens of thousands of matches fresh memory costs more
/// than the search itself.
const Matches& collect(SQLiteDatabase& db, const std::string& matchExpression,
                       std::size_t lastTermPhrases = 1);

/// bm25 as FTS5 computes it, for message `index` of matches at `length` tokens.
double score(const Matches& matches, std::size_t index, double length);

/// A message of the page: its id, score and date (seconds since 1970).
struct Ranked {
  int64_t id = 0;
  double score = 0;
  double date = 0;
};

/// The best `limit` (at least 1) matches that `admit` admits, best first: smaller score, then
/// newer date, then higher id. `length` gives a message's length in tokens (none: the index has
/// no size for it, and its bound stands in); `admit` gives an admitted message's date, none for
/// one the search's filters leave out. Each is asked only for matches that may still reach the
/// page; neither is asked twice for one message.
std::vector<Ranked> best(const Matches& matches, std::size_t limit,
                         const std::function<std::optional<int64_t>(int64_t)>& length,
                         const std::function<std::optional<double>(int64_t)>& admit);

/// The indexed words the last (prefix) term of an expression starts.
struct PrefixTerms {
  /// At most `listLimit` of them (those words as plain terms match the same places as the
  /// prefix, each word read back as itself by the tokenizer).
  static constexpr std::size_t listLimit = 16;
  static_assert(listLimit <= 32, "a message's words of the group are one bit each of 32");
  /// The words, ascending, when `listed`.
  std::vector<std::string> words;
  /// `words` holds every indexed word the term starts: none (the expression matches nothing),
  /// one, or up to listLimit. False for more, or for a term the tokenizer does not read as one
  /// word.
  bool listed = false;
  /// The index merges the entries of every word the term starts before a statement searching the
  /// prefix gives its first match (it has no prefix entries of the term's length, 2 or 3
  /// characters), and again in every such statement.
  bool merged = false;
};

/// Looks the prefix term (as typed, e.g. "Sched") up in the index's vocabulary: read through the
/// table's tokenizer, then the indexed words from it on. Throws the connection's MailError.
PrefixTerms prefixTerms(SQLiteDatabase& db, const std::string& term);

/// Registers the collecting function and the excerpt function (SearchExcerpts) on the connection
/// (FTS5 auxiliary functions belong to one connection) and creates the connection's temporary view of the index's vocabulary
/// (temp.message_search_terms) that prefixTerms reads. Throws MailError storage/other when FTS5
/// is not available.
void registerFunctions(SQLiteDatabase& db);

} // namespace SearchRanking

} // namespace zarodido
