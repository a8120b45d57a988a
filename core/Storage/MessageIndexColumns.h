#pragma once

// The two row decoders of the message index: the full stored message (24 columns) and the list row
// (12 columns). Every read of messages selects one of the column lists below, in its order, and
// hands the row here, so the stored forms are read in one place.

#include "Contracts/MessageListRow.h"
#include "Contracts/StoredMessage.h"

#include <cstdint>

namespace zarodido {

class SQLRow;

namespace MessageColumns {

/// "m.id, m.thread_id, ..., m.local_state": the 24 columns decode reads, for messages aliased m.
extern const char* const storedColumns;
/// "m.id, m.thread_id, ..., m.local_state": the 12 columns decodeList reads, for messages aliased
/// m.
extern const char* const listColumns;

/// A stored message from a row of storedColumns. Never fails: NULL or unreadable values read as
/// their empties (empty account text, no UID, empty lists, no keywords, absent optionals); a UID
/// outside 0...4294967295 is clamped into it; a Message-ID that the normalising constructor
/// rejects reads as none; a negative mod-sequence (never written by the store) reads as 0; a state
/// text outside its value set reads as notFetched or synced.
StoredMessage decode(const SQLRow& row);

/// A list row from a row of listColumns, with the two counts given. Never fails: `from` is the
/// first stored From address (none when the list is empty or unreadable), unreadable keywords
/// read as none, an unknown local state as synced.
MessageListRow decodeList(const SQLRow& row, int64_t threadMessageCount, int64_t threadUnreadCount);

} // namespace MessageColumns

} // namespace zarodido
