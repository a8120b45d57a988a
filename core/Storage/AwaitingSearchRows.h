#pragma once

// Serves MailStore::storeSummariesSearchLater and writeAwaitingSearchRows, and the store's open.
//
// Messages stored without their search row yet, so that a first sync's rows are written and the
// folder listed before the search index takes them in, all at once: the index's cost per message
// is a fraction in one large transaction of what it is beside each chunk's rows (a chunk's rows
// make a segment the index's merging reads and writes again many times over).
//
// The ids of such messages are noted in the settings table (key `noteKey`, ascending id ranges
// "first-last" joined by ","), in the transaction that stores the messages, so the note is as
// durable as the rows; each message's search texts are kept beside it in the connection's
// temporary schema, so the row written later is the one the message index would have written then.
// A connection that ends first (a crash, a kill) loses the texts, not the note: the next one makes
// them from the stored message, as a re-index does. The store writes what is noted when it opens.
//
// Every function runs on the connection inside the caller's transaction and opens none of its
// own; a failing statement throws the connection's MailError and the caller rolls back.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace zarodido {

class SQLiteDatabase;

namespace AwaitingSearchRows {

/// The settings key of the note.
inline constexpr std::string_view noteKey = "searchrows:awaiting";

/// The texts of a message's search row, as StorageIndexer::index makes them; its body is "".
struct Texts {
  std::string subject;
  std::string sender;
  std::string recipients;
  std::string snippet;
};

/// Adds the messages (by id) to the note and keeps their texts. Nothing for none.
void note(SQLiteDatabase& db, const std::map<int64_t, Texts>& messages);

/// Whether the note names any message.
bool any(SQLiteDatabase& db);

/// Writes the search rows of the noted messages, lowest id first, until `limit` stored messages
/// have been taken (at least one), and takes them off the note: a message's kept texts, or, when
/// the connection has none, its stored subject, addresses and snippet and its stored body text
/// (capped), as a re-index writes them. A noted message that is no longer stored, or that has a
/// search row already (a body saved since, an update), is passed over. A note that cannot be read
/// counts as naming every stored message. Returns whether the note names more. Costs the taken
/// messages' rows and one index insert each.
bool write(SQLiteDatabase& db, std::size_t limit);

} // namespace AwaitingSearchRows

} // namespace zarodido
