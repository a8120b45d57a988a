#pragma once

// Serves no MailStore member directly: SearchRanking::collect reads a search's words with it.
//
// A word's entries in the search index read straight from the index's own tables
// (message_search_data, message_search_idx), the way FTS5 reads them for a query, but without a
// cursor, an expression and a call per entry: FTS5's own walk of a word's entries costs several
// hundred instructions an entry through its interface, more than what a search does with the
// entry. The reader knows the layout of FTS5's index at version 4 (the one this store's FTS5
// writes): a structure record of levels of segments, each segment's leaf pages of terms and
// their lists of entries (a message id, then its position list), a term's entries spread over the
// segments written at different times, the newest segment's entry of a message standing for it
// (an empty one for a message deleted since). Where the index is laid out otherwise (another
// version, deletion markers of a newer layout, a page that does not read as expected), it says so
// and the caller asks FTS5 instead, which answers the same.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_blob;
struct sqlite3_stmt;

namespace zarodido::SearchRanking {

class IndexPostings {
public:
  /// One message's entry of a word: its id and its position list as the index holds it (SQLite
  /// varints: a place's offset plus 2, a 1 and the column's number before the places of a column
  /// other than the first).
  struct Entry {
    int64_t id = 0;
    const unsigned char* list = nullptr;
    uint32_t size = 0;
  };

  /// The memory a reader works in, kept by the caller from one search to the next: at tens of
  /// thousands of entries, fresh memory (a page fault per 4 KiB) costs more than the reading.
  struct Scratch {
    // The pages and the position lists spread over pages that the last entries call handed out
    // (a deque: the buffers handed out stay where they are while more are added).
    std::deque<std::vector<unsigned char>> buffers;
    std::size_t buffersUsed = 0;
    std::vector<std::vector<Entry>> perSegment;
  };

  /// The reader of message_search as the connection sees it now (inside the caller's read
  /// transaction; no write of this connection may be pending, as FTS5 keeps those in memory
  /// until they are committed). None when the index is not laid out as this reader knows it.
  /// Throws the connection's MailError when a read fails.
  static std::unique_ptr<IndexPostings> open(sqlite3* connection, Scratch& scratch);
  ~IndexPostings();
  IndexPostings(const IndexPostings&) = delete;
  IndexPostings& operator=(const IndexPostings&) = delete;

  /// The messages the index holds (bm25's row count) and their tokens in all columns.
  int64_t rows() const { return rows_; }
  int64_t tokens() const { return tokens_; }

  /// Every message's entry of `token` (a word as the index's tokenizer gives it), ascending by
  /// id: the newest segment's entry of each message, messages whose newest entry is empty (deleted
  /// since) left out; none for a word the index does not hold. The lists stay readable until the
  /// next call, or until the scratch memory is used again. False when a page of the index does not read as expected
  /// (out is then of no use). Cost: one lookup in message_search_idx and a read of the word's
  /// pages per segment, then one pass over its entries. Throws the connection's MailError.
  bool entries(const std::string& token, std::vector<Entry>& out);

private:
  struct Segment {
    int64_t id = 0;
    int64_t firstPage = 0;
    int64_t lastPage = 0;
  };
  struct Page;

  IndexPostings(sqlite3* connection, Scratch& scratch) : connection_(connection), scratch_(scratch) {}
  bool readStructure();
  // The page's bytes in a buffer of this search; false when the index has no such page.
  bool readPage(int64_t segment, int64_t page, std::vector<unsigned char>& bytes);
  std::vector<unsigned char>& nextBuffer();
  // The word's entries in one segment, ascending; false when a page does not read as expected.
  bool segmentEntries(const Segment& segment, const std::string& key, std::vector<Entry>& out);

  sqlite3* connection_;
  sqlite3_blob* blob_ = nullptr;
  sqlite3_stmt* pageOfTerm_ = nullptr;
  // Newest first.
  std::vector<Segment> segments_;
  int64_t rows_ = 0;
  int64_t tokens_ = 0;
  Scratch& scratch_;
};

} // namespace zarodido::SearchRanking
