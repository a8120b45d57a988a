#pragma once

// Upkeep of the full-text table message_search: one row per stored message, its rowid the
// message's id. Nothing in the schema ties those rows to messages, so the store writes them itself,
// inside the caller's transaction (these functions open none).

#include "Contracts/MailAddress.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

class SQLiteDatabase;

namespace StorageIndexer {

/// The most UTF-8 bytes of body text indexed per message (512 KiB).
inline constexpr size_t bodyTextLimit = 524288;

/// Each address as its display name (when it has one) and its address, joined by one space; the
/// texts of all addresses joined by one space; "" for no addresses.
std::string addressText(const std::vector<MailAddress>& addresses);

/// text unchanged when its UTF-8 form fits bodyTextLimit; otherwise its first bodyTextLimit bytes
/// with a character cut in the middle replaced by one U+FFFD at the end.
std::string capped(std::string_view text);

/// Empties message_search and writes a row for every stored message: its subject, sender (From),
/// recipients (To then Cc), snippet ("" when none) and the stored plain text of its body, capped
/// ("" without a body). Address lists that do not decode count as empty. Reads every message into
/// memory before the first insert. Throws the connection's MailError at the first failing
/// statement; the caller's transaction then rolls back.
void rebuildAll(SQLiteDatabase& db);

}  // namespace StorageIndexer

}  // namespace zarodido
