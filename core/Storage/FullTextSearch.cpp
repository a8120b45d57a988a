#include "Storage/FullTextSearch.h"

#include "Storage/MessageIndexColumns.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/SearchRanking.h"
#include "Storage/StorageIndexer.h"

#include <algorithm>
#include <optional>
#include <string>

namespace zarodido::FullTextSearch {

std::vector<SearchHit> search(SQLiteDatabase& db, const SearchQuery& query) {
  const std::optional<std::string> match = StorageIndexer::matchExpression(query.text);
  if (!match)
    return {};
  const int64_t limit = std::clamp(query.limit, minimumLimit, maximumLimit);

  // Only fixed text goes into the statements; the expression and every filter value are bound.
  //
  // A common word matches tens of thousands of messages; reading each one's row for the filters
  // and scoring each one in full would cost a lookup of both per match. The candidate test
  // (SearchRanking) first rejects, from the term counts and positions alone, every match that can
  // no longer reach the page, then by the exact score; only the rest are looked up for the
  // filters, and those that pass count among the best, which raises the bar for the rest. SQLite
  // stops at the first false term of the CASE condition, so each step runs only when the ones
  // before it held. The inner statement runs as its own step (its LIMIT keeps SQLite from
  // merging it into the outer one or moving the outer condition into it), once per match.
  std::string filters = "m.id = message_search.rowid AND m.local_state != 'pendingDelete' AND "
                        "(m.flags_system & 8) = 0";
  const std::string candidate = SearchRanking::candidateFunction;
  SQLArguments args{limit, limit};
  if (query.accountID) {
    filters += " AND m.account_id = ?";
    args.emplace_back(*query.accountID);
  }
  if (query.folderID) {
    filters += " AND m.folder_id = ?";
    args.emplace_back(*query.folderID);
  }
  if (query.unreadOnly)
    filters += " AND (m.flags_system & 17) = 0";
  if (query.hasAttachmentsOnly)
    filters += " AND m.has_attachments = 1";
  args.emplace_back(limit);
  args.emplace_back(limit);
  args.emplace_back(*match);
  args.emplace_back(limit);
  // The excerpt (which reads and tokenizes the whole indexed text of its message) is made only
  // for kept matches; the columns of a row are evaluated in order, so step 3 sees step 2's answer.
  const std::string sql =
      "SELECT hit, score, excerpt FROM (\n"
      "  SELECT message_search.rowid AS hit,\n"
      "         CASE WHEN " +
      candidate + "(message_search, 0, ?, 10.0, 6.0, 3.0, 4.0, 1.0)\n" +
      "               AND " + candidate + "(message_search, 1, ?, 10.0, 6.0, 3.0, 4.0, 1.0)\n" +
      "               AND EXISTS (SELECT 1 FROM messages m WHERE " + filters + ")\n" +
      "               AND " + candidate + "(message_search, 2, ?)\n" +
      "              THEN bm25(message_search, 10.0, 6.0, 3.0, 4.0, 1.0) END AS score,\n"
      "         CASE WHEN " + candidate + "(message_search, 3, ?)\n" +
      "              THEN snippet(message_search, -1, '‹', '›', '…', 12) END AS excerpt\n"
      "  FROM message_search WHERE message_search MATCH ?\n"
      "  LIMIT -1 OFFSET 0)\n"
      "WHERE score IS NOT NULL\n"
      "ORDER BY score, (SELECT m.date FROM messages m WHERE m.id = hit) DESC, hit DESC LIMIT ?";
  struct RankedMatch {
    MessageID id;
    double score = 0;
    std::optional<std::string> excerpt;
  };
  const std::vector<RankedMatch> ranked = db.query(sql, args, [](const SQLRow& row) {
    return RankedMatch{MessageID(row.int_(0)), row.double_(1), row.optText(2)};
  });

  // The page's rows.
  std::vector<SearchHit> hits;
  hits.reserve(ranked.size());
  for (const RankedMatch& best : ranked) {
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
    hit->excerpt = best.excerpt;
    hits.push_back(std::move(*hit));
  }
  return hits;
}

} // namespace zarodido::FullTextSearch
