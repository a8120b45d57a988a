#include "Storage/SearchRanking.h"

#include "Contracts/MailError.h"
#include "Storage/IndexPostings.h"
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
  // Kept within an earlier phrase's entries (PhrasePass): the same message's entry there.
  uint32_t earlier = 0;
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
  // Each phrase's entries were kept within those of the phrase before it (no OR group): the last
  // phrase's entries are the matches, each leading back to the same message's entry of every
  // phrase before.
  bool chained = false;
  int64_t rows = 0;
};

// SQLite's varint (as FTS5 writes its position lists), read as 32 bits.
inline const unsigned char* readPositionVarint(const unsigned char* at, const unsigned char* end,
                                               uint32_t& value) {
  if (at < end && *at < 0x80) {
    value = *at;
    return at + 1;
  }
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
  // Where the kept entries' places go (Matches::places).
  Matches* places = nullptr;
  // When set, the messages left out by `within` are listed here (ascending): a word of the last
  // term's OR group needs them to count the messages the group occurs in, not their places.
  std::vector<int64_t>* leftOut = nullptr;
};

// Writes value (at least 0x80) as an SQLite varint at out (at most 5 bytes) and moves out past it.
void putLongVarint(unsigned char*& out, uint32_t value) {
  unsigned char bytes[5];
  int n = 0;
  do {
    bytes[n++] = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 1)
    *out++ = static_cast<unsigned char>(bytes[--n] | 0x80);
  *out++ = bytes[0];
}

// Writes value as an SQLite varint at out and moves out past it; nearly every value is one byte.
inline void putVarint(unsigned char*& out, uint32_t value) {
  if (value < 0x80)
    *out++ = static_cast<unsigned char>(value);
  else
    putLongVarint(out, value);
}

// The weights of the columns as whole numbers: a message's weighted count is then summed in
// integers, the same number as adding a weight per place in doubles (every sum is far below
// 2^53).
constexpr std::array<uint32_t, keptColumns> wholeWeights = [] {
  std::array<uint32_t, keptColumns> weights{};
  for (std::size_t c = 0; c < weights.size(); ++c)
    weights[c] = c < columnWeights.size() ? static_cast<uint32_t>(columnWeights[c]) : 1;
  return weights;
}();
static_assert(columnWeights[0] == 10.0 && columnWeights[1] == 6.0 && columnWeights[2] == 3.0 &&
                  columnWeights[3] == 4.0 && columnWeights[4] == 1.0,
              "the whole weights stand for the column weights");

// Takes one message's position list of the phrase as the index holds it (list up to end): its
// bytes as they are into the places, and per column the count and the last offset into entry.
void takePlaces(Matches& places, PhraseEntry& entry, const unsigned char* list,
                const unsigned char* end) {
  std::vector<unsigned char>& bytes = places.places;
  places.placeIDs.push_back(entry.id);
  // The buffer is grown ahead of what it holds (placeEnds' last says how much; collect trims it
  // at the end), so that an entry's places are written without a resize of their own: at tens of
  // thousands of entries, a resize and a fill per entry cost more than the copy.
  std::size_t stop = places.placeEnds.empty() ? 0 : places.placeEnds.back();
  const std::size_t size = list != nullptr && list < end ? static_cast<std::size_t>(end - list) : 0;
  if (bytes.size() < stop + 8 + size)
    bytes.resize(std::max(bytes.size() * 2, stop + 8 + size + 4096));
  unsigned char* out = bytes.data() + stop;
  if (size > 8) {
    std::memcpy(out, list, size);
  } else {
    for (std::size_t i = 0; i < size; ++i)
      out[i] = list[i];
  }
  places.placeEnds.push_back(static_cast<uint32_t>(stop + size));
  if (size == 0)
    return;
  // The places straight from the position list (what xPhraseNext reads, without a call per place:
  // a common word occurs hundreds of times in a long message): varints of the offset step plus
  // 2, a 1 followed by the next column's number. Per column the count (weighted as bm25 sums
  // them, in whole numbers) and the last offset. Steps below 126 (one byte each, nearly all of
  // them) take the short way.
  uint64_t weighted = 0;
  std::size_t kept = 0;
  uint32_t count = 0;
  int offset = 0;
  int last = std::numeric_limits<int>::min();
  const auto endColumn = [&] {
    weighted += uint64_t{wholeWeights[kept]} * count;
    if (count > 0)
      entry.columnEnds[kept] = std::max(entry.columnEnds[kept], last + 1);
  };
  const unsigned char* at = list;
  while (at < end) {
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
    if (byte == 1) {
      // A column's marker (a 1 is never part of a longer varint's start): its number follows.
      endColumn();
      uint32_t next = 0;
      at = readPositionVarint(at + 1, end, next);
      kept = static_cast<std::size_t>(std::min(static_cast<int>(next), keptColumns - 1));
      count = 0;
      last = std::numeric_limits<int>::min();
      offset = 0;
      continue;
    }
    uint32_t value = 0;
    at = readPositionVarint(at, end, value);
    offset += static_cast<int>(value) - 2;
    ++count;
    last = std::max(last, offset);
  }
  endColumn();
  entry.frequency = static_cast<double>(weighted);
}

// Whether the pass keeps an entry for message `id` (the messages come ascending): not when an
// earlier phrase that every match needs lacks it (then it is only counted, for the phrase's idf).
bool kept(PhrasePass& pass, int64_t id) {
  ++pass.documents;
  if (pass.within == nullptr)
    return true;
  const std::vector<PhraseEntry>& within = *pass.within;
  while (pass.at < within.size() && within[pass.at].id < id)
    ++pass.at;
  if (pass.at == within.size() || within[pass.at].id != id) {
    if (pass.leftOut != nullptr)
      pass.leftOut->push_back(id);
    return false;
  }
  return true;
}

PhraseEntry& newEntry(PhrasePass& pass, int64_t id) {
  PhraseEntry& entry = pass.entries->emplace_back();
  entry.id = id;
  entry.earlier = static_cast<uint32_t>(pass.at);
  return entry;
}

int collectEntry(const Fts5ExtensionApi* api, Fts5Context* fts, void* user) {
  auto& pass = *static_cast<PhrasePass*>(user);
  const int64_t id = api->xRowid(fts);
  if (!kept(pass, id))
    return SQLITE_OK;
  PhraseEntry& entry = newEntry(pass, id);
  // The query of one phrase: its phrase 0. Its first column hands out the position list without
  // reading a place (xPhraseFirst decodes the first through calls of its own, the larger part of
  // a common word's cost): the iterator stands past the list's opening column marker (a 1 and
  // the column's number) when it has one, at its start otherwise, and ends where the list does.
  Fts5PhraseIter iterator;
  int column = 0;
  const int rc = api->xPhraseFirstColumn(fts, 0, &iterator, &column);
  if (rc != SQLITE_OK)
    return rc;
  const unsigned char* list = iterator.a;
  if (column > 0 && list != nullptr) {
    unsigned char marker[6];
    unsigned char* out = marker;
    putVarint(out, static_cast<uint32_t>(column));
    list -= 1 + (out - marker);
  }
  takePlaces(*pass.places, entry, column < 0 ? nullptr : list, iterator.b);
  return SQLITE_OK;
}

double inverseFrequency(int64_t rows, int64_t hits) {
  // As bm25: a term in more than half the messages still counts a little.
  double idf = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
  return idf <= 0.0 ? 1e-6 : idf;
}

// The first entry of list from `from` on whose id is not below `id`: galloping, then bisecting
// (a long list is passed over in few steps, a short gap in one).
std::size_t advanceTo(const std::vector<PhraseEntry>& list, std::size_t from, int64_t id) {
  std::size_t low = from;
  std::size_t step = 1;
  while (low + step < list.size() && list[low + step].id < id) {
    low += step;
    step *= 2;
  }
  const auto end = list.begin() + static_cast<std::ptrdiff_t>(std::min(low + step, list.size()));
  return static_cast<std::size_t>(
      std::lower_bound(list.begin() + static_cast<std::ptrdiff_t>(low), end, id,
                       [](const PhraseEntry& e, int64_t wanted) { return e.id < wanted; }) -
      list.begin());
}

// Keeps the messages every phrase matched (each list ascending), with their counts and bounds.
// Chained lists: the last one is walked, each entry led back to the earlier phrases' (no search).
// Otherwise the shortest list is walked, the others are passed over up to each of its messages.
void join(Collection& collection) {
  Matches& matches = *collection.matches;
  const std::size_t phrases = collection.phrases.size();
  if (collection.chained) {
    const std::vector<PhraseEntry>& last = collection.phrases.back();
    matches.ids.reserve(last.size());
    matches.frequencies.resize(last.size() * phrases);
    matches.shortestLengths.reserve(last.size());
    for (std::size_t i = 0; i < last.size(); ++i) {
      std::array<int32_t, keptColumns> ends{};
      const PhraseEntry* own = &last[i];
      for (std::size_t p = phrases; p-- > 0;) {
        matches.frequencies[i * phrases + p] = own->frequency;
        for (std::size_t c = 0; c < ends.size(); ++c)
          ends[c] = std::max(ends[c], own->columnEnds[c]);
        if (p > 0)
          own = &collection.phrases[p - 1][own->earlier];
      }
      matches.ids.push_back(last[i].id);
      double shortest = 0;
      for (int32_t end : ends)
        shortest += end;
      matches.shortestLengths.push_back(shortest);
    }
    return;
  }
  std::vector<std::size_t> at(phrases, 0);
  std::size_t walkedPhrase = 0;
  for (std::size_t p = 1; p < phrases; ++p) {
    if (collection.phrases[p].size() < collection.phrases[walkedPhrase].size())
      walkedPhrase = p;
  }
  const std::vector<PhraseEntry>& walked = collection.phrases[walkedPhrase];
  const std::size_t most = walked.size();
  matches.ids.reserve(most);
  matches.frequencies.reserve(most * phrases);
  matches.shortestLengths.reserve(most);
  for (std::size_t w = 0; w < walked.size(); ++w) {
    const int64_t id = walked[w].id;
    at[walkedPhrase] = w;
    bool everywhere = true;
    for (std::size_t p = 0; p < phrases && everywhere; ++p) {
      if (p == walkedPhrase)
        continue;
      const std::vector<PhraseEntry>& list = collection.phrases[p];
      at[p] = advanceTo(list, at[p], id);
      everywhere = at[p] < list.size() && list[at[p]].id == id;
    }
    if (!everywhere)
      continue;
    std::array<int32_t, keptColumns> ends{};
    matches.ids.push_back(id);
    for (std::size_t p = 0; p < phrases; ++p) {
      const PhraseEntry& own = collection.phrases[p][at[p]];
      matches.frequencies.push_back(own.frequency);
      for (int c = 0; c < keptColumns; ++c)
        ends[static_cast<std::size_t>(c)] =
            std::max(ends[static_cast<std::size_t>(c)], own.columnEnds[static_cast<std::size_t>(c)]);
    }
    double shortest = 0;
    for (int32_t end : ends)
      shortest += end;
    matches.shortestLengths.push_back(shortest);
  }
}

// The entries of the phrases of one OR group, as one phrase: per message, the counts summed and
// the last positions of each column the greatest. The sums are of whole column weights, so their
// order does not change them. The two shortest lists are merged each time, so that the long
// ones are copied as few times as may be.
std::vector<PhraseEntry> united(std::vector<std::vector<PhraseEntry>> lists) {
  const auto longer = [](const std::vector<PhraseEntry>& a, const std::vector<PhraseEntry>& b) {
    return a.size() > b.size();
  };
  std::sort(lists.begin(), lists.end(), longer);
  while (lists.size() > 1) {
    std::vector<PhraseEntry> list = std::move(lists.back());
    lists.pop_back();
    std::vector<PhraseEntry> result = std::move(lists.back());
    lists.pop_back();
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
        for (std::size_t c = 0; c < both.columnEnds.size(); ++c)
          both.columnEnds[c] = std::max(both.columnEnds[c], b->columnEnds[c]);
        ++b;
        merged.push_back(both);
      }
    }
    keepList(std::move(result));
    keepList(std::move(list));
    lists.insert(std::upper_bound(lists.begin(), lists.end(), merged, longer), std::move(merged));
  }
  return std::move(lists.front());
}

// The union of an OR group's lists put straight into the matches, when the group is the whole
// expression and the ids its words occur in lie close together (message ids mostly do): each
// word's entries are added into a slot per id, the slots then read in order, so that no list is
// merged and copied again. The counts and last places as united and join give them (the sums
// are of whole column weights). False, the matches untouched, for ids spread too thinly.
bool unitedInto(const std::vector<std::vector<PhraseEntry>>& lists, Matches& matches) {
  int64_t lowest = std::numeric_limits<int64_t>::max();
  int64_t highest = std::numeric_limits<int64_t>::min();
  std::size_t entries = 0;
  for (const std::vector<PhraseEntry>& list : lists) {
    if (list.empty())
      continue;
    lowest = std::min(lowest, list.front().id);
    highest = std::max(highest, list.back().id);
    entries += list.size();
  }
  if (entries == 0)
    return false;
  const uint64_t range = static_cast<uint64_t>(highest) - static_cast<uint64_t>(lowest) + 1;
  if (range > 4 * static_cast<uint64_t>(entries))
    return false;
  struct Slot {
    double frequency = 0;
    std::array<int32_t, keptColumns> columnEnds{};
    bool present = false;
  };
  // The range is gone through a block of ids at a time, so that the slots stay in the cache: each
  // list's entries of the block are added into its slots, which are then read in order and
  // emptied for the next block.
  constexpr std::size_t block = 4096;
  thread_local std::vector<Slot> slots;
  slots.assign(static_cast<std::size_t>(std::min<uint64_t>(range, block)), Slot{});
  std::vector<std::size_t> at(lists.size(), 0);
  matches.ids.reserve(entries);
  matches.frequencies.reserve(entries);
  matches.shortestLengths.reserve(entries);
  for (uint64_t first = 0; first < range; first += block) {
    const uint64_t end = std::min<uint64_t>(range, first + block);
    for (std::size_t l = 0; l < lists.size(); ++l) {
      const std::vector<PhraseEntry>& list = lists[l];
      std::size_t& next = at[l];
      for (; next < list.size(); ++next) {
        const PhraseEntry& entry = list[next];
        const uint64_t offset = static_cast<uint64_t>(entry.id) - static_cast<uint64_t>(lowest);
        if (offset >= end)
          break;
        Slot& slot = slots[static_cast<std::size_t>(offset - first)];
        slot.present = true;
        slot.frequency += entry.frequency;
        for (std::size_t c = 0; c < slot.columnEnds.size(); ++c)
          slot.columnEnds[c] = std::max(slot.columnEnds[c], entry.columnEnds[c]);
      }
    }
    for (uint64_t i = first; i < end; ++i) {
      Slot& slot = slots[static_cast<std::size_t>(i - first)];
      if (!slot.present)
        continue;
      matches.ids.push_back(static_cast<int64_t>(static_cast<uint64_t>(lowest) + i));
      matches.frequencies.push_back(slot.frequency);
      double shortest = 0;
      for (int32_t columnEnd : slot.columnEnds)
        shortest += columnEnd;
      matches.shortestLengths.push_back(shortest);
      slot = Slot{};
    }
  }
  return true;
}

// How many distinct ids the lists hold together (each ascending): a bit per id when they lie
// close together (message ids mostly do), else sorted. The messages an OR group occurs in.
int64_t distinctIDs(const std::vector<const std::vector<int64_t>*>& lists) {
  int64_t lowest = std::numeric_limits<int64_t>::max();
  int64_t highest = std::numeric_limits<int64_t>::min();
  std::size_t entries = 0;
  for (const std::vector<int64_t>* list : lists) {
    if (list->empty())
      continue;
    lowest = std::min(lowest, list->front());
    highest = std::max(highest, list->back());
    entries += list->size();
  }
  if (entries == 0)
    return 0;
  const uint64_t range = static_cast<uint64_t>(highest) - static_cast<uint64_t>(lowest) + 1;
  if (range <= 64 * static_cast<uint64_t>(entries)) {
    std::vector<uint64_t> bits(static_cast<std::size_t>((range + 63) / 64), 0);
    for (const std::vector<int64_t>* list : lists) {
      for (const int64_t id : *list) {
        const uint64_t at = static_cast<uint64_t>(id) - static_cast<uint64_t>(lowest);
        bits[static_cast<std::size_t>(at / 64)] |= uint64_t{1} << (at % 64);
      }
    }
    int64_t count = 0;
    for (const uint64_t word : bits)
      count += __builtin_popcountll(word);
    return count;
  }
  std::vector<int64_t> all;
  all.reserve(entries);
  for (const std::vector<int64_t>* list : lists)
    all.insert(all.end(), list->begin(), list->end());
  std::sort(all.begin(), all.end());
  return static_cast<int64_t>(std::unique(all.begin(), all.end()) - all.begin());
}

// Fills the (emptied) matches from the `phrases` phrases of an expression, given the index's
// rows and tokens: sizeOf(i) gives phrase i's size in tokens, walk(i, pass) hands each message's
// entry of phrase i to the pass in ascending order (collectEntry's way or the index read
// straight) and answers an SQLite result code. Answers SQLITE_OK, or the code that stopped it
// (SQLITE_ERROR when nothing was there to collect).
template <typename SizeOf, typename Walk>
int collectPhrases(Matches* matches, int64_t rows, int64_t tokens, int phrases, SizeOf sizeOf,
                   Walk walk) {
  Collection collection;
  collection.matches = matches;
  int rc = SQLITE_OK;
  // A phrase of no word (a term the tokenizer reads nothing in) narrows nothing and adds nothing
  // to any score; it is left out.
  // Every phrase before the last term's OR group must occur in a match: each of them keeps
  // entries only for the messages the one before it kept. So does each word of the group, within
  // the last phrase before it; the messages it occurs in besides are only listed (the group's
  // weight counts every message any of its words occurs in). A group that is the whole
  // expression keeps all of its words' entries.
  const int firstGrouped =
      matches->lastTermPhrases > 1 ? phrases - static_cast<int>(matches->lastTermPhrases) : phrases;
  std::size_t beforeGroup = 0;
  thread_local std::vector<std::vector<int64_t>> leftOut;
  leftOut.clear();
  for (int i = 0; i < phrases && rc == SQLITE_OK; ++i) {
    const int size = sizeOf(i);
    if (size <= 0)
      continue;
    PhrasePass pass;
    pass.places = matches;
    matches->phraseSizes.push_back(size);
    matches->placeStarts.push_back(matches->placeIDs.size());
    if (i < firstGrouped)
      beforeGroup = collection.phrases.size() + 1;
    const bool narrowed = !collection.phrases.empty() && (i < firstGrouped || beforeGroup > 0);
    collection.phrases.push_back(takeList());
    pass.entries = &collection.phrases.back();
    if (narrowed)
      pass.within = &collection.phrases[i < firstGrouped ? collection.phrases.size() - 2
                                                         : beforeGroup - 1];
    if (narrowed && i >= firstGrouped) {
      leftOut.emplace_back();
      pass.leftOut = &leftOut.back();
    }
    rc = walk(i, pass);
    collection.documents.push_back(pass.documents);
  }
  matches->placeStarts.push_back(matches->placeIDs.size());
  if (rc != SQLITE_OK || collection.phrases.empty() || rows <= 0) {
    for (std::vector<PhraseEntry>& list : collection.phrases)
      keepList(std::move(list));
    return rc == SQLITE_OK ? SQLITE_ERROR : rc;
  }
  // The words of the last term's OR group are its last phrases (none of them is empty).
  const std::size_t group = std::min(matches->lastTermPhrases, collection.phrases.size());
  // The group alone, united straight into the matches (nothing left to join).
  bool joined = false;
  if (group > 1) {
    std::vector<std::vector<PhraseEntry>> words(
        std::make_move_iterator(collection.phrases.end() - static_cast<std::ptrdiff_t>(group)),
        std::make_move_iterator(collection.phrases.end()));
    collection.phrases.resize(collection.phrases.size() - group);
    collection.documents.resize(collection.documents.size() - group);
    joined = collection.phrases.empty() && unitedInto(words, *matches);
    // Every word keeps all of its entries: the union's are the messages any of them occurs in.
    if (joined) {
      collection.documents.push_back(static_cast<int64_t>(matches->ids.size()));
      for (std::vector<PhraseEntry>& list : words)
        keepList(std::move(list));
    } else {
      // Narrowed words: the messages of the group are those of its kept entries and those each
      // word listed as left out.
      std::vector<std::vector<int64_t>> keptIDs;
      if (!leftOut.empty()) {
        for (const std::vector<PhraseEntry>& list : words) {
          std::vector<int64_t>& ids = keptIDs.emplace_back();
          ids.reserve(list.size());
          for (const PhraseEntry& entry : list)
            ids.push_back(entry.id);
        }
      }
      collection.phrases.push_back(united(std::move(words)));
      int64_t documents = static_cast<int64_t>(collection.phrases.back().size());
      if (!leftOut.empty()) {
        std::vector<const std::vector<int64_t>*> all;
        for (const std::vector<int64_t>& ids : keptIDs)
          all.push_back(&ids);
        for (const std::vector<int64_t>& ids : leftOut)
          all.push_back(&ids);
        documents = distinctIDs(all);
      }
      collection.documents.push_back(documents);
    }
  }
  collection.chained = group <= 1;
  matches->lastTermPhrases = group > 1 ? group : 1;
  matches->phraseCount = joined ? 1 : collection.phrases.size();
  matches->averageLength = static_cast<double>(tokens) / static_cast<double>(rows);
  for (const int64_t documents : collection.documents)
    matches->idf.push_back(inverseFrequency(rows, documents));
  if (!joined)
    join(collection);
  for (std::vector<PhraseEntry>& list : collection.phrases)
    keepList(std::move(list));
  return SQLITE_OK;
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
  if (!matches->ids.empty() || matches->phraseCount != 0 || !matches->placeStarts.empty()) {
    // Filled on an earlier row of the same query.
    sqlite3_result_int(context, 1);
    return;
  }
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK)
    rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc == SQLITE_OK)
    rc = collectPhrases(
        matches, rows, tokens, api->xPhraseCount(fts),
        [&](int i) { return api->xPhraseSize(fts, i); },
        [&](int i, PhrasePass& pass) { return api->xQueryPhrase(fts, i, &pass, collectEntry); });
  if (rc == SQLITE_OK)
    sqlite3_result_int(context, 1);
  else
    sqlite3_result_error_code(context, rc);
}

// bm25 is better when smaller; ties go to the newer date, then the higher id.
bool better(const Ranked& a, const Ranked& b) {
  if (a.score != b.score)
    return a.score < b.score;
  if (a.date != b.date)
    return a.date > b.date;
  return a.id > b.id;
}

// Empties the matches for a new collection, their memory kept (up to keptBufferBytes).
void emptied(Matches& matches, std::size_t lastTermPhrases) {
  for (auto* values : {&matches.idf, &matches.frequencies, &matches.shortestLengths}) {
    values->clear();
    if (values->capacity() * sizeof(double) > keptBufferBytes)
      values->shrink_to_fit();
  }
  matches.ids.clear();
  if (matches.ids.capacity() * sizeof(int64_t) > keptBufferBytes)
    matches.ids.shrink_to_fit();
  matches.phraseSizes.clear();
  matches.placeStarts.clear();
  matches.placeIDs.clear();
  matches.placeEnds.clear();
  // The places' buffer is not emptied: it is written over from its start (placeEnds says how
  // far), and what it already holds needs no filling again.
  // The places together at most keptBufferBytes: a word in most messages, many times in each,
  // has a long list of them.
  if (matches.placeIDs.capacity() * sizeof(int64_t) + matches.placeEnds.capacity() * sizeof(uint32_t) +
          matches.places.capacity() >
      keptBufferBytes) {
    matches.placeIDs.shrink_to_fit();
    matches.placeEnds.shrink_to_fit();
    matches.places.shrink_to_fit();
  }
  matches.phraseCount = 0;
  matches.averageLength = 0;
  matches.lastTermPhrases = std::max<std::size_t>(lastTermPhrases, 1);
}

// The matches from the index read straight (IndexPostings), each phrase one word; false when the
// index is not laid out as the reader knows it (the matches then of no use).
bool collectRead(sqlite3* connection, const std::vector<std::string>& words, Matches& matches) {
  thread_local IndexPostings::Scratch scratch;
  const std::unique_ptr<IndexPostings> reader = IndexPostings::open(connection, scratch);
  if (!reader)
    return false;
  thread_local std::vector<IndexPostings::Entry> entries;
  bool readable = true;
  const int rc = collectPhrases(
      &matches, reader->rows(), reader->tokens(), static_cast<int>(words.size()),
      [](int) { return 1; },
      [&](int i, PhrasePass& pass) {
        if (!reader->entries(words[static_cast<std::size_t>(i)], entries)) {
          readable = false;
          return SQLITE_ERROR;
        }
        for (const IndexPostings::Entry& read : entries) {
          if (kept(pass, read.id))
            takePlaces(*pass.places, newEntry(pass, read.id), read.list, read.list + read.size);
        }
        return SQLITE_OK;
      });
  if (entries.capacity() * sizeof(IndexPostings::Entry) > keptBufferBytes) {
    entries.clear();
    entries.shrink_to_fit();
  }
  if (!readable)
    return false;
  // Nothing matching (the statement would find no row and leave the matches empty).
  if (rc != SQLITE_OK || matches.ids.empty())
    emptied(matches, matches.lastTermPhrases);
  return true;
}

} // namespace

const Matches& collect(SQLiteDatabase& db, const std::string& matchExpression,
                       std::size_t lastTermPhrases, const std::vector<std::string>* indexedWords) {
  sqlite3* connection = db.rawHandle();
  if (connection == nullptr)
    throw MailError::storage(StorageFailureKind::ioError, "store is closed");
  const std::string sql = std::string("SELECT ") + collectFunction +
                          "(message_search, ?1) FROM message_search WHERE message_search MATCH ?2 "
                          "LIMIT 1";
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(connection, sql.c_str(), -1, &raw, nullptr);
  if (rc != SQLITE_OK)
    SQLiteDatabase::throwError(connection, rc);
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  thread_local Matches matches;
  emptied(matches, lastTermPhrases);
  if (indexedWords != nullptr && !indexedWords->empty()) {
    if (collectRead(connection, *indexedWords, matches)) {
      matches.places.resize(matches.placeEnds.empty() ? 0 : matches.placeEnds.back());
      return matches;
    }
    emptied(matches, lastTermPhrases);
  }
  rc = sqlite3_bind_pointer(raw, 1, &matches, collectionPointerType, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_bind_text(raw, 2, matchExpression.data(), static_cast<int>(matchExpression.size()),
                           SQLITE_TRANSIENT);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(raw);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
      rc = SQLITE_OK;
  }
  // The places' buffer was grown ahead of its entries: down to what they hold.
  matches.places.resize(matches.placeEnds.empty() ? 0 : matches.placeEnds.back());
  if (rc != SQLITE_OK)
    SQLiteDatabase::throwError(connection, rc);
  return matches;
}

void placesOf(const Matches& matches, int64_t id, std::vector<Place>& out) {
  out.clear();
  const std::size_t phrases = matches.phraseSizes.size();
  const std::size_t firstGrouped =
      matches.lastTermPhrases > 1 && matches.lastTermPhrases <= phrases ? phrases - matches.lastTermPhrases
                                                                        : phrases;
  for (std::size_t p = 0; p + 1 < matches.placeStarts.size() && p < phrases; ++p) {
    const auto first = matches.placeIDs.begin() + static_cast<std::ptrdiff_t>(matches.placeStarts[p]);
    const auto last = matches.placeIDs.begin() + static_cast<std::ptrdiff_t>(matches.placeStarts[p + 1]);
    const auto found = std::lower_bound(first, last, id);
    if (found == last || *found != id)
      continue;
    const auto entry = static_cast<std::size_t>(found - matches.placeIDs.begin());
    const unsigned char* at = matches.places.data() + (entry == 0 ? 0 : matches.placeEnds[entry - 1]);
    const unsigned char* end = matches.places.data() + matches.placeEnds[entry];
    const int phrase = static_cast<int>(std::min(p, firstGrouped));
    int column = 0;
    int offset = 0;
    while (at < end) {
      uint32_t value = 0;
      at = readPositionVarint(at, end, value);
      if (value == 1) {
        uint32_t next = 0;
        at = readPositionVarint(at, end, next);
        column = static_cast<int>(next);
        offset = 0;
        at = readPositionVarint(at, end, value);
      }
      offset += static_cast<int>(value) - 2;
      out.push_back({column, offset, phrase});
    }
  }
  // Each phrase's places are in order already; a word of the group never shares a place with
  // another (one token is one word), so the group's words as one phrase keep FTS5's order.
  std::sort(out.begin(), out.end(), [](const Place& a, const Place& b) {
    if (a.column != b.column)
      return a.column < b.column;
    if (a.offset != b.offset)
      return a.offset < b.offset;
    return a.phrase < b.phrase;
  });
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
  // Each match's bound, kept for the thread's next search.
  thread_local std::vector<std::pair<double, std::size_t>> byBound;
  byBound.clear();
  if (byBound.capacity() * sizeof(byBound[0]) > keptBufferBytes)
    byBound.shrink_to_fit();
  byBound.reserve(matches.ids.size());
  for (std::size_t i = 0; i < matches.ids.size(); ++i)
    byBound.emplace_back(score(matches, i, matches.shortestLengths[i]), i);
  const auto betterBound = [](const std::pair<double, std::size_t>& a,
                              const std::pair<double, std::size_t>& b) { return a.first < b.first; };
  // The page so far, its worst in front.
  std::vector<Ranked> page;
  page.reserve(limit);
  // The matches are taken best bound first, a few hundred at a time: those of the best bounds are
  // set apart (the rest left unordered) and sorted. Once the page is full, the matches left whose
  // bound cannot reach its worst are dropped before the next ones are set apart. Answers whether
  // no match of a worse bound than those of the range can enter.
  const std::size_t chunk = std::max<std::size_t>(limit * 4, 256);
  const auto take = [&](auto begin, auto end) {
    while (begin != end) {
      if (page.size() >= limit) {
        const double worst = page.front().score;
        // Equal to the page's worst may still enter on the date.
        end = std::partition(begin, end, [worst](const std::pair<double, std::size_t>& candidate) {
          return candidate.first <= worst;
        });
      }
      const auto taken = end - begin > static_cast<std::ptrdiff_t>(chunk)
                             ? begin + static_cast<std::ptrdiff_t>(chunk)
                             : end;
      if (taken != end)
        std::nth_element(begin, taken, end, betterBound);
      std::sort(begin, taken, betterBound);
      for (; begin != taken; ++begin) {
        const auto [bound, index] = *begin;
        const bool full = page.size() >= limit;
        if (full && bound > page.front().score)
          return true;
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
    }
    return false;
  };
  // Among tens of thousands of matches, those below a cut that a sample of bounds puts at a few
  // chunks' worth are set apart in one pass first; the others, every one worse than all of
  // them, are looked at only when the page still needs them.
  auto cut = byBound.end();
  constexpr std::size_t samples = 1024;
  if (byBound.size() > 16 * chunk && byBound.size() > 4 * samples) {
    const std::size_t step = byBound.size() / samples;
    std::array<double, samples> sampled{};
    for (std::size_t i = 0; i < samples; ++i)
      sampled[i] = byBound[i * step].first;
    const std::size_t rank = std::min(samples - 1, 2 * chunk / step + 1);
    std::nth_element(sampled.begin(), sampled.begin() + static_cast<std::ptrdiff_t>(rank), sampled.end());
    const double below = sampled[rank];
    cut = std::partition(byBound.begin(), byBound.end(),
                         [below](const std::pair<double, std::size_t>& candidate) {
                           return candidate.first <= below;
                         });
  }
  if (!take(byBound.begin(), cut))
    take(cut, byBound.end());
  std::sort(page.begin(), page.end(), better);
  return page;
}

IndexedSizes::IndexedSizes(SQLiteDatabase& db) : connection_(db.rawHandle()) {}

IndexedSizes::~IndexedSizes() { sqlite3_blob_close(blob_); }

bool IndexedSizes::read(int64_t id) {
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
      return false;
    SQLiteDatabase::throwError(connection_, rc);
  }
  const int size = sqlite3_blob_bytes(blob_);
  bytes_.resize(static_cast<std::size_t>(size));
  rc = size == 0 ? SQLITE_OK : sqlite3_blob_read(blob_, bytes_.data(), size, 0);
  if (rc != SQLITE_OK)
    SQLiteDatabase::throwError(connection_, rc);
  return true;
}

std::optional<int64_t> IndexedSizes::length(int64_t id) {
  if (!read(id))
    return std::nullopt;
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

std::optional<std::vector<int>> IndexedSizes::columnLengths(int64_t id, int columns) {
  if (!read(id))
    return std::nullopt;
  std::vector<int> lengths;
  lengths.reserve(static_cast<std::size_t>(std::max(columns, 0)));
  const unsigned char* at = bytes_.data();
  const unsigned char* end = at + bytes_.size();
  for (int c = 0; c < columns; ++c) {
    if (at >= end)
      return std::nullopt;
    uint32_t value = 0;
    at = readPositionVarint(at, end, value);
    lengths.push_back(static_cast<int>(value));
  }
  if (at != end)
    return std::nullopt;
  return lengths;
}

PrefixTerms prefixTerms(SQLiteDatabase& db, const std::string& term) {
  PrefixTerms found;
  sqlite3* connection = db.rawHandle();
  if (connection == nullptr)
    throw MailError::storage(StorageFailureKind::ioError, "store is closed");
  const SearchExcerpts::IndexTokenizer tokenizer(connection);
  const std::optional<std::vector<std::string>> words = tokenizer.words(term);
  // No word: nothing of it is searched. Several: a phrase, searched as it is.
  if (!words || words->size() != 1)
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
  return found;
}

void registerFunctions(SQLiteDatabase& db) {
  sqlite3* connection = db.rawHandle();
  fts5_api* api = connection == nullptr ? nullptr : SearchExcerpts::fts5Interface(connection);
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
