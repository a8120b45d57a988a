#pragma once

// Serves the message index and threading: which keys of a batch a point look-up finds, many keys
// tested by one statement instead of one statement per key. A first sync's chunk asks such a
// question for every new message (is this UID stored, this Message-ID, this subject key?), nearly
// always to hear "no".

#include "Storage/SQLiteDatabase.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zarodido::MessageIndexKeys {

/// How many keys one statement tests; the rest of its list is NULL, which matches nothing.
inline constexpr std::size_t keysPerStatement = 64;

/// The statement that gives each key (k.column1) for which "SELECT 1 FROM <probe>" finds a row;
/// probe names the statement's fixed arguments ?1 to ?<fixed> and the key k.column1, e.g.
/// "messages WHERE folder_id = ?1 AND uid = k.column1". Each key is tested for one row only, so a
/// key many rows share costs no more than another.
inline std::string statement(std::string_view probe, std::size_t fixed = 1) {
  std::string values;
  for (std::size_t n = 0; n < keysPerStatement; ++n)
    values += (n == 0 ? "(?" : ", (?") + std::to_string(n + fixed + 1) + ")";
  return "SELECT k.column1 FROM (VALUES " + values + ") k WHERE EXISTS (SELECT 1 FROM " +
         std::string(probe) + ")";
}

/// Runs sql (made by statement()) over keys, keysPerStatement at a time, with fixed as its fixed
/// arguments, and calls found with each row it gives (column 0 the key found). Throws the
/// connection's MailError.
template <class Found>
void findPresent(SQLiteDatabase& db, const std::string& sql, const SQLArguments& fixed,
                 const SQLArguments& keys, Found&& found) {
  for (std::size_t at = 0; at < keys.size(); at += keysPerStatement) {
    SQLArguments args = fixed;
    args.reserve(fixed.size() + keysPerStatement);
    for (std::size_t n = at; n < at + keysPerStatement; ++n)
      args.push_back(n < keys.size() ? keys[n] : SQLArgument(SQLValue::null()));
    db.query(sql, args, [&](const SQLRow& row) {
      found(row);
      return 0;
    });
  }
}

} // namespace zarodido::MessageIndexKeys
