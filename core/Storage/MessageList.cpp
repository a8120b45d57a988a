#include "Storage/MessageList.h"

#include "Storage/MessageIndexColumns.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_set>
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

/// Unread lists of a folder holding at most this many unread messages read them through the
/// folder's state index; larger ones walk its date index (see unreadSource).
constexpr int64_t unreadReadWhole = 2048;

/// Where a page's candidate rows come from: a walk of the folder's date index (or, for scopes
/// other than a folder, whatever the planner takes), or the folder's unread rows by state.
struct RowSource {
  std::string table = "messages m";
  bool unreadByState = false;
};

/// The rows of `listed`. A folder's rows come from its date index, walked from the top and left
/// after the page, under any table statistics. Its unread rows are spread over that index: when
/// the folder holds few, they are looked up in the state index instead (one exact range per local
/// state and flag set that a listed unread row can have, as the store writes them: synced or
/// pending a move, with no flag but answered or flagged) and sorted for the page; a folder with
/// many unread messages reaches a page of them soon enough on the date index.
RowSource rowSource(SQLiteDatabase& db, const MessageQuery& listed, int64_t count) {
  const auto* folder = listed.scope.as<MessageQuery::Scope::Folder>();
  if (!folder)
    return {};
  if (listed.unreadOnly) {
    const auto counts = db.queryOne("SELECT unread_count, total_count FROM folders WHERE id = ?",
                                    {folder->folderID}, [](const SQLRow& row) {
                                      return std::make_pair(row.int_(0), row.int_(1));
                                    });
    const int64_t unread = counts ? counts->first : 0;
    const int64_t total = counts ? counts->second : 0;
    if (unread <= unreadReadWhole || unread * unread <= 16 * count * total)
      return {"messages m INDEXED BY idx_messages_folder_state", true};
  }
  return {"messages m INDEXED BY idx_messages_folder_date", false};
}

std::string positionSQL(const std::optional<PageCursor>& position, SQLArguments& args) {
  if (!position)
    return "";
  args.emplace_back(position->date);
  args.emplace_back(position->date);
  args.emplace_back(position->id);
  return " AND (m.date < ? OR (m.date = ? AND m.id < ?))";
}

MessageListRow decodeSingleRow(const SQLRow& row) {
  const bool unread = (row.int_(8) & listUnreadMask) == 0;
  return MessageColumns::decodeList(row, 1, unread ? 1 : 0);
}

/// Up to `count` rows of `listed` (with its source) newest first, strictly after position, one
/// row per message.
std::vector<MessageListRow> candidateRows(SQLiteDatabase& db, const Filter& listedFilter,
                                          const RowSource& source,
                                          const std::optional<PageCursor>& position,
                                          int64_t count) {
  const std::string columns = MessageColumns::listColumns;
  if (!source.unreadByState) {
    SQLArguments args = listedFilter.args;
    const std::string after = positionSQL(position, args);
    args.emplace_back(count);
    return db.query("SELECT " + columns + " FROM " + source.table + "\nWHERE " +
                        listedFilter.sql + after + " ORDER BY m.date DESC, m.id DESC LIMIT ?",
                    args, decodeSingleRow);
  }
  // Each range is an equality on every column of the index, so no table statistics can turn it
  // into a walk of the folder; only the rows' dates are read before the page is chosen.
  struct Key {
    double date;
    int64_t id;
  };
  std::vector<Key> keys;
  for (const char* state : {"synced", "pendingMove"}) {
    for (int64_t flags : {0, 2, 4, 6}) {
      SQLArguments args = listedFilter.args;
      const std::string after = positionSQL(position, args);
      args.emplace_back(std::string(state));
      args.emplace_back(flags);
      for (const Key& key : db.query(
               "SELECT m.date, m.id FROM " + source.table + "\nWHERE " + listedFilter.sql +
                   after + " AND m.local_state = ? AND m.flags_system = ?",
               args, [](const SQLRow& row) { return Key{row.double_(0), row.int_(1)}; })) {
        keys.push_back(key);
      }
    }
  }
  const auto newer = [](const Key& a, const Key& b) {
    return a.date != b.date ? a.date > b.date : a.id > b.id;
  };
  const std::size_t taken = std::min(keys.size(), static_cast<std::size_t>(count));
  std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(taken), keys.end(),
                    newer);
  std::vector<MessageListRow> rows;
  rows.reserve(taken);
  for (std::size_t i = 0; i < taken; ++i) {
    if (auto row = db.queryOne("SELECT " + columns + " FROM messages m WHERE m.id = ?",
                               {keys[i].id}, decodeSingleRow)) {
      rows.push_back(std::move(*row));
    }
  }
  return rows;
}

/// Up to `count` rows of the query, newest first, strictly after the cursor. The listed rows are
/// those of `listed` (the query itself, or the query narrowed to one of its folders); the thread
/// counts and the newer-message test of a grouped list always take the query's own scope.
std::vector<MessageListRow> listedRows(SQLiteDatabase& db, const MessageQuery& query,
                                       const MessageQuery& listed, int64_t count) {
  const RowSource source = rowSource(db, listed, count);
  const Filter listedFilter = listFilter(db, listed, ListTable::listed);
  if (!query.groupByThread)
    return candidateRows(db, listedFilter, source, query.cursor, count);

  // Grouped: the candidates are walked newest first, and the first row met of each thread is its
  // newest in the listed scope; later rows of a thread met before are passed over without a
  // statement. The newest in the listed scope is the thread's newest in the query's scope unless
  // a newer one lies above the cursor or in another folder of a role: only then is the thread
  // asked, once. So a page costs its candidate rows plus, per thread met, the size of that
  // thread (through the thread index): linear in a thread's size, never quadratic.
  const Filter counting = listFilter(db, query, ListTable::counted);
  const Filter newer = listFilter(db, query, ListTable::newer);
  const bool askNewer =
      query.cursor.has_value() || query.scope.kind() != listed.scope.kind();
  const std::string newerSQL =
      "SELECT 1 FROM messages n INDEXED BY idx_messages_thread WHERE n.thread_id = ? AND " +
      newer.sql + " AND (n.date > ? OR (n.date = ? AND n.id > ?)) LIMIT 1";
  const std::string countSQL =
      "SELECT COUNT(*), COALESCE(SUM((g.flags_system & 17) = 0), 0) FROM messages g INDEXED BY "
      "idx_messages_thread WHERE g.thread_id = ? AND " +
      counting.sql;

  const int64_t batch = std::max<int64_t>(2 * count, 64);
  std::unordered_set<int64_t> metThreads;
  std::vector<MessageListRow> rows;
  std::optional<PageCursor> position = query.cursor;
  while (static_cast<int64_t>(rows.size()) < count) {
    std::vector<MessageListRow> candidates =
        candidateRows(db, listedFilter, source, position, batch);
    for (MessageListRow& row : candidates) {
      if (static_cast<int64_t>(rows.size()) == count)
        break;
      if (!metThreads.insert(row.threadID.rawValue()).second)
        continue;
      if (askNewer) {
        SQLArguments args{row.threadID};
        listAppend(args, newer.args);
        listAppend(args, {row.date, row.date, row.id});
        if (db.exists(newerSQL, args))
          continue;
      }
      SQLArguments args{row.threadID};
      listAppend(args, counting.args);
      const auto counts = db.queryOne(countSQL, args, [](const SQLRow& found) {
        return std::make_pair(found.int_(0), found.int_(1));
      });
      row.threadMessageCount = counts ? counts->first : 0;
      row.threadUnreadCount = counts ? counts->second : 0;
      rows.push_back(std::move(row));
    }
    if (static_cast<int64_t>(candidates.size()) < batch)
      break;
    position = PageCursor{candidates.back().date, candidates.back().id};
  }
  return rows;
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

  if (query.storedAfter) {
    // Walked up the row ids from the mark (the table itself, never a folder's date index), so a
    // page costs the rows stored since, not the scope's size.
    const Filter filter = listFilter(db, query, ListTable::listed);
    SQLArguments args = filter.args;
    args.emplace_back(*query.storedAfter);
    args.emplace_back(limit + 1);
    page.rows = db.query("SELECT " + std::string(MessageColumns::listColumns) + " FROM messages m NOT INDEXED WHERE " +
                             filter.sql + " AND m.id > ? ORDER BY m.id ASC LIMIT ?",
                         args, decodeSingleRow);
    if (static_cast<int64_t>(page.rows.size()) > limit) {
      page.rows.pop_back();
      page.nextCursor = PageCursor{page.rows.back().date, page.rows.back().id};
    }
    return page;
  }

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
