// The store's full-text search.

#include "Storage/FullTextSearch.h"
#include "Storage/SQLiteMailStore.h"
#include "Storage/StorageIndexer.h"

namespace zarodido {

std::vector<SearchHit> SQLiteMailStore::search(const SearchQuery& query) {
  // Text without a searchable term answers nothing and costs no statement; a cancelled caller
  // still learns that it was cancelled.
  if (!StorageIndexer::matchExpression(query.text))
    return runChecked([] { return std::vector<SearchHit>{}; });
  return read([&](SQLiteDatabase& db) { return FullTextSearch::search(db, query); });
}

} // namespace zarodido
