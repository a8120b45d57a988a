#include "Storage/MessageList.h"

#include "Storage/MessageIndexColumns.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zarodido::MessageList {

namespace {

const std::string listStoredSelect = std::string("SELECT ") + MessageColumns::storedColumns;

/// Unread throughout the lists: neither the seen bit (1) nor the draft bit (16).
constexpr int64_t listUnreadMask = 17;

bool listRowIsUnread(const MessageListRow& row) {
  return (row.flags.system.rawValue & listUnreadMask) == 0;
}

void listAppend(SQLArguments& into, const SQLArguments& from) {
  into.insert(into.end(), from.begin(), from.end());
}

} // namespace

std::optional<StoredMessage> message(SQLiteDatabase& db, const MessageID& id) {
  return db.queryOne(listStoredSelect + " FROM messages m WHERE m.id = ?", {id},
                     MessageColumns::decode);
}

std::vector<StoredMessage> messages(SQLiteDatabase& db, const std::vector<MessageID>& ids) {
  std::vector<StoredMessage> found;
  for (const MessageID& id : ids) {
    if (auto stored = message(db, id))
      found.push_back(std::move(*stored));
  }
  return found;
}

std::vector<StoredMessage> messages(SQLiteDatabase& db, const AccountID& accountID,
                                    const InternetMessageID& internetMessageID) {
  return db.query(listStoredSelect +
                      " FROM messages m WHERE m.account_id = ? AND m.message_id_key = ? "
                      "ORDER BY m.id",
                  {accountID, internetMessageID.normalizedKey()}, MessageColumns::decode);
}

ThreadID resolveThread(SQLiteDatabase& db, const ThreadID& id) {
  const auto redirected =
      db.scalarInt("SELECT new_id FROM thread_redirects WHERE old_id = ?", {id});
  return redirected ? ThreadID(*redirected) : id;
}

std::vector<StoredMessage> thread(SQLiteDatabase& db, const ThreadID& id) {
  const ThreadID resolved = resolveThread(db, id);
  return db.query(listStoredSelect + " FROM messages m WHERE m.thread_id = ? ORDER BY m.date, m.id",
                  {resolved}, MessageColumns::decode);
}

Filter listFilter(SQLiteDatabase& db, const MessageQuery& query, ListTable table) {
  const std::string a = table == ListTable::listed ? "m" : table == ListTable::counted ? "g" : "n";
  std::vector<std::string> conditions = {a + ".local_state != 'pendingDelete'",
                                         "(" + a + ".flags_system & 8) = 0"};
  SQLArguments args;
  const std::string notTrashOrJunk =
      a + ".folder_id NOT IN (SELECT id FROM folders WHERE role IN ('trash', 'junk'))";

  const MessageQuery::Scope& scope = query.scope;
  if (const auto* folder = scope.as<MessageQuery::Scope::Folder>()) {
    conditions.push_back(a + ".folder_id = ?");
    args.emplace_back(folder->folderID);
  } else if (const auto* role = scope.as<MessageQuery::Scope::Role>()) {
    if (role->accountID) {
      conditions.push_back(
          a + ".folder_id IN (SELECT id FROM folders WHERE role = ? AND account_id = ?)");
      args.emplace_back(std::string(toString(role->role)));
      args.emplace_back(*role->accountID);
    } else {
      conditions.push_back(a + ".folder_id IN (SELECT id FROM folders WHERE role = ?)");
      args.emplace_back(std::string(toString(role->role)));
    }
  } else if (const auto* account = scope.as<MessageQuery::Scope::Account>()) {
    conditions.push_back(a + ".account_id = ?");
    args.emplace_back(account->accountID);
    conditions.push_back(notTrashOrJunk);
  } else if (const auto* threadScope = scope.as<MessageQuery::Scope::Thread>()) {
    conditions.push_back(a + ".thread_id = ?");
    args.emplace_back(resolveThread(db, threadScope->threadID));
  } else {
    conditions.push_back("(" + a + ".flags_system & 4) != 0");
    conditions.push_back(notTrashOrJunk);
  }
  if (query.unreadOnly)
    conditions.push_back("(" + a + ".flags_system & 17) = 0");
  if (query.hasAttachmentsOnly)
    conditions.push_back(a + ".has_attachments = 1");

  Filter filter;
  for (const std::string& condition : conditions) {
    if (!filter.sql.empty())
      filter.sql += " AND ";
    filter.sql += condition;
  }
  filter.args = std::move(args);
  return filter;
}

namespace {

/// Newest first: a later date, then a higher id (the order of every list but a thread's).
bool listedBefore(const MessageListRow& a, const MessageListRow& b) {
  if (a.date != b.date) return a.date > b.date;
  return a.id.rawValue() > b.id.rawValue();
}

/// Up to `count` rows of the query, newest first, strictly after the cursor. The listed rows are
/// those of `listed` (the query itself, or the query narrowed to one of its folders); the thread
/// counts and the newer-message test of a grouped list always take the query's own scope.
std::vector<MessageListRow> listedRows(SQLiteDatabase& db, const MessageQuery& query,
                                       const MessageQuery& listed, int64_t count) {
  const std::string columns = MessageColumns::listColumns;
  // A folder's rows come from its date index, walked from the top and left after the page, under
  // any table statistics; unread ones from the index that holds only those, so that a folder of
  // read mail is not read through to find its few unread messages.
  std::string listedTable = "messages m";
  if (listed.scope.kind() == MessageQuery::Scope::Case::folder) {
    listedTable += listed.unreadOnly ? " INDEXED BY idx_messages_folder_unread_date"
                                     : " INDEXED BY idx_messages_folder_date";
  }
  std::string cursorSQL;
  SQLArguments cursorArgs;
  if (query.cursor) {
    cursorSQL = " AND (m.date < ? OR (m.date = ? AND m.id < ?))";
    cursorArgs = {query.cursor->date, query.cursor->date, query.cursor->id};
  }

  if (!query.groupByThread) {
    const Filter filter = listFilter(db, listed, ListTable::listed);
    SQLArguments args = filter.args;
    listAppend(args, cursorArgs);
    args.emplace_back(count);
    return db.query("SELECT " + columns + " FROM " + listedTable + "\nWHERE " + filter.sql +
                        cursorSQL + " ORDER BY m.date DESC, m.id DESC LIMIT ?",
                    args, [](const SQLRow& row) {
                      const bool unread = (row.int_(8) & listUnreadMask) == 0;
                      return MessageColumns::decodeList(row, 1, unread ? 1 : 0);
                    });
  }

  const Filter counting = listFilter(db, query, ListTable::counted);
  const Filter listedFilter = listFilter(db, listed, ListTable::listed);
  const Filter newer = listFilter(db, query, ListTable::newer);
  // The counts and the newer-message test reach a thread's messages through the thread's
  // indexes, whatever the scope: a folder's index would make each listed row scan the folder.
  // The newer-message test is a range on (date, id) within the thread, so each candidate row
  // costs one index step instead of a walk over its whole thread (a thread of thousands of
  // messages in one folder would otherwise make the page quadratic in its size).
  const std::string sql =
      "SELECT " + columns +
      ",\n  (SELECT COUNT(*) FROM messages g INDEXED BY idx_messages_thread_date WHERE "
      "g.thread_id = m.thread_id AND " +
      counting.sql +
      "),\n  (SELECT COUNT(*) FROM messages g INDEXED BY idx_messages_thread_date WHERE "
      "g.thread_id = m.thread_id AND " +
      counting.sql + " AND (g.flags_system & 17) = 0)\nFROM " + listedTable + "\nWHERE " +
      listedFilter.sql + cursorSQL +
      "\n  AND NOT EXISTS (SELECT 1 FROM messages n INDEXED BY idx_messages_thread_date WHERE "
      "n.thread_id = m.thread_id AND (n.date, n.id) > (m.date, m.id) AND " +
      newer.sql + ")\nORDER BY m.date DESC, m.id DESC LIMIT ?";
  SQLArguments args = counting.args;
  listAppend(args, counting.args);
  listAppend(args, listedFilter.args);
  listAppend(args, cursorArgs);
  listAppend(args, newer.args);
  args.emplace_back(count);
  return db.query(sql, args, [](const SQLRow& row) {
    return MessageColumns::decodeList(row, row.int_(12), row.int_(13));
  });
}

/// The folders a role scope spans, by ascending id.
std::vector<FolderID> roleFolders(SQLiteDatabase& db, const MessageQuery::Scope::Role& role) {
  auto decode = [](const SQLRow& row) { return FolderID(row.int_(0)); };
  if (role.accountID) {
    return db.query("SELECT id FROM folders WHERE role = ? AND account_id = ? ORDER BY id",
                    {std::string(toString(role.role)), *role.accountID}, decode);
  }
  return db.query("SELECT id FROM folders WHERE role = ? ORDER BY id",
                  {std::string(toString(role.role))}, decode);
}

} // namespace

MessageListPage list(SQLiteDatabase& db, const MessageQuery& query) {
  const int64_t limit = std::clamp<int64_t>(query.limit, 1, maxPageSize);
  MessageListPage page;

  if (query.scope.kind() == MessageQuery::Scope::Case::thread) {
    const Filter filter = listFilter(db, query, ListTable::listed);
    page.rows = db.query("SELECT " + std::string(MessageColumns::listColumns) +
                             " FROM messages m WHERE " + filter.sql +
                             " ORDER BY m.date ASC, m.id ASC LIMIT 500",
                         filter.args,
                         [](const SQLRow& row) { return MessageColumns::decodeList(row, 0, 0); });
    const auto total = static_cast<int64_t>(page.rows.size());
    const auto unread =
        static_cast<int64_t>(std::count_if(page.rows.begin(), page.rows.end(), listRowIsUnread));
    for (MessageListRow& row : page.rows) {
      row.threadMessageCount = total;
      row.threadUnreadCount = unread;
    }
    return page;
  }

  if (const auto* role = query.scope.as<MessageQuery::Scope::Role>()) {
    // A role's folders are listed one at a time, each walking its folder's date index from the
    // top and stopping after the page: asked as one statement over all of them, the rows of
    // several folders cannot come out of one index in date order, so every message of the role
    // would be read (and, grouped, have its thread counted) and sorted before the first row.
    // The pages of the folders are merged; each folder's first `limit + 1` rows hold every row
    // the merged page can take from it.
    for (const FolderID& folder : roleFolders(db, *role)) {
      MessageQuery narrowed = query;
      narrowed.scope = MessageQuery::Scope::folder(folder);
      std::vector<MessageListRow> rows = listedRows(db, query, narrowed, limit + 1);
      std::vector<MessageListRow> merged;
      merged.reserve(page.rows.size() + rows.size());
      std::merge(std::make_move_iterator(page.rows.begin()),
                 std::make_move_iterator(page.rows.end()), std::make_move_iterator(rows.begin()),
                 std::make_move_iterator(rows.end()), std::back_inserter(merged), listedBefore);
      if (static_cast<int64_t>(merged.size()) > limit + 1)
        merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(limit + 1), merged.end());
      page.rows = std::move(merged);
    }
  } else {
    page.rows = listedRows(db, query, query, limit + 1);
  }

  if (static_cast<int64_t>(page.rows.size()) > limit) {
    page.rows.pop_back();
    page.nextCursor = PageCursor{page.rows.back().date, page.rows.back().id};
  }
  return page;
}

} // namespace zarodido::MessageList
