#include "Storage/FullTextSearch.h"

#include "Storage/MessageIndexColumns.h"
#include "Storage/SQLiteDatabase.h"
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

  // Only fixed text goes into the statement; the expression and every filter value are bound.
  std::string sql = std::string("SELECT ") + MessageColumns::listColumns +
                    ",\n       bm25(message_search, 10.0, 6.0, 3.0, 4.0, 1.0) AS score,\n"
                    "       snippet(message_search, -1, '‹', '›', '…', 12)\n"
                    "FROM message_search JOIN messages m ON m.id = message_search.rowid\n"
                    "WHERE message_search MATCH ? AND m.local_state != 'pendingDelete' AND "
                    "(m.flags_system & 8) = 0";
  SQLArguments args{*match};
  if (query.accountID) {
    sql += " AND m.account_id = ?";
    args.emplace_back(*query.accountID);
  }
  if (query.folderID) {
    sql += " AND m.folder_id = ?";
    args.emplace_back(*query.folderID);
  }
  if (query.unreadOnly)
    sql += " AND (m.flags_system & 17) = 0";
  if (query.hasAttachmentsOnly)
    sql += " AND m.has_attachments = 1";
  sql += " ORDER BY score, m.date DESC, m.id DESC LIMIT ?";
  args.emplace_back(limit);

  return db.query(sql, args, [](const SQLRow& row) {
    const int64_t flags = row.int_(8);
    const int64_t unread = (flags & 17) == 0 ? 1 : 0;
    SearchHit hit;
    hit.row = MessageColumns::decodeList(row, 1, unread);
    hit.rank = row.double_(12);
    hit.excerpt = row.optText(13);
    return hit;
  });
}

} // namespace zarodido::FullTextSearch
