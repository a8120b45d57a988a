#pragma once

// The read side of the message index: stored messages by row id and by Message-ID, whole threads,
// and pages of message lists (one row per message or per thread), paged by a keyset cursor on
// (date, id) newest first.
//
// Every function only reads: it runs its statements on the connection as they are, opens no
// transaction and writes nothing (the store's read routine does the cancellation and closed-store
// checks first). A failing statement throws the connection's MailError and no partial result is
// returned. Lists hide messages pending deletion and messages with the deleted bit; lookups by id
// and whole-thread reads return every row whatever its state or flags.

#include "Contracts/Identifiers.h"
#include "Contracts/InternetMessageID.h"
#include "Contracts/MessageListRow.h"
#include "Contracts/MessageQuery.h"
#include "Contracts/StoredMessage.h"
#include "Storage/SQLiteDatabase.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

namespace MessageList {

/// The largest page a list returns, and the most rows a thread-scope list reads.
inline constexpr int64_t maxPageSize = 500;

/// The WHERE conditions of a query's scope and filters, written against one table alias, with the
/// arguments of their placeholders in order.
struct Filter {
  std::string sql;
  SQLArguments args;
};

/// The message with this row id, or none.
std::optional<StoredMessage> message(SQLiteDatabase& db, const MessageID& id);

/// The messages with these ids in the order given: ids without a row are left out, an id given
/// twice yields its row twice. An empty list runs no statement.
std::vector<StoredMessage> messages(SQLiteDatabase& db, const std::vector<MessageID>& ids);

/// Every stored copy of the message in the account (any folder), matched by the Message-ID's
/// normalised key, lowest row id first.
std::vector<StoredMessage> messages(SQLiteDatabase& db, const AccountID& accountID,
                                    const InternetMessageID& internetMessageID);

/// The live thread an id names: the id a merge redirected it to (one hop), else the id itself.
ThreadID resolveThread(SQLiteDatabase& db, const ThreadID& id);

/// Every message of the thread (after resolveThread), oldest first, equal dates by lower id; rows
/// pending move or deletion and rows with the deleted bit included. No limit.
std::vector<StoredMessage> thread(SQLiteDatabase& db, const ThreadID& id);

/// The message tables a list statement names, each under its own alias: the rows listed ("m"), the
/// rows counted per thread ("g") and the newer rows of a thread ("n").
enum class ListTable { listed, counted, newer };

/// The conditions of the query against the table's alias: not pending deletion, deleted bit
/// clear, the scope (a thread scope resolves its id through resolveThread; account and starred
/// scopes leave out trash and junk folders), then unreadOnly (neither seen nor draft) and
/// hasAttachmentsOnly.
Filter listFilter(SQLiteDatabase& db, const MessageQuery& query, ListTable table);

/// One page of the query. The limit is clamped to 1...maxPageSize. A thread scope ignores the
/// cursor, the limit and groupByThread: it lists up to maxPageSize matching messages oldest first,
/// each carrying the count of rows returned and of unread ones among them, and never a next
/// cursor. Other scopes list newest first (date, then id, descending), strictly after the cursor;
/// one row per message (counts 1 and 1 or 0), or with groupByThread one row per thread: its newest
/// matching message, with the number of its messages that match and of those unread. nextCursor
/// is the last row's date and id when at least one more row follows, else none. With storedAfter
/// (any scope) the rows are the scope's messages with a higher row id, one per message, lowest id
/// first, read along the row ids; the cursor and groupByThread are not used.
/// A folder's page walks the folder's date index from the top or the cursor and stops after the
/// page (an unread list of a folder with few unread messages reads those through the state index
/// and sorts them); a role scope does so once per folder of the role and merges the folders'
/// pages. So the first page of a box costs the same whatever the box holds below it. A grouped
/// page costs one step per candidate row plus, per thread met, the size of that thread: linear
/// in a thread's size, never quadratic.
MessageListPage list(SQLiteDatabase& db, const MessageQuery& query);

} // namespace MessageList

} // namespace zarodido
