#include "Storage/FullTextSearch.h"

#include "Storage/MessageIndexColumns.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/SearchExcerpts.h"
#include "Storage/SearchRanking.h"
#include "Storage/StorageIndexer.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

namespace zarodido::FullTextSearch {

namespace {

// One read transaction over the search's statements (none when the caller has one open): the
// ranking, the excerpts and the rows read one state of the store, and the file's locks are taken
// once rather than for each of the few hundred lookups. It writes nothing; the end only lets the
// snapshot go.
class ReadSnapshot {
public:
  explicit ReadSnapshot(SQLiteDatabase& db) : db_(db), own_(db.transactionDepth() == 0) {
    if (own_)
      db_.execute("BEGIN");
  }
  ~ReadSnapshot() {
    if (!own_)
      return;
    try {
      db_.execute("COMMIT");
    } catch (...) {
      // Nothing was written; a failed end leaves nothing to undo.
    }
  }
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

  /// The transaction is this search's own: nothing the connection wrote is still uncommitted.
  bool own() const { return own_; }

private:
  SQLiteDatabase& db_;
  bool own_;
};

// The words of the quoted terms of `expression` as the index holds them, then the prefix's
// words: none when a term is not exactly one word to the index's tokenizer.
std::optional<std::vector<std::string>> indexedWords(SQLiteDatabase& db,
                                                     const std::string& expression,
                                                     const std::vector<std::string>& prefixWords) {
  std::vector<std::string> words;
  const SearchExcerpts::IndexTokenizer tokenizer(db.rawHandle());
  // The expression's terms stand between pairs of double quotes, which no term holds.
  for (std::size_t open = expression.find('"'); open != std::string::npos;) {
    const std::size_t close = expression.find('"', open + 1);
    if (close == std::string::npos)
      return std::nullopt;
    const std::optional<std::vector<std::string>> tokens =
        tokenizer.words(expression.substr(open + 1, close - open - 1));
    if (!tokens || tokens->size() != 1)
      return std::nullopt;
    words.push_back(tokens->front());
    open = expression.find('"', close + 1);
  }
  words.insert(words.end(), prefixWords.begin(), prefixWords.end());
  return words;
}

} // namespace

std::vector<SearchHit> search(SQLiteDatabase& db, const SearchQuery& query) {
  std::optional<std::string> match = StorageIndexer::matchExpression(query.text);
  if (!match)
    return {};
  const int64_t limit = std::clamp(query.limit, minimumLimit, maximumLimit);
  const ReadSnapshot snapshot(db);

  // The last term is a prefix. A prefix without entries of its own length makes the index merge
  // every word it starts in full before the first match, and again for every statement that
  // searches it. So the words it starts are looked up first (a few seeks): for one word, that
  // word as a plain term matches the same messages at the same places (so the same scores and
  // excerpts) and is read lazily; for a few, the matches are collected through an OR group of
  // them, which counts as the one phrase the prefix is.
  const std::size_t lastOpen = match->rfind('"', match->size() - 3);
  const std::string matchedBefore = match->substr(0, lastOpen);
  const SearchRanking::PrefixTerms prefix =
      SearchRanking::prefixTerms(db, match->substr(lastOpen + 1, match->size() - lastOpen - 3));
  if (prefix.listed && prefix.words.empty())
    return {};
  if (prefix.listed && prefix.words.size() == 1)
    *match = matchedBefore + '"' + prefix.words.front() + '"';
  // With several words, the terms before the prefix and an OR group of the words; FTS5 joins a
  // group to the terms before it only with an explicit AND.
  std::string collected = *match;
  if (prefix.listed && prefix.words.size() > 1) {
    collected = matchedBefore + (matchedBefore.empty() ? "(" : "AND (");
    for (std::size_t i = 0; i < prefix.words.size(); ++i)
      collected += (i == 0 ? "\"" : " OR \"") + prefix.words[i] + '"';
    collected += ')';
  }

  // In a read transaction of its own, the terms are read straight from the index when each is
  // one word as the index holds it (a phrase, or a prefix not listed, is left to FTS5).
  std::optional<std::vector<std::string>> words;
  if (snapshot.own() && prefix.listed)
    words = indexedWords(db, matchedBefore, prefix.words);

  // Only fixed text goes into the statements; the expression and every filter value are bound.
  const SearchRanking::Matches& matches = SearchRanking::collect(
      db, collected, prefix.listed ? std::max<std::size_t>(prefix.words.size(), 1) : 1,
      words ? &*words : nullptr);
  std::string admitted = "SELECT m.date FROM messages m WHERE m.id = ? AND "
                         "m.local_state != 'pendingDelete' AND (m.flags_system & 8) = 0";
  SQLArguments filterArgs;
  if (query.accountID) {
    admitted += " AND m.account_id = ?";
    filterArgs.emplace_back(*query.accountID);
  }
  if (query.folderID) {
    admitted += " AND m.folder_id = ?";
    filterArgs.emplace_back(*query.folderID);
  }
  if (query.unreadOnly)
    admitted += " AND (m.flags_system & 17) = 0";
  if (query.hasAttachmentsOnly)
    admitted += " AND m.has_attachments = 1";
  SearchRanking::IndexedSizes sizes(db);
  const std::vector<SearchRanking::Ranked> ranked = SearchRanking::best(
      matches, static_cast<std::size_t>(limit),
      [&](int64_t id) { return sizes.length(id); },
      [&](int64_t id) {
        SQLArguments args{id};
        args.insert(args.end(), filterArgs.begin(), filterArgs.end());
        return db.queryOne(admitted, args, [](const SQLRow& row) { return row.double_(0); });
      });
  if (ranked.empty())
    return {};

  // The excerpts, for the page only, from the places collected: each message's text is read and
  // tokenized (no lookup in the index, which seeks every term in every segment of it). A message
  // whose text or lengths are not where the index keeps them is looked up in the index, which
  // answers for it as it does.
  const auto lookedUp = [&](int64_t id) {
    return db.queryOne(std::string("SELECT ") + SearchExcerpts::excerptFunction +
                           "(message_search, -1, '‹', '›', '…', 12) FROM message_search WHERE "
                           "message_search MATCH ? AND message_search.rowid = ?",
                       {*match, id}, [](const SQLRow& row) { return row.optText(0); })
        .value_or(std::nullopt);
  };
  SearchExcerpts::CollectedExcerpts collectedExcerpts(db, matches, sizes, {"‹", "›", "…", 12});
  std::unordered_map<int64_t, std::optional<std::string>> excerpts;
  for (const SearchRanking::Ranked& hit : ranked) {
    std::optional<std::optional<std::string>> excerpt = collectedExcerpts(hit.id);
    excerpts[hit.id] = excerpt ? std::move(*excerpt) : lookedUp(hit.id);
  }

  // The page's rows.
  std::vector<SearchHit> hits;
  hits.reserve(ranked.size());
  for (const SearchRanking::Ranked& best : ranked) {
    std::optional<SearchHit> hit = db.queryOne(
        std::string("SELECT ") + MessageColumns::listColumns + " FROM messages m WHERE m.id = ?",
        {best.id}, [](const SQLRow& row) {
          const int64_t unread = (row.int_(8) & 17) == 0 ? 1 : 0;
          SearchHit found;
          found.row = MessageColumns::decodeList(row, 1, unread);
          return found;
        });
    if (!hit)
      continue;
    hit->rank = best.score;
    hit->excerpt = excerpts[best.id];
    hits.push_back(std::move(*hit));
  }
  return hits;
}

} // namespace zarodido::FullTextSearch
