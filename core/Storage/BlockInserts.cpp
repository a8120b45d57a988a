/*
 * Builds one INSERT text per block size and spreads a flat list of values over them, largest size
 * first. As the sizes end with 1, no row is left over: 200 rows go as 128, 64 and 8.
 */
#include "Storage/BlockInserts.h"

#include <iterator>

namespace zarodido::BlockInserts {

Statements statements(const std::string& head, const std::string& row, const std::string& tail) {
  Statements made;
  for (std::size_t k = 0; k < rowCounts.size(); ++k) {
    std::string& sql = made[k];
    sql = head + " VALUES " + row;
    for (std::size_t n = 1; n < rowCounts[k]; ++n)
      sql += ", " + row;
    sql += tail;
  }
  return made;
}

void insert(SQLiteDatabase& db, const Statements& statements, std::size_t columns,
            SQLArguments& args) {
  const std::size_t rows = args.size() / columns;
  std::size_t at = 0;
  SQLArguments block;
  for (std::size_t k = 0; k < rowCounts.size() && at < rows; ++k) {
    // Sizes above rows fit no block, so nothing has been written yet when this matches.
    if (rows == rowCounts[k]) { // one block, the usual case: bound as they are
      db.run(statements[k], args);
      break;
    }
    for (; rows - at >= rowCounts[k]; at += rowCounts[k]) {
      const auto from = args.begin() + static_cast<std::ptrdiff_t>(at * columns);
      // Moved, not copied, so args holds spent values until it is cleared below.
      block.assign(std::make_move_iterator(from),
                   std::make_move_iterator(
                       from + static_cast<std::ptrdiff_t>(rowCounts[k] * columns)));
      db.run(statements[k], block);
    }
  }
  args.clear();
}

} // namespace zarodido::BlockInserts
