#pragma once

// Serves the message index and the other bulk writes of a sync's chunk: many rows to one INSERT.
// What a statement costs besides its rows (its cursors on the table and each of its indexes, the
// foreign-key look-ups, binding and resetting) then counts once per block instead of once per
// row.

#include "Storage/SQLiteDatabase.h"

#include <array>
#include <cstddef>
#include <string>

namespace zarodido::BlockInserts {

/// The row counts an INSERT is prepared for, largest first: each count up to 8 (a message's own
/// few side rows in one statement) and the powers of two up to 128. A longer list goes in the
/// largest blocks that fit, so each table keeps at most this many statement texts in the
/// connection's cache.
inline constexpr std::array<std::size_t, 12> rowCounts = {128, 64, 32, 16, 8, 7, 6, 5, 4, 3, 2, 1};

/// For each entry of rowCounts, the INSERT of that many rows.
using Statements = std::array<std::string, rowCounts.size()>;

/// head, " VALUES ", row repeated (joined by ", ") and tail, for each count.
Statements statements(const std::string& head, const std::string& row,
                      const std::string& tail = "");

/// Writes args, rows of `columns` values each in order, with the fewest statements; leaves args
/// empty. Throws the connection's MailError at the first failing statement (the rows before it
/// are written).
void insert(SQLiteDatabase& db, const Statements& statements, std::size_t columns,
            SQLArguments& args);

} // namespace zarodido::BlockInserts
