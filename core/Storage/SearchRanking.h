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
// score and date included. The same passes keep each match's places, so that the page's
// excerpts need no further lookup in the index.

#include "Contracts/SearchQuery.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_blob;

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

  /// The places of each phrase as collected (the group's words each on its own, in the
  /// expression's order), for the page's excerpts: its length in tokens, and its entries
  /// `placeStarts[p]` up to `placeStarts[p + 1]` of `placeIDs` (ascending; a phrase after the
  /// first, and a word of a group that follows other phrases, only for the messages every phrase
  /// before it occurs in). Entry i's places are
  /// `places` from `placeEnds[i - 1]` (0 for the first) to `placeEnds[i]`, as the index writes a
  /// position list (SQLite varints: a place's offset plus 2, after the first place of a column
  /// other than the first a 1 and the column's number).
  std::vector<int> phraseSizes;
  std::vector<std::size_t> placeStarts;
  std::vector<int64_t> placeIDs;
  std::vector<uint32_t> placeEnds;
  std::vector<unsigned char> places;
};

/// Fills a Matches for a MATCH expression of message_search with the collecting function.
/// `lastTermPhrases` > 1: the expression's last term is an OR group of that many phrases (the
/// words a prefix starts, PrefixTerms), collected as the one phrase the prefix is: a message
/// matches when any of them occurs, and counts them all. Nothing matching gives no ids. Throws
/// the connection's MailError. The Matches are the calling thread's, valid until its next
/// collect: their memory (and that of the per-phrase lists behind them) is kept for the next
/// search, up to 64 MiB a buffer (the places' buffers together), since at tens of thousands of
/// matches fresh memory costs more than the search itself.
/// `indexedWords`, when given, are the expression's phrases as the words the index holds (one
/// word each, in the expression's order, the group's words last): the entries are then read
/// straight from the index (IndexPostings) where its layout allows, with FTS5's walk otherwise;
/// the same matches either way. Only for a caller in a read transaction of its own: FTS5 keeps
/// the connection's uncommitted writes in memory, where only its walk sees them.
const Matches& collect(SQLiteDatabase& db, const std::string& matchExpression,
                       std::size_t lastTermPhrases = 1,
                       const std::vector<std::string>* indexedWords = nullptr);

/// One place of a phrase in a message.
struct Place {
  int column = 0;
  int offset = 0;
  int phrase = 0;
};

/// Every place of message `id` (one of the matches) of every phrase, in the order FTS5 hands out
/// a row's matches: by column, then offset, then phrase. Phrases are numbered as
/// matches.phraseSizes, except that the words of the last term's OR group all count as the
/// group's first. Replaces `out`'s content.
void placesOf(const Matches& matches, int64_t id, std::vector<Place>& out);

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

/// Messages' lengths in tokens from the index's size table (one varint per column, SQLite's
/// form). The few hundred rows a search asks for are read through one blob handle moved from row
/// to row (a seek each), not a statement each. Throws the connection's MailError.
class IndexedSizes {
public:
  explicit IndexedSizes(SQLiteDatabase& db);
  ~IndexedSizes();
  IndexedSizes(const IndexedSizes&) = delete;
  IndexedSizes& operator=(const IndexedSizes&) = delete;

  /// The message's length summed over its columns, as bm25 sums it; none when the table has no
  /// row for it.
  std::optional<int64_t> length(int64_t id);
  /// The message's length in each of `columns` columns, as FTS5 reads them (each varint as 32
  /// bits); none when the table has no row for it or the row does not hold exactly that many.
  std::optional<std::vector<int>> columnLengths(int64_t id, int columns);

private:
  bool read(int64_t id);

  sqlite3* connection_;
  sqlite3_blob* blob_ = nullptr;
  std::vector<uint8_t> bytes_;
};

/// The indexed words the last (prefix) term of an expression starts.
struct PrefixTerms {
  /// At most `listLimit` of them (those words as plain terms match the same places as the
  /// prefix, each word read back as itself by the tokenizer). A correspondent's name is often
  /// also the start of a score of numbered addresses (name0, name1, …, name15): searched as
  /// their group rather than the prefix, whose entries the index merges for each statement.
  static constexpr std::size_t listLimit = 32;
  /// The words, ascending, when `listed`.
  std::vector<std::string> words;
  /// `words` holds every indexed word the term starts: none (the expression matches nothing),
  /// one, or up to listLimit. False for more, or for a term the tokenizer does not read as one
  /// word.
  bool listed = false;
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
