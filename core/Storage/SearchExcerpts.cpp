#include "Storage/SearchExcerpts.h"

#include "Storage/SQLiteDatabase.h"
#include "Storage/SearchRanking.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace zarodido::SearchExcerpts {

namespace {

// A window's score counts 1000 for each phrase it holds and 1 for each further match; one that
// starts a sentence gains 100, at the column's start 120 (snippet()'s numbers).
constexpr int newPhraseScore = 1000;
constexpr int repeatScore = 1;
constexpr int sentenceScore = 100;
constexpr int firstSentenceScore = 120;

// The row's matches in one column, in FTS5's order.
struct ColumnMatches {
  std::vector<int> offsets;
  std::vector<int> phrases;
  // The offsets never decrease (always so as FTS5 gives them): a window's matches are a run.
  bool ordered = true;
};

struct WindowScore {
  int score = 0;
  // Where the excerpt starts when this window wins (a window of a match: centred on its matches).
  int start = 0;
};

// Scores windows of one column as snippet()'s fts5SnippetScore does.
class WindowScorer {
public:
  WindowScorer(const ColumnMatches& matches, const std::vector<int>& phraseSizes, int tokens,
               int columnSize)
      : matches_(matches), phraseSizes_(phraseSizes), tokens_(tokens), columnSize_(columnSize),
        seen_(phraseSizes.size(), 0) {}

  WindowScore score(int from) {
    const sqlite3_int64 end = static_cast<sqlite3_int64>(from) + tokens_;
    int score = 0;
    int first = -1;
    int last = 0;
    const auto take = [&](std::size_t i) {
      const auto phrase = static_cast<std::size_t>(matches_.phrases[i]);
      score += seen_[phrase] ? repeatScore : newPhraseScore;
      seen_[phrase] = 1;
      if (first < 0)
        first = matches_.offsets[i];
      last = matches_.offsets[i] + phraseSizes_[phrase];
    };
    std::fill(seen_.begin(), seen_.end(), 0);
    const std::vector<int>& offsets = matches_.offsets;
    if (matches_.ordered) {
      auto i = std::lower_bound(offsets.begin(), offsets.end(), from);
      for (; i != offsets.end() && *i < end; ++i)
        take(static_cast<std::size_t>(i - offsets.begin()));
    } else {
      for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (offsets[i] >= from && offsets[i] < end)
          take(i);
      }
    }
    sqlite3_int64 start = first - (tokens_ - (last - first)) / 2;
    if (start + tokens_ > columnSize_)
      start = columnSize_ - tokens_;
    if (start < 0)
      start = 0;
    return {score, static_cast<int>(start)};
  }

private:
  const ColumnMatches& matches_;
  const std::vector<int>& phraseSizes_;
  sqlite3_int64 tokens_;
  sqlite3_int64 columnSize_;
  std::vector<unsigned char> seen_;
};

// The first token of each sentence of a column, up to a place: a token after ". " or ": " (any
// run of blanks and line breaks), and the column's first.
struct SentenceFinder {
  const char* text = nullptr;
  int position = 0;
  int lastPosition = 0;
  std::vector<int> firsts;
};

int findSentences(void* context, int flags, const char*, int, int startOffset, int) {
  if ((flags & FTS5_TOKEN_COLOCATED) != 0)
    return SQLITE_OK;
  auto& finder = *static_cast<SentenceFinder*>(context);
  if (finder.position > finder.lastPosition)
    return SQLITE_DONE; // nothing after the last match is looked at
  if (finder.position > 0) {
    int i = startOffset - 1;
    char c = 0;
    for (; i >= 0; --i) {
      c = finder.text[i];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
        break;
    }
    if (i != startOffset - 1 && (c == '.' || c == ':'))
      finder.firsts.push_back(finder.position);
  } else {
    finder.firsts.push_back(0);
  }
  ++finder.position;
  return SQLITE_OK;
}

// The matches of one column taken as runs: matches that share a token are one.
class CoalescedMatches {
public:
  CoalescedMatches(const ColumnMatches& matches, const std::vector<int>& phraseSizes)
      : matches_(matches), phraseSizes_(phraseSizes) {
    next();
  }
  void next() {
    start = -1;
    end = -1;
    for (; at_ < matches_.offsets.size(); ++at_) {
      const int offset = matches_.offsets[at_];
      const int last =
          offset - 1 + phraseSizes_[static_cast<std::size_t>(matches_.phrases[at_])];
      if (start < 0) {
        start = offset;
        end = last;
      } else if (offset <= end) {
        end = std::max(end, last);
      } else {
        break;
      }
    }
  }
  int start = -1;
  int end = -1;

private:
  const ColumnMatches& matches_;
  const std::vector<int>& phraseSizes_;
  std::size_t at_ = 0;
};

// The excerpt's text: the chosen window of the column with its matches marked.
struct Highlight {
  Highlight(const ColumnMatches& matches, const std::vector<int>& phraseSizes)
      : runs(matches, phraseSizes) {}
  CoalescedMatches runs;
  int position = 0;
  int rangeStart = 0;
  int rangeEnd = 0;
  const char* open = "";
  const char* close = "";
  const char* text = nullptr;
  int offset = 0;
  std::string out;
  // Something was appended (an excerpt of nothing is "", not NULL).
  bool any = false;

  // n bytes of text (n < 0: up to its end), up to a NUL as SQLite's printf copies them.
  void append(const char* piece, int n) {
    const std::size_t most = n < 0 ? std::strlen(piece) : static_cast<std::size_t>(n);
    out.append(piece, strnlen(piece, most));
    any = true;
  }
};

int highlightToken(void* context, int flags, const char*, int, int startOffset, int endOffset) {
  if ((flags & FTS5_TOKEN_COLOCATED) != 0)
    return SQLITE_OK;
  auto& h = *static_cast<Highlight*>(context);
  const int position = h.position++;
  if (h.rangeEnd > 0) {
    if (position < h.rangeStart)
      return SQLITE_OK;
    if (position > h.rangeEnd)
      return SQLITE_DONE; // past the excerpt nothing is taken
    if (h.rangeStart != 0 && position == h.rangeStart)
      h.offset = startOffset;
  }
  if (position == h.runs.start) {
    h.append(h.text + h.offset, startOffset - h.offset);
    h.append(h.open, -1);
    h.offset = startOffset;
  }
  if (position == h.runs.end) {
    if (h.rangeEnd != 0 && h.runs.start < h.rangeStart)
      h.append(h.open, -1);
    h.append(h.text + h.offset, endOffset - h.offset);
    h.append(h.close, -1);
    h.offset = endOffset;
    h.runs.next();
  }
  if (h.rangeEnd > 0 && position == h.rangeEnd) {
    h.append(h.text + h.offset, endOffset - h.offset);
    h.offset = endOffset;
    if (position >= h.runs.start && position < h.runs.end)
      h.append(h.close, -1);
  }
  return SQLITE_OK;
}

// A tokenizing stopped by its callback has read all that was wanted.
int tokenized(int rc) { return rc == SQLITE_DONE ? SQLITE_OK : rc; }

const char* textOrEmpty(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return text != nullptr ? text : "";
}

struct Arguments {
  int column = -1;
  const char* open = "";
  const char* close = "";
  const char* ellipsis = "";
  int tokens = 0;
};

// The best window's column, start and the column's length; rc as snippet() leaves it.
struct Choice {
  int column = 0;
  int start = 0;
  int score = 0;
  int columnSize = 0;
};

// What the excerpt reads of its row besides the matches: FTS5's calls of the same names.
class RowText {
public:
  virtual ~RowText() = default;
  virtual int columnSize(int column, int& size) = 0;
  virtual int columnText(int column, const char*& text, int& length) = 0;
  virtual int tokenize(const char* text, int length, void* context, TokenCallback callback) = 0;
};

// The row of an FTS5 query.
class QueryRow final : public RowText {
public:
  QueryRow(const Fts5ExtensionApi* api, Fts5Context* fts) : api_(api), fts_(fts) {}
  int columnSize(int column, int& size) override { return api_->xColumnSize(fts_, column, &size); }
  int columnText(int column, const char*& text, int& length) override {
    return api_->xColumnText(fts_, column, &text, &length);
  }
  int tokenize(const char* text, int length, void* context, TokenCallback callback) override {
    return api_->xTokenize(fts_, text, length, context, callback);
  }

private:
  const Fts5ExtensionApi* api_;
  Fts5Context* fts_;
};

int choose(RowText& row, const Arguments& args, const std::vector<ColumnMatches>& columns,
           const std::vector<int>& phraseSizes, Choice& best) {
  int rc = SQLITE_OK;
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    if (args.column >= 0 && args.column != i)
      continue;
    const ColumnMatches& matches = columns[static_cast<std::size_t>(i)];
    if (matches.offsets.empty())
      continue;
    int columnSize = 0;
    rc = row.columnSize(i, columnSize);
    if (rc != SQLITE_OK)
      break;
    for (const int offset : matches.offsets) {
      if (offset > columnSize)
        return SQLITE_CORRUPT_VTAB;
    }
    // Every window of the column scores at most what the best window from one of its matches
    // scores (it holds a subset of that window's matches), plus a sentence start's bonus; a column
    // that cannot beat the best so far (ties keep the earlier) is not read.
    WindowScorer scorer(matches, phraseSizes, args.tokens, columnSize);
    std::vector<WindowScore> windows;
    windows.reserve(matches.offsets.size());
    int most = 0;
    for (const int offset : matches.offsets) {
      windows.push_back(scorer.score(offset));
      most = std::max(most, windows.back().score);
    }
    const bool sentences = columnSize > args.tokens;
    if (best.score >= most + (sentences ? firstSentenceScore : 0))
      continue;

    SentenceFinder finder;
    if (sentences) {
      int length = 0;
      rc = row.columnText(i, finder.text, length);
      if (rc != SQLITE_OK)
        break;
      finder.lastPosition = *std::max_element(matches.offsets.begin(), matches.offsets.end());
      if (finder.text != nullptr)
        rc = tokenized(row.tokenize(finder.text, length, &finder, findSentences));
      if (rc != SQLITE_OK)
        break;
    }
    std::size_t sentence = 0;
    int scoredSentence = -1;
    int sentenceWindow = 0;
    for (std::size_t k = 0; k < matches.offsets.size(); ++k) {
      const int offset = matches.offsets[k];
      if (windows[k].score > best.score)
        best = {i, windows[k].start, windows[k].score, columnSize};
      if (finder.firsts.empty())
        continue;
      // The last sentence start at or before the match (snippet() walks from the first each time).
      if (!matches.ordered)
        sentence = 0;
      while (sentence + 1 < finder.firsts.size() && finder.firsts[sentence + 1] <= offset)
        ++sentence;
      const int first = finder.firsts[sentence];
      if (first >= offset)
        continue;
      if (first != scoredSentence) {
        scoredSentence = first;
        sentenceWindow = scorer.score(first).score + (first == 0 ? firstSentenceScore : sentenceScore);
      }
      if (sentenceWindow > best.score)
        best = {i, first, sentenceWindow, columnSize};
    }
  }
  return rc;
}

// The excerpt of a row from its matches by column (phrases numbered as phraseSizes): none where
// snippet() answers NULL. Returns the SQLite result code of the row's reads.
int excerptOf(RowText& row, const Arguments& args, const std::vector<ColumnMatches>& columns,
              const std::vector<int>& phraseSizes, std::optional<std::string>& excerpt) {
  Choice best;
  best.column = args.column >= 0 ? args.column : 0;
  int rc = choose(row, args, columns, phraseSizes, best);

  const char* text = nullptr;
  int length = 0;
  if (rc == SQLITE_OK)
    rc = row.columnText(best.column, text, length);
  if (rc == SQLITE_OK && best.columnSize == 0)
    rc = row.columnSize(best.column, best.columnSize);
  const ColumnMatches none;
  const ColumnMatches& chosen = best.column >= 0 && best.column < static_cast<int>(columns.size())
                                    ? columns[static_cast<std::size_t>(best.column)]
                                    : none;
  Highlight h(chosen, phraseSizes);
  if (rc == SQLITE_OK && text != nullptr) {
    h.open = args.open;
    h.close = args.close;
    h.text = text;
    h.rangeStart = best.start;
    h.rangeEnd = best.start + args.tokens - 1;
    if (best.start > 0)
      h.append(args.ellipsis, -1);
    while (h.runs.start >= 0 && h.runs.start < best.start)
      h.runs.next();
    rc = tokenized(row.tokenize(text, length, &h, highlightToken));
    if (h.rangeEnd >= best.columnSize - 1)
      h.append(text + h.offset, length - h.offset);
    else
      h.append(args.ellipsis, -1);
  }
  if (rc == SQLITE_OK && h.any)
    excerpt = std::move(h.out);
  return rc;
}

// `<excerptFunction>(table, column, open, close, ellipsis, tokens)`.
void excerptFunctionBody(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context,
                         int argumentCount, sqlite3_value** arguments) {
  if (argumentCount != 5 && argumentCount != 6) {
    sqlite3_result_error(context, "wrong number of arguments to function brisvane_excerpt()", -1);
    return;
  }
  try {
    Arguments args;
    args.column = sqlite3_value_int(arguments[0]);
    args.open = textOrEmpty(arguments[1]);
    args.close = textOrEmpty(arguments[2]);
    args.ellipsis = textOrEmpty(arguments[3]);
    args.tokens = sqlite3_value_int(arguments[4]);

    const int columnCount = api->xColumnCount(fts);
    const int phraseCount = api->xPhraseCount(fts);
    // The last `grouped` phrases (an OR group of one-word phrases) count as the one phrase they
    // stand for: the first of them.
    const int grouped =
        argumentCount == 6 ? std::clamp(sqlite3_value_int(arguments[5]), 0, std::max(phraseCount, 0)) : 0;
    const int firstGrouped = grouped > 1 ? phraseCount - grouped : phraseCount;
    std::vector<int> phraseSizes(static_cast<std::size_t>(std::max(std::min(phraseCount, firstGrouped + 1), 0)));
    for (std::size_t p = 0; p < phraseSizes.size(); ++p)
      phraseSizes[p] = api->xPhraseSize(fts, static_cast<int>(p));
    int instanceCount = 0;
    int rc = api->xInstCount(fts, &instanceCount);
    std::vector<ColumnMatches> columns(static_cast<std::size_t>(std::max(columnCount, 0)));
    for (int i = 0; rc == SQLITE_OK && i < instanceCount; ++i) {
      int phrase = 0;
      int column = 0;
      int offset = 0;
      rc = api->xInst(fts, i, &phrase, &column, &offset);
      if (rc != SQLITE_OK)
        break;
      if (column < 0 || column >= columnCount || phrase < 0 || phrase >= phraseCount) {
        rc = SQLITE_CORRUPT_VTAB;
        break;
      }
      ColumnMatches& matches = columns[static_cast<std::size_t>(column)];
      if (!matches.offsets.empty() && offset < matches.offsets.back())
        matches.ordered = false;
      matches.offsets.push_back(offset);
      matches.phrases.push_back(std::min(phrase, firstGrouped));
    }

    std::optional<std::string> excerpt;
    if (rc == SQLITE_OK) {
      QueryRow row(api, fts);
      rc = excerptOf(row, args, columns, phraseSizes, excerpt);
    }
    if (rc != SQLITE_OK)
      sqlite3_result_error_code(context, rc);
    else if (!excerpt)
      sqlite3_result_null(context);
    else
      sqlite3_result_text(context, excerpt->data(), static_cast<int>(excerpt->size()), SQLITE_TRANSIENT);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

} // namespace

int registerFunction(fts5_api* api) {
  if (api == nullptr)
    return SQLITE_ERROR;
  return api->xCreateFunction(api, excerptFunction, nullptr, excerptFunctionBody, nullptr);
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

IndexTokenizer::IndexTokenizer(sqlite3* connection) : tokenizer_(std::make_unique<fts5_tokenizer>()) {
  fts5_api* api = fts5Interface(connection);
  void* context = nullptr;
  if (api == nullptr || api->xFindTokenizer(api, "unicode61", &context, tokenizer_.get()) != SQLITE_OK)
    return;
  const char* options[] = {"remove_diacritics", "2"};
  if (tokenizer_->xCreate(context, options, 2, &instance_) != SQLITE_OK)
    instance_ = nullptr;
}

IndexTokenizer::~IndexTokenizer() {
  if (instance_ != nullptr)
    tokenizer_->xDelete(instance_);
}

std::optional<std::vector<std::string>> IndexTokenizer::words(const std::string& text) const {
  if (instance_ == nullptr)
    return std::nullopt;
  std::vector<std::string> words;
  const int rc = tokenizer_->xTokenize(
      instance_, &words, FTS5_TOKENIZE_QUERY, text.data(), static_cast<int>(text.size()),
      [](void* user, int, const char* token, int length, int, int) {
        static_cast<std::vector<std::string>*>(user)->emplace_back(token,
                                                                   static_cast<std::size_t>(length));
        return SQLITE_OK;
      });
  if (rc != SQLITE_OK)
    return std::nullopt;
  return words;
}

int IndexTokenizer::tokenize(const char* text, int length, void* context, TokenCallback callback) const {
  if (instance_ == nullptr)
    return SQLITE_ERROR;
  return tokenizer_->xTokenize(instance_, context, FTS5_TOKENIZE_AUX, text, length, callback);
}

namespace {

// A collected message's row: its text from the content table (the statement on its row), its
// column lengths from the size table.
class CollectedRow final : public RowText {
public:
  CollectedRow(sqlite3_stmt* text, const std::vector<int>& lengths, const IndexTokenizer& tokenizer)
      : text_(text), lengths_(lengths), tokenizer_(tokenizer) {}
  int columnSize(int column, int& size) override {
    if (column < 0 || column >= static_cast<int>(lengths_.size()))
      return SQLITE_RANGE;
    size = lengths_[static_cast<std::size_t>(column)];
    return SQLITE_OK;
  }
  int columnText(int column, const char*& text, int& length) override {
    if (column < 0 || column >= static_cast<int>(lengths_.size()))
      return SQLITE_RANGE;
    text = reinterpret_cast<const char*>(sqlite3_column_text(text_, column));
    length = sqlite3_column_bytes(text_, column);
    return SQLITE_OK;
  }
  int tokenize(const char* text, int length, void* context, TokenCallback callback) override {
    return tokenizer_.tokenize(text, length, context, callback);
  }

private:
  sqlite3_stmt* text_;
  const std::vector<int>& lengths_;
  const IndexTokenizer& tokenizer_;
};

} // namespace

CollectedExcerpts::CollectedExcerpts(SQLiteDatabase& db, const SearchRanking::Matches& matches,
                                     SearchRanking::IndexedSizes& sizes, Marks marks)
    : connection_(db.rawHandle()), matches_(matches), sizes_(sizes), marks_(std::move(marks)),
      tokenizer_(connection_) {
  // The content table's columns are c0, c1, … in the index's column order.
  columnCount_ = static_cast<int>(SearchRanking::columnWeights.size());
  std::string sql = "SELECT ";
  for (int c = 0; c < columnCount_; ++c)
    sql += (c == 0 ? "c" : ", c") + std::to_string(c);
  sql += " FROM message_search_content WHERE id = ?";
  const int rc = sqlite3_prepare_v2(connection_, sql.c_str(), -1, &text_, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(text_);
    text_ = nullptr;
    SQLiteDatabase::throwError(connection_, rc);
  }
}

CollectedExcerpts::~CollectedExcerpts() { sqlite3_finalize(text_); }

std::optional<std::optional<std::string>> CollectedExcerpts::operator()(int64_t id) {
  // The phrases up to the group's first (the group counts as that one).
  const std::size_t phrases = matches_.phraseSizes.size();
  const std::size_t counted =
      matches_.lastTermPhrases > 1 && matches_.lastTermPhrases <= phrases
          ? phrases - matches_.lastTermPhrases + 1
          : phrases;
  const std::vector<int> phraseSizes(matches_.phraseSizes.begin(),
                                     matches_.phraseSizes.begin() + static_cast<std::ptrdiff_t>(counted));
  std::vector<SearchRanking::Place> places;
  SearchRanking::placesOf(matches_, id, places);
  std::vector<ColumnMatches> columns(static_cast<std::size_t>(columnCount_));
  for (const SearchRanking::Place& place : places) {
    if (place.column < 0 || place.column >= columnCount_ || place.phrase < 0 ||
        static_cast<std::size_t>(place.phrase) >= phraseSizes.size())
      return std::nullopt;
    ColumnMatches& column = columns[static_cast<std::size_t>(place.column)];
    column.offsets.push_back(place.offset);
    column.phrases.push_back(place.phrase);
  }
  const std::optional<std::vector<int>> lengths = sizes_.columnLengths(id, columnCount_);
  if (!lengths)
    return std::nullopt;
  sqlite3_reset(text_);
  int rc = sqlite3_bind_int64(text_, 1, id);
  if (rc == SQLITE_OK)
    rc = sqlite3_step(text_);
  if (rc == SQLITE_DONE)
    return std::nullopt;
  if (rc != SQLITE_ROW)
    SQLiteDatabase::throwError(connection_, rc);
  Arguments args;
  args.open = marks_.open.c_str();
  args.close = marks_.close.c_str();
  args.ellipsis = marks_.ellipsis.c_str();
  args.tokens = marks_.tokens;
  CollectedRow row(text_, *lengths, tokenizer_);
  std::optional<std::string> excerpt;
  rc = excerptOf(row, args, columns, phraseSizes, excerpt);
  sqlite3_reset(text_);
  if (rc != SQLITE_OK)
    return std::nullopt;
  return excerpt;
}

} // namespace zarodido::SearchExcerpts
