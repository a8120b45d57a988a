#include "Storage/SearchRanking.h"

#include "Contracts/MailError.h"
#include "Storage/SQLiteDatabase.h"
#include "Storage/SearchExcerpts.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace zarodido::SearchRanking {

namespace {

// FTS5's bm25 constants.
constexpr double rankingK1 = 1.2;
constexpr double rankingB = 0.75;

// The columns whose positions a match keeps (message_search has five); positions of columns past
// them count with the last one, which still gives a lower bound of the length.
constexpr int keptColumns = 5;

// The buffers of a search are kept for the thread's next one, up to this size each: at tens of
// thousands of matches, fresh memory (a page fault per 4 KiB) costs more than the search itself.
constexpr std::size_t keptBufferBytes = std::size_t{64} << 20;

// One phrase's entry for one message.
struct PhraseEntry {
  int64_t id = 0;
  double frequency = 0;
  std::array<int32_t, keptColumns> columnEnds{};
  // In an OR group: the phrases of it that occur here, one bit each (bit i: the group's phrase i).
  uint32_t groupWords = 0;
};

// Lists of entries from earlier searches of this thread, emptied, their memory kept: together at
// most keptBufferBytes, so that every thread that ever searched does not hold a list per phrase.
thread_local std::vector<std::vector<PhraseEntry>> keptLists;
thread_local std::size_t keptListBytes = 0;

std::vector<PhraseEntry> takeList() {
  if (keptLists.empty())
    return {};
  std::vector<PhraseEntry> list = std::move(keptLists.back());
  keptLists.pop_back();
  keptListBytes -= list.capacity() * sizeof(PhraseEntry);
  list.clear();
  return list;
}

void keepList(std::vector<PhraseEntry>&& list) {
  const std::size_t bytes = list.capacity() * sizeof(PhraseEntry);
  if (keptListBytes + bytes <= keptBufferBytes && keptLists.size() < PrefixTerms::listLimit + 4) {
    keptListBytes += bytes;
    keptLists.push_back(std::move(list));
  }
}

// What the collecting function fills, phrase by phrase, before the entries are joined.
struct Collection {
  Matches* matches = nullptr;
  std::vector<std::vector<PhraseEntry>> phrases;
  // Per phrase, the messages it occurs in (its entries may be fewer, PhrasePass).
  std::vector<int64_t> documents;
  int64_t rows = 0;
};

// SQLite's varint (as FTS5 writes its position lists), read as 32 bits.
const unsigned char* readVarint32(const unsigned char* at, const unsigned char* end, uint32_t& value) {
  value = 0;
  for (int i = 0; i < 5 && at < end; ++i) {
    const unsigned char byte = *at++;
    value = (value << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0)
      return at;
  }
  return at;
}

// One phrase's pass: its entries, kept only for messages `within` holds (when set: the entries of
// a phrase before it that every match needs, ascending), and how many messages it occurs in.
struct PhrasePass {
  std::vector<PhraseEntry>* entries = nullptr;
  const std::vector<PhraseEntry>* within = nullptr;
  std::size_t at = 0;
  int64_t documents = 0;
};

int collectEntry(const Fts5ExtensionApi* api, Fts5Context* fts, void* user) {
  auto& pass = *static_cast<PhrasePass*>(user);
  ++pass.documents;
  const int64_t id = api->xRowid(fts);
  if (pass.within != nullptr) {
    // A message an earlier phrase lacks matches nothing: only counted (for the phrase's idf).
    const std::vector<PhraseEntry>& within = *pass.within;
    while (pass.at < within.size() && within[pass.at].id < id)
      ++pass.at;
    if (pass.at == within.size() || within[pass.at].id != id)
      return SQLITE_OK;
  }
  PhraseEntry& entry = pass.entries->emplace_back();
  entry.id = id;
  Fts5PhraseIter iterator;
  int column = 0;
  int offset = 0;
  // The query of one phrase: its phrase 0.
  const int rc = api->xPhraseFirst(fts, 0, &iterator, &column, &offset);
  if (rc != SQLITE_OK)
    return rc;
  if (column < 0)
    return SQLITE_OK;
  // The rest of the phrase's places straight from the position list the iterator walks (what
  // xPhraseNext reads, without a call per place: a common word occurs hundreds of times in a
  // long message): varints of the offset step plus 2, a 1 followed by the next column's number.
  // Per column the count and the last offset. Steps below 126 (one byte each, nearly all of them)
  // take the short way.
  std::array<uint32_t, keptColumns> counts{};
  std::size_t kept = static_cast<std::size_t>(std::min(column, keptColumns - 1));
  uint32_t count = 1;
  int last = offset;
  const auto endColumn = [&] {
    counts[kept] += count;
    entry.columnEnds[kept] = std::max(entry.columnEnds[kept], last + 1);
  };
  const unsigned char* at = iterator.a;
  const unsigned char* end = iterator.b;
  while (at != nullptr && at < end) {
    if (end - at >= 8) {
      // Eight one-byte steps at once: no byte with its high bit set (a longer varint) and none
      // below 2 (a column marker); their offsets only grow, so the last is the sum's end.
      uint64_t word = 0;
      std::memcpy(&word, at, sizeof word);
      constexpr uint64_t highBits = 0x8080808080808080ULL;
      const bool belowTwo = ((word - 0x0202020202020202ULL) & ~word & highBits) != 0;
      if ((word & highBits) == 0 && !belowTwo) {
        const uint64_t pairs = (word & 0x00FF00FF00FF00FFULL) + ((word >> 8) & 0x00FF00FF00FF00FFULL);
        const auto sum = static_cast<int>((pairs * 0x0001000100010001ULL) >> 48);
        at += 8;
        offset += sum - 16;
        count += 8;
        last = std::max(last, offset);
        continue;
      }
    }
    const unsigned char byte = *at;
    if (byte > 1 && byte < 0x80) {
      ++at;
      offset += static_cast<int>(byte) - 2;
      ++count;
      last = std::max(last, offset);
      continue;
    }
    uint32_t value = 0;
    at = readVarint32(at, end, value);
    if (value == 1) {
      endColumn();
      uint32_t next = 0;
      at = readVarint32(at, end, next);
      kept = static_cast<std::size_t>(std::min(static_cast<int>(next), keptColumns - 1));
      count = 0;
      last = std::numeric_limits<int>::min();
      offset = 0;
      at = readVarint32(at, end, value);
    }
    offset += static_cast<int>(value) - 2;
    ++count;
    last = std::max(last, offset);
  }
  endColumn();
  // The counts weighted in column order as bm25 sums them: whole weights times whole counts, so
  // the same numbers as adding a weight per place.
  for (std::size_t c = 0; c < counts.size(); ++c) {
    const double weight = c < columnWeights.size() ? columnWeights[c] : 1.0;
    entry.frequency += weight * static_cast<double>(counts[c]);
  }
  return SQLITE_OK;
}

double inverseFrequency(int64_t rows, int64_t hits) {
  // As bm25: a term in more than half the messages still counts a little.
  double idf = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
  return idf <= 0.0 ? 1e-6 : idf;
}

// Keeps the messages every phrase matched (each list ascending), with their counts and bounds.
void join(Collection& collection) {
  Matches& matches = *collection.matches;
  const std::size_t phrases = collection.phrases.size();
  std::vector<std::size_t> at(phrases, 0);
  const std::vector<PhraseEntry>& first = collection.phrases[0];
  std::size_t most = first.size();
  for (const std::vector<PhraseEntry>& list : collection.phrases)
    most = std::min(most, list.size());
  matches.ids.reserve(most);
  matches.frequencies.reserve(most * phrases);
  matches.shortestLengths.reserve(most);
  if (matches.lastTermPhrases > 1)
    matches.lastTermWords.reserve(most);
  for (const PhraseEntry& entry : first) {
    bool everywhere = true;
    for (std::size_t p = 1; p < phrases && everywhere; ++p) {
      const std::vector<PhraseEntry>& list = collection.phrases[p];
      auto found = std::lower_bound(
          list.begin() + static_cast<std::ptrdiff_t>(at[p]), list.end(), entry.id,
          [](const PhraseEntry& e, int64_t id) { return e.id < id; });
      at[p] = static_cast<std::size_t>(found - list.begin());
      everywhere = found != list.end() && found->id == entry.id;
    }
    if (!everywhere)
      continue;
    std::array<int32_t, keptColumns> ends{};
    matches.ids.push_back(entry.id);
    for (std::size_t p = 0; p < phrases; ++p) {
      const PhraseEntry& own = p == 0 ? entry : collection.phrases[p][at[p]];
      matches.frequencies.push_back(own.frequency);
      for (int c = 0; c < keptColumns; ++c)
        ends[static_cast<std::size_t>(c)] =
            std::max(ends[static_cast<std::size_t>(c)], own.columnEnds[static_cast<std::size_t>(c)]);
    }
    double shortest = 0;
    for (int32_t end : ends)
      shortest += end;
    matches.shortestLengths.push_back(shortest);
    if (matches.lastTermPhrases > 1)
      matches.lastTermWords.push_back(phrases == 1 ? entry.groupWords
                                                   : collection.phrases[phrases - 1][at[phrases - 1]].groupWords);
  }
}

// The entries of the phrases of one OR group, as one phrase: per message, the counts summed and
// the last positions of each column the greatest. The sums are of whole column weights, so their
// order does not change them.
std::vector<PhraseEntry> united(std::vector<std::vector<PhraseEntry>> lists) {
  for (std::size_t i = 0; i < lists.size(); ++i) {
    for (PhraseEntry& entry : lists[i])
      entry.groupWords = uint32_t{1} << i;
  }
  std::vector<PhraseEntry> result = std::move(lists.back());
  lists.pop_back();
  for (std::vector<PhraseEntry>& list : lists) {
    std::vector<PhraseEntry> merged = takeList();
    merged.reserve(result.size() + list.size());
    auto a = result.begin();
    auto b = list.begin();
    while (a != result.end() || b != list.end()) {
      if (b == list.end() || (a != result.end() && a->id < b->id)) {
        merged.push_back(*a++);
      } else if (a == result.end() || b->id < a->id) {
        merged.push_back(*b++);
      } else {
        PhraseEntry both = *a++;
        both.frequency += b->frequency;
        both.groupWords |= b->groupWords;
        for (std::size_t c = 0; c < both.columnEnds.size(); ++c)
          both.columnEnds[c] = std::max(both.columnEnds[c], b->columnEnds[c]);
        ++b;
        merged.push_back(both);
      }
    }
    std::swap(result, merged);
    keepList(std::move(merged));
    keepList(std::move(list));
  }
  return result;
}

// `<collectFunction>(message_search, pointer to Matches)`.
void collectFunctionBody(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context,
                         int argumentCount, sqlite3_value** arguments) {
  auto* matches = argumentCount == 1
                      ? static_cast<Matches*>(sqlite3_value_pointer(arguments[0], collectionPointerType))
                      : nullptr;
  if (matches == nullptr) {
    sqlite3_result_error(context, "the match collection needs its target", -1);
    return;
  }
  if (!matches->ids.empty() || matches->phraseCount != 0) {
    // Filled on an earlier row of the same query.
    sqlite3_result_int(context, 1);
    return;
  }
  Collection collection;
  collection.matches = matches;
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK)
    rc = api->xColumnTotalSize(fts, -1, &tokens);
  // A phrase of no word (a term the tokenizer reads nothing in) narrows nothing and adds nothing
  // to any score; it is left out.
  // Every phrase before the last term's OR group must occur in a match: each of them keeps
  // entries only for the messages the one before it kept. The group's words are united, so each
  // keeps all of its own.
  const int phrases = api->xPhraseCount(fts);
  const int firstGrouped =
      matches->lastTermPhrases > 1 ? phrases - static_cast<int>(matches->lastTermPhrases) : phrases;
  for (int i = 0; i < phrases && rc == SQLITE_OK; ++i) {
    if (api->xPhraseSize(fts, i) <= 0)
      continue;
    PhrasePass pass;
    if (i < firstGrouped && !collection.phrases.empty())
      pass.within = &collection.phrases.back();
    collection.phrases.push_back(takeList());
    pass.entries = &collection.phrases.back();
    if (pass.within != nullptr)
      pass.within = &collection.phrases[collection.phrases.size() - 2];
    rc = api->xQueryPhrase(fts, i, &pass, collectEntry);
    collection.documents.push_back(pass.documents);
  }
  if (rc != SQLITE_OK || collection.phrases.empty() || rows <= 0) {
    for (std::vector<PhraseEntry>& list : collection.phrases)
      keepList(std::move(list));
    sqlite3_result_error_code(context, rc == SQLITE_OK ? SQLITE_ERROR : rc);
    return;
  }
  // The words of the last term's OR group are its last phrases (none of them is empty).
  const std::size_t group = std::min(matches->lastTermPhrases, collection.phrases.size());
  if (group > 1) {
    std::vector<std::vector<PhraseEntry>> words(
        std::make_move_iterator(collection.phrases.end() - static_cast<std::ptrdiff_t>(group)),
        std::make_move_iterator(collection.phrases.end()));
    collection.phrases.resize(collection.phrases.size() - group);
    collection.phrases.push_back(united(std::move(words)));
    // Every word keeps all of its entries: the union's are the messages any of them occurs in.
    collection.documents.resize(collection.documents.size() - group);
    collection.documents.push_back(static_cast<int64_t>(collection.phrases.back().size()));
  }
  matches->lastTermPhrases = group > 1 ? group : 1;
  matches->phraseCount = collection.phrases.size();
  matches->averageLength = static_cast<double>(tokens) / static_cast<double>(rows);
  for (const int64_t documents : collection.documents)
    matches->idf.push_back(inverseFrequency(rows, documents));
  join(collection);
  for (std::vector<PhraseEntry>& list : collection.phrases)
    keepList(std::move(list));
  sqlite3_result_int(context, 1);
}

fts5_api* fts5Interface(sqlite3* connection) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
  return api;
}

[[noreturn]] void throwConnectionError(sqlite3* connection, int rc) {
  throw SQLiteDatabase::mapError(rc, sqlite3_errmsg(connection));
}

// The index's tokenizer (unicode61, diacritics removed), for reading text as the index reads it.
class IndexTokenizer {
public:
  explicit IndexTokenizer(sqlite3* connection) {
    fts5_api* api = fts5Interface(connection);
    void* context = nullptr;
    if (api == nullptr || api->xFindTokenizer(api, "unicode61", &context, &tokenizer_) != SQLITE_OK)
      return;
    const char* options[] = {"remove_diacritics", "2"};
    if (tokenizer_.xCreate(context, options, 2, &instance_) != SQLITE_OK)
      instance_ = nullptr;
  }
  ~IndexTokenizer() {
    if (instance_ != nullptr)
      tokenizer_.xDelete(instance_);
  }
  IndexTokenizer(const IndexTokenizer&) = delete;
  IndexTokenizer& operator=(const IndexTokenizer&) = delete;

  // The words of text, folded as indexed; none when the tokenizer is not there or fails.
  std::optional<std::vector<std::string>> words(const std::string& text) const {
    if (instance_ == nullptr)
      return std::nullopt;
    std::vector<std::string> words;
    const int rc = tokenizer_.xTokenize(
        instance_, &words, FTS5_TOKENIZE_QUERY, text.data(), static_cast<int>(text.size()),
        [](void* user, int, const char* token, int length, int, int) {
          static_cast<std::vector<std::string>*>(user)->emplace_back(
              token, static_cast<std::size_t>(length));
          return SQLITE_OK;
        });
    if (rc != SQLITE_OK)
      return std::nullopt;
    return words;
  }

private:
  fts5_tokenizer tokenizer_{};
  Fts5Tokenizer* instance_ = nullptr;
};

std::size_t characterCount(const std::string& word) {
  return static_cast<std::size_t>(std::count_if(
      word.begin(), word.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// bm25 is better when smaller; ties go to the newer date, then the higher id.
bool better(const Ranked& a, const Ranked& b) {
  if (a.score != b.score)
    return a.score < b.score;
  if (a.date != b.date)
    return a.date > b.date;
  return a.id > b.id;
}

} // namespace

const Matches& collect(SQLiteDatabase& db, const std::string& matchExpression,
                       std::size_t lastTermPhrases) {
  sqlite3* connection = db.rawHandle();
  if (connection == nullptr)
    throw MailError::storage(StorageFailureKind::ioError, "store is closed");
  const std::string sql = std::string("SELECT ") + collectFunction +
                          "(message_search, ?1) FROM message_search WHERE message_search MATCH ?2 "
                          "LIMIT 1";
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(connection, sql.c_str(), -1, &raw, nullptr);
  if (rc != SQLITE_OK)
    throwConnectionError(connection, rc);
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  thread_local Matches matches;
  // Emptied, their memory kept (up to keptBufferBytes).
  for (auto* values : {&matches.idf, &matches.frequencies, &matches.shortestLengths}) {
    values->clear();
    if (values->capacity() * sizeof(double) > keptBufferBytes)
      values->shrink_to_fit();
  }
  matches.ids.clear();
  matches.lastTermWords.clear();
  if (matches.ids.capacity() * sizeof(int64_t) > keptBufferBytes) {
    matches.ids.shrink_to_fit();
    matches.lastTermWords.shrink_to_fit();
  }
  matches.phraseCount = 0;
  matches.averageLength = 0;
  matches.lastTermPhrases = std::max<std::size_t>(lastTermPhrases, 1);
  rc = sqlite3_bind_pointer(raw, 1, &matches, collectionPointerType, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_bind_text(raw, 2, matchExpression.data(), static_cast<int>(matchExpression.size()),
                           SQLITE_TRANSIENT);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(raw);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
      rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK)
    throwConnectionError(connection, rc);
  return matches;
}

double score(const Matches& matches, std::size_t index, double length) {
  const double* frequencies = matches.frequencies.data() + index * matches.phraseCount;
  double sum = 0.0;
  for (std::size_t i = 0; i < matches.phraseCount; ++i) {
    sum += matches.idf[i] *
           ((frequencies[i] * (rankingK1 + 1.0)) /
            (frequencies[i] + rankingK1 * (1 - rankingB + rankingB * length / matches.averageLength)));
  }
  return -1.0 * sum;
}

std::vector<Ranked> best(const Matches& matches, std::size_t limit,
                         const std::function<std::optional<int64_t>(int64_t)>& length,
                         const std::function<std::optional<double>(int64_t)>& admit) {
  limit = std::max<std::size_t>(limit, 1);
  // The matches by bound, best first (a heap: only as many are taken as may reach the page).
  thread_local std::vector<std::pair<double, std::size_t>> byBound;
  byBound.clear();
  if (byBound.capacity() * sizeof(byBound[0]) > keptBufferBytes)
    byBound.shrink_to_fit();
  byBound.reserve(matches.ids.size());
  for (std::size_t i = 0; i < matches.ids.size(); ++i)
    byBound.emplace_back(score(matches, i, matches.shortestLengths[i]), i);
  const auto worseBound = [](const std::pair<double, std::size_t>& a,
                             const std::pair<double, std::size_t>& b) { return a.first > b.first; };
  std::make_heap(byBound.begin(), byBound.end(), worseBound);
  // The page so far, its worst in front.
  std::vector<Ranked> page;
  page.reserve(limit);
  for (auto end = byBound.end(); end != byBound.begin();) {
    std::pop_heap(byBound.begin(), end, worseBound);
    --end;
    const auto [bound, index] = *end;
    const bool full = page.size() >= limit;
    // Equal to the page's worst may still enter on the date.
    if (full && bound > page.front().score)
      break;
    const int64_t id = matches.ids[index];
    const std::optional<int64_t> tokens = length(id);
    const double exact = tokens ? score(matches, index, static_cast<double>(*tokens)) : bound;
    if (full && exact > page.front().score)
      continue;
    const std::optional<double> date = admit(id);
    if (!date)
      continue;
    const Ranked ranked{id, exact, *date};
    if (!full) {
      page.push_back(ranked);
      std::push_heap(page.begin(), page.end(), better);
    } else if (better(ranked, page.front())) {
      std::pop_heap(page.begin(), page.end(), better);
      page.back() = ranked;
      std::push_heap(page.begin(), page.end(), better);
    }
  }
  std::sort(page.begin(), page.end(), better);
  return page;
}

PrefixTerms prefixTerms(SQLiteDatabase& db, const std::string& term) {
  PrefixTerms found;
  sqlite3* connection = db.rawHandle();
  if (connection == nullptr)
    throw MailError::storage(StorageFailureKind::ioError, "store is closed");
  const IndexTokenizer tokenizer(connection);
  const std::optional<std::vector<std::string>> words = tokenizer.words(term);
  if (!words || words->empty()) {
    // No word: nothing of it is searched. Unknown: taken as the costly case.
    found.merged = !words.has_value();
    return found;
  }
  const std::size_t characters = characterCount(words->back());
  found.merged = characters != 2 && characters != 3;
  if (words->size() != 1)
    return found;
  const std::string& prefix = words->front();
  // The index's words in byte order from the prefix on. No indexed word holds a control
  // character, so the first word after `w` is the first one from `w` and U+0001 on.
  std::string from = prefix;
  for (;;) {
    const std::optional<std::string> next = db.queryOne(
        "SELECT term FROM temp.message_search_terms WHERE term >= ? LIMIT 1", {from},
        [](const SQLRow& row) { return row.text(0); });
    if (!next || next->compare(0, prefix.size(), prefix) != 0)
      break;
    // Each word must read back as itself, or as a plain term it would search for something else.
    const std::optional<std::vector<std::string>> again = tokenizer.words(*next);
    if (found.words.size() == PrefixTerms::listLimit || !again || again->size() != 1 ||
        again->front() != *next) {
      found.words.clear();
      return found;
    }
    found.words.push_back(*next);
    from = *next + '\x01';
  }
  found.listed = true;
  if (found.words.size() <= 1)
    found.merged = false;
  return found;
}

void registerFunctions(SQLiteDatabase& db) {
  sqlite3* connection = db.rawHandle();
  fts5_api* api = connection == nullptr ? nullptr : fts5Interface(connection);
  if (api == nullptr ||
      api->xCreateFunction(api, collectFunction, nullptr, collectFunctionBody, nullptr) !=
          SQLITE_OK ||
      SearchExcerpts::registerFunction(api) != SQLITE_OK) {
    throw MailError::storage(StorageFailureKind::other, "full-text ranking is not available");
  }
  // The vocabulary (one row per occurrence, read lazily from a word on) for prefixTerms; a
  // temporary table of this connection, so the file's schema is unchanged.
  db.execute("CREATE VIRTUAL TABLE IF NOT EXISTS temp.message_search_terms "
             "USING fts5vocab(main, message_search, instance)");
}

} // namespace zarodido::SearchRanking
