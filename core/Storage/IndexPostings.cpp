#include "Storage/IndexPostings.h"

#include "Storage/SQLiteDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace zarodido::SearchRanking {

namespace {

// The rowids of the index's records: the totals, the structure, and a segment's leaf pages.
constexpr int64_t averagesRecord = 1;
constexpr int64_t structureRecord = 10;
constexpr int pageBits = 31;
constexpr int heightBits = 5;
constexpr int doclistIndexBits = 1;
int64_t pageRecord(int64_t segment, int64_t page) {
  return (segment << (pageBits + heightBits + doclistIndexBits)) + page;
}

// The layout this reader knows, as message_search_config records it.
constexpr int64_t knownVersion = 4;
// The structure record of the newer layout starts (after its cookie) with these bytes and gives
// each segment five more numbers, among them its pages of deletion markers.
constexpr unsigned char newerStructure[4] = {0xFF, 0x00, 0x00, 0x01};
// The first byte of a term's key in the main index (prefix indexes have their own).
constexpr char mainIndex = '0';
// The pages of an earlier search kept for the next one, at most.
constexpr std::size_t keptPageBytes = std::size_t{64} << 20;

// SQLite's varint (FTS5's fts5GetVarint): up to nine bytes, the ninth all eight bits. None when
// it runs past end.
inline const unsigned char* readVarint(const unsigned char* at, const unsigned char* end,
                                       uint64_t& value) {
  if (at < end && *at < 0x80) {
    value = *at;
    return at + 1;
  }
  value = 0;
  for (int i = 0; i < 8; ++i) {
    if (at >= end)
      return nullptr;
    const unsigned char byte = *at++;
    value = (value << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0)
      return at;
  }
  if (at >= end)
    return nullptr;
  value = (value << 8) | *at++;
  return at;
}

// A varint read as 32 bits, as FTS5 reads sizes, offsets and lengths.
inline const unsigned char* readVarint32(const unsigned char* at, const unsigned char* end,
                                         uint32_t& value) {
  uint64_t wide = 0;
  at = readVarint(at, end, wide);
  value = static_cast<uint32_t>(wide);
  return at;
}

bool noSuchRow(sqlite3* connection, int rc) {
  return rc == SQLITE_ERROR && std::strncmp(sqlite3_errmsg(connection), "no such rowid", 13) == 0;
}

// One leaf page being read: its bytes, where its terms' part ends (the page index follows), the
// first id on it when that comes before its first term (else 0), and its terms' offsets.
struct Leaf {
  const unsigned char* bytes = nullptr;
  uint32_t size = 0;
  uint32_t leafSize = 0;
  uint32_t firstID = 0;
  std::vector<uint32_t> terms;

  bool read(const std::vector<unsigned char>& page) {
    bytes = page.data();
    size = static_cast<uint32_t>(page.size());
    terms.clear();
    if (size < 4)
      return false;
    firstID = (uint32_t{bytes[0]} << 8) | bytes[1];
    leafSize = (uint32_t{bytes[2]} << 8) | bytes[3];
    if (leafSize < 4 || leafSize > size || (firstID != 0 && (firstID < 4 || firstID >= leafSize)))
      return false;
    const unsigned char* at = bytes + leafSize;
    const unsigned char* end = bytes + size;
    uint32_t offset = 0;
    while (at < end) {
      uint32_t step = 0;
      at = readVarint32(at, end, step);
      if (at == nullptr)
        return false;
      offset += step;
      if (offset < 4 || offset >= leafSize || (!terms.empty() && offset <= terms.back()))
        return false;
      terms.push_back(offset);
    }
    return true;
  }

  // The first term's offset after `offset`, or 0 when none on this page.
  uint32_t termAfter(uint32_t offset) const {
    const auto found = std::upper_bound(terms.begin(), terms.end(), offset);
    return found == terms.end() ? 0 : *found;
  }
};

} // namespace

std::unique_ptr<IndexPostings> IndexPostings::open(sqlite3* connection, Scratch& scratch) {
  if (connection == nullptr)
    return nullptr;
  // Only the layout this reader knows.
  {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(connection,
                                "SELECT v FROM message_search_config WHERE k = 'version'", -1,
                                &raw, nullptr);
    if (rc != SQLITE_OK)
      SQLiteDatabase::throwError(connection, rc);
    rc = sqlite3_step(raw);
    const bool known = rc == SQLITE_ROW && sqlite3_column_type(raw, 0) == SQLITE_INTEGER &&
                       sqlite3_column_int64(raw, 0) == knownVersion;
    sqlite3_finalize(raw);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
      SQLiteDatabase::throwError(connection, rc);
    if (!known)
      return nullptr;
  }
  std::unique_ptr<IndexPostings> reader(new IndexPostings(connection, scratch));
  if (!reader->readStructure())
    return nullptr;
  const int rc = sqlite3_prepare_v2(connection,
                                    "SELECT pgno FROM message_search_idx WHERE segid = ? AND "
                                    "term <= ? ORDER BY term DESC LIMIT 1",
                                    -1, &reader->pageOfTerm_, nullptr);
  if (rc != SQLITE_OK)
    SQLiteDatabase::throwError(connection, rc);
  return reader;
}

IndexPostings::~IndexPostings() {
  sqlite3_blob_close(blob_);
  sqlite3_finalize(pageOfTerm_);
}

std::vector<unsigned char>& IndexPostings::nextBuffer() {
  if (scratch_.buffersUsed == scratch_.buffers.size())
    scratch_.buffers.emplace_back();
  return scratch_.buffers[scratch_.buffersUsed++];
}

bool IndexPostings::readPage(int64_t segment, int64_t page, std::vector<unsigned char>& bytes) {
  const int64_t record = segment < 0 ? page : pageRecord(segment, page);
  int rc = blob_ == nullptr
               ? sqlite3_blob_open(connection_, "main", "message_search_data", "block", record, 0,
                                   &blob_)
               : sqlite3_blob_reopen(blob_, record);
  if (rc != SQLITE_OK) {
    // A missing row leaves the handle unusable: the next read opens a new one.
    sqlite3_blob_close(blob_);
    blob_ = nullptr;
    if (noSuchRow(connection_, rc))
      return false;
    SQLiteDatabase::throwError(connection_, rc);
  }
  const int size = sqlite3_blob_bytes(blob_);
  bytes.resize(static_cast<std::size_t>(size));
  rc = size == 0 ? SQLITE_OK : sqlite3_blob_read(blob_, bytes.data(), size, 0);
  if (rc != SQLITE_OK)
    SQLiteDatabase::throwError(connection_, rc);
  return true;
}

bool IndexPostings::readStructure() {
  std::vector<unsigned char> bytes;
  // The totals: the messages, then the tokens of each column.
  if (readPage(-1, averagesRecord, bytes) && !bytes.empty()) {
    const unsigned char* at = bytes.data();
    const unsigned char* end = at + bytes.size();
    uint64_t value = 0;
    at = readVarint(at, end, value);
    if (at == nullptr)
      return false;
    rows_ = static_cast<int64_t>(value);
    while (at != nullptr && at < end) {
      at = readVarint(at, end, value);
      if (at == nullptr)
        return false;
      tokens_ += static_cast<int64_t>(value);
    }
  }
  // The structure: a cookie; the levels, the segments and the writes counted; per level the
  // segments being merged and its segments, each with its id and its first and last leaf page.
  if (!readPage(-1, structureRecord, bytes) || bytes.size() < 4)
    return false;
  if (bytes.size() >= 8 && std::memcmp(bytes.data() + 4, newerStructure, 4) == 0)
    return false;
  const unsigned char* at = bytes.data() + 4;
  const unsigned char* end = bytes.data() + bytes.size();
  uint64_t levels = 0;
  uint64_t segments = 0;
  uint64_t writes = 0;
  at = readVarint(at, end, levels);
  if (at != nullptr)
    at = readVarint(at, end, segments);
  if (at != nullptr)
    at = readVarint(at, end, writes);
  if (at == nullptr || levels > 64 || segments > 65536)
    return false;
  std::vector<std::vector<Segment>> byLevel;
  uint64_t counted = 0;
  for (uint64_t level = 0; level < levels; ++level) {
    uint64_t merging = 0;
    uint64_t count = 0;
    at = readVarint(at, end, merging);
    if (at != nullptr)
      at = readVarint(at, end, count);
    if (at == nullptr || count > segments - counted)
      return false;
    counted += count;
    std::vector<Segment>& inLevel = byLevel.emplace_back();
    for (uint64_t s = 0; s < count; ++s) {
      uint64_t id = 0;
      uint64_t first = 0;
      uint64_t last = 0;
      at = readVarint(at, end, id);
      if (at != nullptr)
        at = readVarint(at, end, first);
      if (at != nullptr)
        at = readVarint(at, end, last);
      if (at == nullptr || id == 0 || id > 0xFFFF || first == 0 || last > 0x7FFFFFFF)
        return false;
      inLevel.push_back({static_cast<int64_t>(id), static_cast<int64_t>(first),
                         static_cast<int64_t>(last)});
    }
  }
  if (at != end || counted != segments)
    return false;
  // Newest first, as FTS5 merges them: the lowest level first, in each level its last segment
  // first.
  for (const std::vector<Segment>& inLevel : byLevel)
    segments_.insert(segments_.end(), inLevel.rbegin(), inLevel.rend());
  return true;
}

bool IndexPostings::segmentEntries(const Segment& segment, const std::string& key,
                                   std::vector<Entry>& out) {
  out.clear();
  // The leaf page the term would be on: the last whose first term's key is not above it.
  sqlite3_reset(pageOfTerm_);
  sqlite3_bind_int64(pageOfTerm_, 1, segment.id);
  sqlite3_bind_blob(pageOfTerm_, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  int64_t pageNumber = segment.firstPage;
  const int rc = sqlite3_step(pageOfTerm_);
  if (rc == SQLITE_ROW)
    pageNumber = std::max<int64_t>(pageNumber, sqlite3_column_int64(pageOfTerm_, 0) >> 1);
  else if (rc != SQLITE_DONE)
    SQLiteDatabase::throwError(connection_, rc);
  sqlite3_reset(pageOfTerm_);
  if (pageNumber > segment.lastPage)
    return true;
  std::vector<unsigned char>* page = &nextBuffer();
  if (!readPage(segment.id, pageNumber, *page))
    return false;
  Leaf leaf;
  if (!leaf.read(*page))
    return false;
  if (leaf.terms.empty())
    return false;
  // The page's terms in order, each but the first sharing a prefix with the one before.
  std::string term;
  uint32_t offset = 0;
  bool found = false;
  for (std::size_t t = 0; t < leaf.terms.size() && !found; ++t) {
    const unsigned char* at = leaf.bytes + leaf.terms[t];
    const unsigned char* end = leaf.bytes + leaf.leafSize;
    uint32_t kept = 0;
    uint32_t added = 0;
    if (t > 0)
      at = readVarint32(at, end, kept);
    if (at != nullptr)
      at = readVarint32(at, end, added);
    if (at == nullptr || kept > term.size() || added > static_cast<uint32_t>(end - at))
      return false;
    term.resize(kept);
    term.append(reinterpret_cast<const char*>(at), added);
    const int order = term.compare(key);
    if (order > 0)
      return true;
    if (order == 0) {
      found = true;
      offset = static_cast<uint32_t>(at - leaf.bytes) + added;
    }
  }
  if (!found)
    return true;

  // The term's entries: an id (the first of the list, and the first on a page, in full; the
  // others as a step from the one before), then the position list's size times two (plus one
  // for a deletion marker) and the list, which may go on over the next pages from their fourth
  // byte. The list ends at the next term or at the end of the segment.
  bool first = true;
  int64_t id = 0;
  uint32_t termEnd = leaf.termAfter(offset);
  enum class Next { read, segmentEnd, unexpected };
  const auto nextPage = [&]() {
    if (pageNumber >= segment.lastPage)
      return Next::segmentEnd;
    ++pageNumber;
    page = &nextBuffer();
    if (!readPage(segment.id, pageNumber, *page) || !leaf.read(*page))
      return Next::unexpected;
    termEnd = leaf.terms.empty() ? 0 : leaf.terms.front();
    return Next::read;
  };
  for (;;) {
    if (!first && termEnd != 0 && offset == termEnd)
      return true;
    uint64_t value = 0;
    const unsigned char* at = nullptr;
    if (offset >= leaf.leafSize) {
      // The list goes on at the next page's first id, if it has one before its first term.
      if (offset > leaf.leafSize)
        return false;
      const Next next = nextPage();
      if (next != Next::read)
        return next == Next::segmentEnd && !first;
      if (leaf.firstID == 0)
        return !first;
      at = readVarint(leaf.bytes + leaf.firstID, leaf.bytes + leaf.leafSize, value);
      id = static_cast<int64_t>(value);
    } else if (first || offset == leaf.firstID) {
      at = readVarint(leaf.bytes + offset, leaf.bytes + leaf.leafSize, value);
      id = static_cast<int64_t>(value);
    } else {
      at = readVarint(leaf.bytes + offset, leaf.bytes + leaf.leafSize, value);
      id += static_cast<int64_t>(value);
    }
    first = false;
    const unsigned char* end = leaf.bytes + leaf.leafSize;
    uint32_t header = 0;
    if (at != nullptr)
      at = readVarint32(at, end, header);
    if (at == nullptr || (!out.empty() && id <= out.back().id))
      return false;
    const uint32_t size = header >> 1;
    Entry& entry = out.emplace_back();
    entry.id = id;
    entry.size = size;
    const auto onPage = static_cast<uint32_t>(end - at);
    if (size <= onPage) {
      entry.list = at;
      offset = static_cast<uint32_t>(at - leaf.bytes) + size;
      continue;
    }
    // Spread over pages: put together in a buffer of its own.
    std::vector<unsigned char>& joined = nextBuffer();
    joined.assign(at, end);
    uint32_t left = size - onPage;
    while (left > 0) {
      if (nextPage() != Next::read)
        return false;
      const uint32_t here = std::min(left, leaf.leafSize - 4);
      joined.insert(joined.end(), leaf.bytes + 4, leaf.bytes + 4 + here);
      left -= here;
      offset = 4 + here;
    }
    entry.list = joined.data();
  }
}

bool IndexPostings::entries(const std::string& token, std::vector<Entry>& out) {
  out.clear();
  std::size_t kept = 0;
  for (const std::vector<unsigned char>& buffer : scratch_.buffers)
    kept += buffer.capacity();
  for (const std::vector<Entry>& list : scratch_.perSegment)
    kept += list.capacity() * sizeof(Entry);
  if (kept > keptPageBytes) {
    scratch_.buffers.clear();
    scratch_.perSegment.clear();
  }
  scratch_.buffersUsed = 0;
  const std::string key = mainIndex + token;
  std::vector<std::vector<Entry>>& perSegment = scratch_.perSegment;
  if (perSegment.size() < segments_.size())
    perSegment.resize(segments_.size());
  std::vector<std::vector<Entry>*> lists;
  for (std::size_t s = 0; s < segments_.size(); ++s) {
    if (!segmentEntries(segments_[s], key, perSegment[s]))
      return false;
    if (!perSegment[s].empty())
      lists.push_back(&perSegment[s]);
  }
  // Merged by id straight into out; of a message in several segments the newest's entry, and
  // none when that one is empty. The lists' next entries in a heap ordered by id, then age (the
  // lists are newest first), so that of one id the newest comes first and the others are passed
  // over.
  std::size_t total = 0;
  for (const std::vector<Entry>* list : lists)
    total += list->size();
  out.reserve(total);
  if (lists.size() == 1) {
    for (const Entry& entry : *lists.front()) {
      if (entry.size > 0)
        out.push_back(entry);
    }
    return true;
  }
  // A run of the list with the lowest next id, up to the next id of any other list, goes in at
  // once (segments mostly hold messages of their own); a message that several lists hold next
  // takes the newest's entry (the lists are newest first) and passes over the others.
  std::vector<std::size_t> at(lists.size(), 0);
  for (;;) {
    std::size_t lowestList = lists.size();
    int64_t lowest = std::numeric_limits<int64_t>::max();
    for (std::size_t l = 0; l < lists.size(); ++l) {
      if (at[l] < lists[l]->size() && (*lists[l])[at[l]].id < lowest) {
        lowest = (*lists[l])[at[l]].id;
        lowestList = l;
      }
    }
    if (lowestList == lists.size())
      return true;
    int64_t others = std::numeric_limits<int64_t>::max();
    for (std::size_t l = 0; l < lists.size(); ++l) {
      if (l != lowestList && at[l] < lists[l]->size())
        others = std::min(others, (*lists[l])[at[l]].id);
    }
    const std::vector<Entry>& list = *lists[lowestList];
    std::size_t& next = at[lowestList];
    if (lowest == others) {
      if (list[next].size > 0)
        out.push_back(list[next]);
      ++next;
      for (std::size_t l = 0; l < lists.size(); ++l) {
        if (l != lowestList && at[l] < lists[l]->size() && (*lists[l])[at[l]].id == lowest)
          ++at[l];
      }
      continue;
    }
    for (; next < list.size() && list[next].id < others; ++next) {
      if (list[next].size > 0)
        out.push_back(list[next]);
    }
  }
}

} // namespace zarodido::SearchRanking
