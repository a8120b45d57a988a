#include "Storage/FullTextSearch.h"

#include "Storage/MessageIndexColumns.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/SearchExcerpts.h"
#include "Storage/SearchRanking.h"
#include "Storage/StorageIndexer.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

namespace zarodido::FullTextSearch {

namespace {

// Messages' lengths in tokens from the index's size table: one varint per column (SQLite's varint
// form), summed over the columns as bm25 sums them. The few hundred rows a page asks for are read
// through one blob handle moved from row to row (a seek each), not a statement each.
class IndexedLengths {
public:
  explicit IndexedLengths(SQLiteDatabase& db) : connection_(db.rawHandle()) {}
  ~IndexedLengths() { sqlite3_blob_close(blob_); }
  IndexedLengths(const IndexedLengths&) = delete;
  IndexedLengths& operator=(const IndexedLengths&) = delete;

  // None when the table has no row for the message.
  std::optional<int64_t> operator()(int64_t id) {
    int rc = blob_ == nullptr
                 ? sqlite3_blob_open(connection_, "main", "message_search_docsize", "sz", id, 0, &blob_)
                 : sqlite3_blob_reopen(blob_, id);
    if (rc != SQLITE_OK) {
      // A missing row leaves the handle unusable: the next lookup opens a new one. Any other
      // failure is the connection's.
      sqlite3_blob_close(blob_);
      blob_ = nullptr;
      const char* message = sqlite3_errmsg(connection_);
      if (rc == SQLITE_ERROR && std::strncmp(message, "no such rowid", 13) == 0)
        return std::nullopt;
      throw SQLiteDatabase::mapError(rc, sqlite3_errmsg(connection_));
    }
    const int size = sqlite3_blob_bytes(blob_);
    bytes_.resize(static_cast<std::size_t>(size));
    rc = size == 0 ? SQLITE_OK : sqlite3_blob_read(blob_, bytes_.data(), size, 0);
    if (rc != SQLITE_OK)
      throw SQLiteDatabase::mapError(rc, sqlite3_errmsg(connection_));
    int64_t total = 0;
    for (std::size_t at = 0; at < bytes_.size();) {
      uint64_t value = 0;
      int used = 0;
      while (at < bytes_.size() && used < 9) {
        const uint8_t byte = bytes_[at++];
        ++used;
        if (used == 9) {
          value = (value << 8) | byte;
          break;
        }
        value = (value << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0)
          break;
      }
      total += static_cast<int64_t>(static_cast<uint32_t>(value));
    }
    return total;
  }

private:
  sqlite3* connection_;
  sqlite3_blob* blob_ = nullptr;
  std::vector<uint8_t> bytes_;
};

// One read transaction over the search's statements (none when the caller has one open): the
// ranking, the excerpts and the rows read one state of the store, and the file's locks are taken
// once rather than for each of the few hundred lookups. It writes nothing; the end only lets the
// snapshot go.
class ReadSnapshot {
public:
  explicit ReadSnapshot(SQLiteDatabase& db) : db_(db), own_(db.transactionDepth() == 0) {
    if (own_)
      db_.execute("BEGIN");
  }
  ~ReadSnapshot() {
    if (!own_)
      return;
    try {
      db_.execute("COMMIT");
    } catch (...) {
      // Nothing was written; a failed end leaves nothing to undo.
    }
  }
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
  SQLiteDatabase& db_;
  bool own_;
};

} // namespace

std::vector<SearchHit> search(SQLiteDatabase& db, const SearchQuery& query) {
  std::optional<std::string> match = StorageIndexer::matchExpression(query.text);
  if (!match)
    return {};
  const int64_t limit = std::clamp(query.limit, minimumLimit, maximumLimit);
  const ReadSnapshot snapshot(db);

  // The last term is a prefix. A prefix without entries of its own length makes the index merge
  // every word it starts in full before the first match, and again for every statement that
  // searches it. So the words it starts are looked up first (a few seeks): for one word, that
  // word as a plain term matches the same messages at the same places (so the same scores and
  // excerpts) and is read lazily; for a few, the matches are collected through an OR group of
  // them, which counts as the one phrase the prefix is.
  const std::size_t lastOpen = match->rfind('"', match->size() - 3);
  const std::string matchedBefore = match->substr(0, lastOpen);
  const SearchRanking::PrefixTerms prefix =
      SearchRanking::prefixTerms(db, match->substr(lastOpen + 1, match->size() - lastOpen - 3));
  if (prefix.listed && prefix.words.empty())
    return {};
  if (prefix.listed && prefix.words.size() == 1)
    *match = matchedBefore + '"' + prefix.words.front() + '"';
  // The terms before the prefix with an OR group of the prefix's words that `words` holds (bit i:
  // word i); FTS5 joins a group to the terms before it only with an explicit AND.
  const auto withGroup = [&](uint32_t words) {
    std::string expression = matchedBefore + (matchedBefore.empty() ? "(" : "AND (");
    bool first = true;
    for (std::size_t i = 0; i < prefix.words.size(); ++i) {
      if ((words >> i & 1U) == 0)
        continue;
      expression += (first ? "\"" : " OR \"") + prefix.words[i] + '"';
      first = false;
    }
    return expression + ')';
  };
  std::string collected = *match;
  if (prefix.listed && prefix.words.size() > 1)
    collected = withGroup(~uint32_t{0});

  // Only fixed text goes into the statements; the expression and every filter value are bound.
  const SearchRanking::Matches& matches = SearchRanking::collect(
      db, collected, prefix.listed ? std::max<std::size_t>(prefix.words.size(), 1) : 1);
  std::string admitted = "SELECT m.date FROM messages m WHERE m.id = ? AND "
                         "m.local_state != 'pendingDelete' AND (m.flags_system & 8) = 0";
  SQLArguments filterArgs;
  if (query.accountID) {
    admitted += " AND m.account_id = ?";
    filterArgs.emplace_back(*query.accountID);
  }
  if (query.folderID) {
    admitted += " AND m.folder_id = ?";
    filterArgs.emplace_back(*query.folderID);
  }
  if (query.unreadOnly)
    admitted += " AND (m.flags_system & 17) = 0";
  if (query.hasAttachmentsOnly)
    admitted += " AND m.has_attachments = 1";
  IndexedLengths lengths(db);
  const std::vector<SearchRanking::Ranked> ranked = SearchRanking::best(
      matches, static_cast<std::size_t>(limit),
      [&](int64_t id) { return lengths(id); },
      [&](int64_t id) {
        SQLArguments args{id};
        args.insert(args.end(), filterArgs.begin(), filterArgs.end());
        return db.queryOne(admitted, args, [](const SQLRow& row) { return row.double_(0); });
      });
  if (ranked.empty())
    return {};

  // The excerpts (each reads and tokenizes its message's indexed text), for the page only: one
  // lookup each. Where the prefix's words are merged in every statement that searches the prefix,
  // a hit is looked up with the words of it that occur in the message in place of the prefix (the
  // same places, so the same excerpt): one word as itself, several as their OR group, scored and
  // marked as the one phrase the prefix is. Each further term of a lookup costs a seek in every
  // segment of the index, so the words the message lacks are left out.
  const std::string excerptColumn =
      std::string(SearchExcerpts::excerptFunction) + "(message_search, -1, '‹', '›', '…', 12";
  const auto lastTermWords = [&](int64_t id) {
    const auto at = std::lower_bound(matches.ids.begin(), matches.ids.end(), id);
    // Without a word per message (no group was collected), every word stands.
    return matches.lastTermWords.empty()
               ? static_cast<uint32_t>((uint64_t{1} << prefix.words.size()) - 1)
               : matches.lastTermWords[static_cast<std::size_t>(at - matches.ids.begin())];
  };
  std::unordered_map<int64_t, std::optional<std::string>> excerpts;
  std::string passed;
  for (const SearchRanking::Ranked& hit : ranked) {
    if (prefix.merged && !prefix.listed) {
      // Too many words for a group: the one statement that merges them, for the whole page.
      passed += (passed.empty() ? "" : ",") + std::to_string(hit.id);
      continue;
    }
    const uint32_t words = prefix.merged ? lastTermWords(hit.id) : 0;
    const int wordCount = std::popcount(words);
    const std::string expression =
        wordCount > 1 ? withGroup(words)
        : wordCount == 1 && prefix.words.size() > 1
            ? matchedBefore + '"' + prefix.words[static_cast<std::size_t>(std::countr_zero(words))] + '"'
            : *match;
    excerpts[hit.id] =
        db.queryOne("SELECT " + excerptColumn + (wordCount > 1 ? ", ?)" : ")") +
                        " FROM message_search WHERE message_search MATCH ? AND "
                        "message_search.rowid = ?",
                    wordCount > 1 ? SQLArguments{static_cast<int64_t>(wordCount), expression, hit.id}
                                  : SQLArguments{expression, hit.id},
                    [](const SQLRow& row) { return row.optText(0); })
            .value_or(std::nullopt);
  }
  if (!passed.empty()) {
    db.query("SELECT message_search.rowid, " + excerptColumn +
                 ") FROM message_search WHERE message_search MATCH ? AND "
                 "+message_search.rowid IN (SELECT value FROM json_each(?))",
             {*match, "[" + passed + "]"}, [&](const SQLRow& row) {
               excerpts[row.int_(0)] = row.optText(1);
               return 0;
             });
  }

  // The page's rows.
  std::vector<SearchHit> hits;
  hits.reserve(ranked.size());
  for (const SearchRanking::Ranked& best : ranked) {
    std::optional<SearchHit> hit = db.queryOne(
        std::string("SELECT ") + MessageColumns::listColumns + " FROM messages m WHERE m.id = ?",
        {best.id}, [](const SQLRow& row) {
          const int64_t unread = (row.int_(8) & 17) == 0 ? 1 : 0;
          SearchHit found;
          found.row = MessageColumns::decodeList(row, 1, unread);
          return found;
        });
    if (!hit)
      continue;
    hit->rank = best.score;
    hit->excerpt = excerpts[best.id];
    hits.push_back(std::move(*hit));
  }
  return hits;
}

} // namespace zarodido::FullTextSearch
